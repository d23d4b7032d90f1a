/*
 * Shows a message for startTime seconds, 2 by default: Show refills the countdown, even while one
 * is running, and Tick lowers it and hides the panel at zero.
 */
#include "profile/screen_kit.h"

namespace qv::kit {

void CountdownToast::Show(const std::string& msg, const std::string& font) {
  currentTime = startTime;
  if (panel) panel->SetActive(true);
  showMessage = true;
  if (text) {
    text->SetFont(font);
    text->SetText(msg);
  }
}

void CountdownToast::Tick(double dt) {
  if (!showMessage) return;
  currentTime -= static_cast<float>(dt);
  if (currentTime <= 0) {
    showMessage = false;
    currentTime = 0;
    if (panel) panel->SetActive(false);
  }
}

}  // namespace qv::kit
