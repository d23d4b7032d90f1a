/*
 * Shows queued notifications one at a time in a small widget tree that belongs to no scene. Attach
 * registers an event listener that calls Push and a frame poller that calls Update. The front item
 * of the queue is the one on screen: ShowFront copies its strings into the widgets, and Layout
 * derives the panel's height on screen from the item's age.
 */
#include "frontend/banner.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace qv::frontend {

namespace {
constexpr Rect kPanel{300, 0, 680, 112};
constexpr float kTop = 14;  // where it rests, below the screen's edge

std::unique_ptr<Widget> Make(std::string name, WidgetType type, Rect r) {
  auto w = std::make_unique<Widget>();
  w->name = std::move(name);
  w->type = type;
  w->rect = r;
  return w;
}

TextPart Style(int size, Color c) {
  TextPart t;
  t.size = size;
  t.color = c;
  t.align = Align::Left;
  t.wrap = true;
  return t;
}
}  // namespace

// The shared pointer holds the address of this object and dies with it, so a callback whose weak
// pointer no longer locks knows the banner is gone.
NotificationBanner::NotificationBanner() : self_(std::make_shared<NotificationBanner*>(this)) {
  root_ = Make("notificationBanner", WidgetType::Panel, kPanel);
  root_->image.emplace();
  root_->image->sprite = "toastPanel";
  auto icon = Make("icon", WidgetType::Image, {34, 18, 68, 68});
  icon->image.emplace();
  icon->image->preserveAspect = true;
  auto title = Make("title", WidgetType::Text, {120, 12, 520, 38});
  title->text = Style(26, {0xF5, 0xB7, 0x00, 255});
  auto text = Make("text", WidgetType::Text, {120, 48, 520, 44});
  text->text = Style(22, {0xFF, 0xFF, 0xFF, 255});
  icon_ = root_->AddChild(std::move(icon));
  title_ = root_->AddChild(std::move(title));
  text_ = root_->AddChild(std::move(text));
}

void NotificationBanner::Attach(Engine& e) {
  std::weak_ptr<NotificationBanner*> weak = self_;
  e.AddListener([weak, &e](const nlohmann::json& ev) {
    // Reminders flagged as shown on the desktop are skipped, so they do not appear twice.
    if (ev.value("event", "") != "notification" || ev.value("desktop", false)) return;
    auto self = weak.lock();
    if (!self) return;
    // A reminder may name a picture the game does not have; the chest stands in.
    std::string icon = ev.value("largeIcon", "");
    if (icon.empty() || e.Res().SpritePath(icon).empty()) icon = "chestClosed";
    (*self)->Push(ev.value("title", ""), ev.value("text", ""), icon);
  });
  // Timed by the engine's unscaled clock: a paused game still shows its reminders, and the
  // driver's shots see the same banner as the window.
  auto last = std::make_shared<double>(e.UnscaledTime());
  // The previous time is kept behind a shared pointer so it survives from frame to frame. The
  // first step is measured from the call to Attach.
  e.AddFramePoller([weak, last, &e] {
    const double now = e.UnscaledTime();
    const double dt = now - *last;
    *last = now;
    if (auto self = weak.lock()) (*self)->Update(dt);
  });
}

void NotificationBanner::Push(std::string title, std::string text, std::string icon) {
  queue_.push_back({std::move(title), std::move(text), std::move(icon)});
  // Only an item that finds the queue empty starts at once; later ones wait until Update pops
  // those ahead of them.
  if (queue_.size() == 1) {
    age_ = 0;
    ShowFront();
    Layout();
  }
}

void NotificationBanner::Update(double dt) {
  if (queue_.empty()) return;
  age_ += std::max(0.0, dt);
  // One showing lasts 0.3 + 4.5 + 0.3 = 5.1 seconds. At most one item is popped per call, and the
  // next starts at age 0 however long the step was.
  if (age_ >= 2 * kSlide + kStay) {
    queue_.pop_front();
    age_ = 0;
    ShowFront();
  }
  Layout();
}

void NotificationBanner::ShowFront() {
  if (queue_.empty()) return;
  const Item& it = queue_.front();
  title_->text->text = it.title;
  text_->text->text = it.text;
  icon_->image->sprite = it.icon;
}

void NotificationBanner::Layout() {
  if (queue_.empty()) return;
  // Slides down from above the screen, then back up.
  const double in = std::clamp(age_ / kSlide, 0.0, 1.0);
  const double out = std::clamp((age_ - kSlide - kStay) / kSlide, 0.0, 1.0);
  // At age 0.15, in is 0.5 and out is 0, so shown is 0.5 and ease 0.75: y = -112 + 126 * 0.75 =
  // -17.5. The way out passes the same heights in reverse.
  const double shown = std::min(in, 1.0 - out);
  const double ease = 1 - (1 - shown) * (1 - shown);
  root_->rect.y = static_cast<float>(-kPanel.h + (kTop + kPanel.h) * ease);
  // The rectangle is written directly, so the revision has to be bumped by hand.
  root_->Touch();
}

const Widget* NotificationBanner::Shown() const { return queue_.empty() ? nullptr : root_.get(); }

}  // namespace qv::frontend
