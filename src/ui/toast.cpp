/*
 * Shows a message on a shared panel and hides it through a countdown step run by the owning
 * controller. Attach must come before Show for the timing to work; hideAt_ holds the deadline that
 * overlapping toasts are compared with.
 */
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
  // Under FirstEnds, a 2.5 s toast shown at 0 and another at 1 still end at 2.5: the new text is
  // already on the panel, but the old wait goes on.
  const double now = Now();
  // A toast that keeps the earlier deadline keeps its wait as it is.
  if (showMessage && overlap == Overlap::FirstEnds && hideAt_ <= now + seconds && countdown_.Running()) return;
  hideAt_ = now + seconds;
  showMessage = true;
  // The old wait must end here, or it would hide the new toast at the old deadline.
  countdown_.Stop();
  countdown_ = owner_->StartStep(Countdown(seconds), "toast");
}

void Toast::Hide() {
  countdown_.Stop();
  Conceal();
}

void Toast::Conceal() {
  showMessage = false;
  if (panel) panel->SetActive(false);
}

double Toast::currentTime() const { return showMessage && owner_ ? std::max(0.0, hideAt_ - Now()) : 0.0; }

Step Toast::Countdown(double seconds) {
  co_await Wait(seconds);
  // Conceal rather than Hide, because Hide would stop the very step that is running.
  Conceal();
}

}  // namespace qv::ui
