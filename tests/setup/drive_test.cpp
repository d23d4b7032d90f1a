// The offline path as a person would take it in the window, run as a driver script.
#include <sstream>

#include "engine/driver.h"
#include "setup_fixture.h"

namespace qv::test {
namespace {

class DrivenSetup : public SetupScreens {};

TEST_F(DrivenSetup, GoalWheelAndLoadingFromAScript) {
  std::ostringstream out, err;
  Driver driver(engine, out, err);
  std::istringstream script(R"(set mode int 2
set singleDemo1 int 1
scene Game_Modes
wait 0.1
tap ScoreSelected
tap p4
type value 1200
tap GoToGame
wait 0.1
rand 204
tap SpinButton
wait 5
tap startButton
wait 0.1
get serial1
get serial2
get serial3
get serial4
get selected_value
get selected_mode2
)");
  ASSERT_EQ(driver.RunScript(script), 0) << err.str();
  const std::string printed = out.str();
  EXPECT_EQ(printed.find("ignored"), std::string::npos) << printed;
  EXPECT_NE(printed.find(R"({"event":"scene","name":"LevelLoading"})"), std::string::npos);
  // Resting at 180: seats 2, 3, 0, 1 pick in that order.
  for (const char* line : {R"({"key":"serial1","value":2})", R"({"key":"serial2","value":3})",
                           R"({"key":"serial3","value":0})", R"({"key":"serial4","value":1})",
                           R"({"key":"selected_value","value":1200})", R"({"key":"selected_mode2","value":2})"})
    EXPECT_NE(printed.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace qv::test
