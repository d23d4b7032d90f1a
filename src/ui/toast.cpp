#include "ui/toast.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/log.h"

namespace qv::ui {

void Toast::Attach(Controller& owner, Widget* panelWidget, Widget* textWidget, Overlap how) {
  owner_ = &owner;
  panel = panelWidget;
  text = textWidget;
  overlap = how;
}

double Toast::Now() const { return owner_->engine().Time(); }

void Toast::Show(const std::string& msg, const std::string& font) { Show(msg, font, startTime); }

void Toast::Show(const std::string& msg, const std::string& font, double seconds) {
  if (panel) panel->SetActive(true);
  if (text) {
    if (!font.empty()) text->SetFont(font);
    text->SetText(msg);
  }
  if (!owner_) {
    log::Error("a toast was shown before its screen attached it; it stays up");
    return;
  }
  const double now = Now();
  double until = now + seconds;
  if (showMessage && overlap == Overlap::FirstEnds) until = std::min(until, hideAt_);
  hideAt_ = until;
  currentTime = static_cast<float>(hideAt_ - now);
  showMessage = true;
  if (!countdown_.Running()) countdown_ = owner_->StartStep(Countdown(), "toast");
}

void Toast::Hide() {
  showMessage = false;
  currentTime = 0;
  if (panel) panel->SetActive(false);
}

Step Toast::Countdown() {
  while (showMessage) {
    co_await NextFrame();
    if (!showMessage) break;
    // Against the deadline, not a sum of frame times, so it ends as a plain wait would.
    const double now = Now();
    currentTime = static_cast<float>(hideAt_ - now);
    if (now >= hideAt_) Hide();
  }
}

}  // namespace qv::ui
