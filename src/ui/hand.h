#pragma once
// The tutorial's pointing hand.
#include <string>
#include <vector>

#include "engine/controller.h"

namespace qv::ui {

// Waits TIME1, then shows each hand in turn for TIME1 + 2 seconds. Screens pass the
// duration of the frame the hint starts in.
Step ShowDemoHand(double time1, std::vector<Widget*> hands);
Step ShowDemoHand(double time1, Widget* hand);

// Starts ShowDemoHand on C with the duration of the current frame.
StepHandle StartDemoHand(Controller& c, Widget* hand, std::string name = "ShowDemoHand");

}  // namespace qv::ui
