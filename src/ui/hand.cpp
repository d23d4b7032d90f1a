/*
 * Shows pointing hands one after another in a timed step that a controller runs; the single-hand
 * form passes a list of one.
 */
#include "ui/hand.h"

namespace qv::ui {

// The list is taken by value because the step outlives the call: a reference to the caller's
// temporary list would dangle after the first wait.
Step ShowDemoHand(double time1, std::vector<Widget*> hands) {
  co_await Wait(time1);
  for (Widget* hand : hands) {
    hand->SetActive(true);
    co_await Wait(time1 + 2);
    hand->SetActive(false);
  }
}

Step ShowDemoHand(double time1, Widget* hand) { return ShowDemoHand(time1, std::vector<Widget*>{hand}); }

StepHandle StartDemoHand(Controller& c, Widget* hand, std::string name) {
  return c.StartStep(ShowDemoHand(c.DeltaTime(), hand), std::move(name));
}

}  // namespace qv::ui
