/*
 * Plays out a rewarded video as a small state machine timed by the engine's clock: Empty, Loading,
 * Loaded, Showing and back to Empty. LoadAd, Show and Close change the state at once, while Poll
 * finishes loads and videos when their time is up. Events are only queued by these calls; Poll
 * delivers them.
 */
#include "services/ads/rewarded_video.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/log.h"

namespace qv::ads {

double RewardedVideoAd::Now() const { return engine_.UnscaledTime(); }

void RewardedVideoAd::Initialize(const std::string& appId) {
  appId_ = appId.empty() ? "qorvane" : appId;
}

void RewardedVideoAd::LoadAd(const std::string& unitId) {
  if (state_ != State::Empty) return;
  unitId_ = unitId;
  state_ = State::Loading;
  loadDoneAt_ = Now() + kLoadSeconds;
}

bool RewardedVideoAd::Show() {
  if (state_ != State::Loaded) return false;
  if (panels_ == 0) {
    log::Error("rewarded video: this screen has no video panel, so the video cannot be shown");
    return false;
  }
  state_ = State::Showing;
  showStartedAt_ = Now();
  completed_ = false;
  Queue(AdEventKind::Opening);
  Queue(AdEventKind::Started);
  return true;
}

void RewardedVideoAd::Close() {
  if (state_ != State::Showing) return;
  state_ = State::Empty;
  Queue(AdEventKind::Closed);
}

void RewardedVideoAd::LeaveApplication() {
  if (state_ != State::Showing) return;
  Queue(AdEventKind::LeftApplication);
  engine_.OpenURL(kClickUrl);
}

double RewardedVideoAd::Progress() const {
  // completed_ outlives Close and is reset by the next Show, so a watched video still reads 1
  // after it closes.
  if (completed_) return 1.0;
  if (state_ != State::Showing) return 0.0;
  return std::clamp((Now() - showStartedAt_) / kVideoSeconds, 0.0, 1.0);
}

double RewardedVideoAd::SecondsLeft() const { return kVideoSeconds * (1.0 - Progress()); }

Subscription RewardedVideoAd::Subscribe(Listener l) {
  int id = nextId_++;
  listeners_.emplace_back(id, std::move(l));
  return Subscription([this, id] { Unsubscribe(id); });
}

void RewardedVideoAd::Unsubscribe(int id) {
  std::erase_if(listeners_, [id](const auto& p) { return p.first == id; });
}

void RewardedVideoAd::DetachPanel() {
  if (panels_ > 0) --panels_;
  // Closing here before the end queues Closed without Rewarded.
  if (panels_ == 0 && state_ == State::Showing) {
    log::Info("rewarded video: the video panel went away; the video counts as closed");
    Close();
  }
}

void RewardedVideoAd::Poll() {
  if (state_ == State::Loading && Now() >= loadDoneAt_) {
    // Checked when the load ends, not when it starts, so Initialize may still come during the two
    // seconds of loading.
    if (!Initialized()) {
      state_ = State::Empty;
      Queue(AdEventKind::FailedToLoad, "the ad layer is not initialised");
    } else if (!engine_.InternetReachable()) {
      state_ = State::Empty;
      Queue(AdEventKind::FailedToLoad, "Network Error: no internet connection");
    } else {
      state_ = State::Loaded;
      Queue(AdEventKind::Loaded);
    }
  }
  // completed_ makes the reward come once per showing; the state stays Showing until Close.
  if (state_ == State::Showing && !completed_ && Now() - showStartedAt_ >= kVideoSeconds) {
    completed_ = true;
    Queue(AdEventKind::Rewarded, {}, kRewardAmount, kRewardType);
  }
  // Listeners may queue more (a failed load asks for the next one); those wait a frame.
  auto events = std::exchange(queued_, {});
  for (auto& ev : events) Dispatch(ev);
}

void RewardedVideoAd::Dispatch(const AdEvent& ev) {
  auto ls = listeners_;  // a listener may unsubscribe while we go
  for (auto& [id, l] : ls)
    if (l) l(ev);
}

QV_REGISTER_ENGINE_MODULE("ads", [](Engine& e) {
  auto& ad = e.AddService<RewardedVideoAd>(e);
  e.AddFramePoller([&ad] { ad.Poll(); });
});

}  // namespace qv::ads
