#pragma once
// Our rewarded-video layer: one video slot that loads after a short delay, plays as an
// in-game panel for a fixed length and reports the same events a phone ad network does.
// Events are queued and handed to listeners at the start of the next frame, on the main
// thread, as a network's callbacks would arrive between frames.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/subscription.h"

namespace qv {
class Engine;
}

namespace qv::ads {

enum class AdEventKind { Loaded, FailedToLoad, Opening, Started, Rewarded, Closed, LeftApplication };

struct AdEvent {
  AdEventKind kind = AdEventKind::Loaded;
  std::string message;  // failure reason
  double amount = 0;    // reward amount and type as the network attaches them
  std::string type;
};

using qv::Subscription;

class RewardedVideoAd {
 public:
  enum class State { Empty, Loading, Loaded, Showing };

  // Seconds a load takes, and the length of a video.
  static constexpr double kLoadSeconds = 2.0;
  static constexpr double kVideoSeconds = 15.0;
  static constexpr double kRewardAmount = 50;
  static constexpr const char* kRewardType = "coins";

  explicit RewardedVideoAd(Engine& e) : engine_(e) {}

  void Initialize(const std::string& appId);
  bool Initialized() const { return !appId_.empty(); }
  // Starts loading a video for UNIT; ignored while a video is loading, loaded or showing.
  void LoadAd(const std::string& unitId);
  bool IsLoaded() const { return state_ == State::Loaded; }
  // Plays the loaded video on the screen's video panel; false when there is none to play.
  bool Show();
  // The player closes the video (early or after the end).
  void Close();
  // The player follows the video's link: the browser opens it and the video plays on.
  void LeaveApplication();
  static constexpr const char* kClickUrl = "https://qorvane.example/treasure-hunt";

  State GetState() const { return state_; }
  // 0..1 of the video played; 1 once watched to the end.
  double Progress() const;
  double SecondsLeft() const;
  bool Completed() const { return completed_; }

  using Listener = std::function<void(const AdEvent&)>;
  [[nodiscard]] Subscription Subscribe(Listener l);
  void Unsubscribe(int id);

  // A screen's video panel announces itself; without one nothing can be shown.
  void AttachPanel() { ++panels_; }
  void DetachPanel();

  // Called once a frame (engine frame poller): finishes loads and videos, hands out events.
  void Poll();
  // Hands EV to the listeners now (the frame poller's delivery path).
  void Dispatch(const AdEvent& ev);

 private:
  void Queue(AdEventKind kind, std::string message = {}, double amount = 0, std::string type = {}) {
    queued_.push_back({kind, std::move(message), amount, std::move(type)});
  }
  double Now() const;

  Engine& engine_;
  std::string appId_, unitId_;
  State state_ = State::Empty;
  double loadDoneAt_ = 0, showStartedAt_ = 0;
  bool completed_ = false;
  int panels_ = 0;
  int nextId_ = 1;
  std::vector<std::pair<int, Listener>> listeners_;
  std::vector<AdEvent> queued_;
};

}  // namespace qv::ads
