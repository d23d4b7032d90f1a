#pragma once
// "Game_Modes": the player picks a goal (minutes, target score or levels) and its value;
// offline the seating wheel opens in the same screen, online the loading screen leads on
// to the lobby.
#include <array>
#include <string>

#include "engine/controller.h"
#include "engine/engine.h"
#include "ui/text.h"
#include "ui/toast.h"

namespace qv {

// Leaves game_mode, finalValue and comefrom in the engine's hand-off (MatchSetup).
class GameModeController : public Controller {
 public:
  struct Bounds {
    int min, max;
    const char* unitKey;
  };
  // Inclusive bounds of the goal value by goal mode (1..3).
  static const Bounds* BoundsFor(int goalMode);

  int mode = 0;
  int game_value = 0;
  int player_mode = 0;

  Widget* value = nullptr;
  Keyboard* keyboard = nullptr;
  Widget *gameModePanel = nullptr, *editBoxPanel = nullptr, *playerModePanel = nullptr, *infoPanel = nullptr,
         *wheelOfSerialPanel = nullptr;
  Widget *messagePanel = nullptr, *messageText = nullptr;
  ui::Toast toast;  // showMessage, currentTime, startTime (2 seconds)
  Widget *Title = nullptr, *singlePText = nullptr, *fourPText = nullptr, *typeHereText = nullptr;
  Widget *levelText = nullptr, *scoreText = nullptr, *TimeText = nullptr, *modeTitle = nullptr, *infoText = nullptr,
         *iText = nullptr;
  Widget *handDemo = nullptr, *handDemo2 = nullptr, *handDemo3 = nullptr, *handDemo4 = nullptr,
         *closeDialog = nullptr;
  double demoTime = 0;
  std::array<std::string, 2> myfonts;

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;
  void Update() override;

  void TimeSelected() { GoalChosen(1, "gmtargetmin"); }
  void ScoreSelected() { GoalChosen(2, "gmtargetscr"); }
  void LevelSelected() { GoalChosen(3, "gmtargetlvl"); }
  void OpenTouchScreenKeyboard();
  void GoToGame();
  void CloseEditBox();
  void showInfBox();
  void closeInfBox();
  void Back2Menu();
  void ShowToast(const std::string& msg);
  void goToNextActivity(int finalValue, int game_mode);
  void SerialFixedThroughDice(int finalValue, int mode2);

 private:
  void GoalChosen(int goalMode, const char* titleKey);
  const std::string& Font() const { return ui::CurrentFont(myfonts); }
  void DemoHand(Widget* hand);
};

}  // namespace qv
