#pragma once
// The in-game notification banner: a due reminder that did not go to the desktop slides in at
// the top of the screen, stays a few seconds and slides away; several queue up.
#include <deque>
#include <memory>
#include <string>

#include "engine/engine.h"

namespace qv::frontend {

class NotificationBanner {
 public:
  NotificationBanner();
  NotificationBanner(const NotificationBanner&) = delete;
  NotificationBanner& operator=(const NotificationBanner&) = delete;

  // Listens to E's notification events and runs on its frames (safe to outlive or be
  // outlived by E).
  void Attach(Engine& e);
  void Push(std::string title, std::string text, std::string icon);
  // Advances the slide by DT seconds.
  void Update(double dt);
  // The banner's widget tree while one shows; null otherwise.
  const Widget* Shown() const;
  size_t Queued() const { return queue_.size(); }

  static constexpr double kSlide = 0.3, kStay = 4.5;

 private:
  struct Item {
    std::string title, text, icon;
  };
  void ShowFront();
  void Layout();

  std::deque<Item> queue_;
  double age_ = 0;  // of the front item
  std::unique_ptr<Widget> root_;
  Widget *icon_ = nullptr, *title_ = nullptr, *text_ = nullptr;
  std::shared_ptr<NotificationBanner*> self_;  // listeners hold it weakly: gone with the banner
};

}  // namespace qv::frontend
