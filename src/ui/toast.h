#pragma once
// The toast: one message panel per screen, shown for the screen's own time (2, 2.5 or 3 s)
// and hidden by a timed step of the screen, so it ends with it.
#include <string>

#include "engine/controller.h"

namespace qv::ui {

class Toast {
 public:
  // What a toast shown while another is up does to the shared panel.
  enum class Overlap {
    Restart,    // the newest text keeps the panel for its full time
    FirstEnds,  // every toast keeps its own time; the first to run out hides the panel
  };

  Widget* panel = nullptr;
  Widget* text = nullptr;
  float startTime = 2.0f;  // the screen's toast time, in seconds
  bool showMessage = false;
  Overlap overlap = Overlap::Restart;

  // Wires the toast to its screen's widgets; call once the scene has bound them.
  void Attach(Controller& owner, Widget* panelWidget, Widget* textWidget, Overlap how = Overlap::Restart);

  // Shows MSG for startTime seconds (or SECONDS), in FONT unless FONT is empty.
  void Show(const std::string& msg, const std::string& font = {});
  void Show(const std::string& msg, const std::string& font, double seconds);
  void Hide();
  // Seconds left while shown, else 0.
  double currentTime() const;

 private:
  Step Countdown(double seconds);
  void Conceal();
  double Now() const;

  Controller* owner_ = nullptr;
  double hideAt_ = 0;
  StepHandle countdown_;
};

}  // namespace qv::ui
