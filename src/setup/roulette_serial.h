#pragma once
// The seating wheel on the goal screen: one spin gives every seat a number, and the seats in
// number order are the turn order of the offline match.
#include <array>
#include <string>

#include "engine/controller.h"
#include "ui/text.h"
#include "ui/toast.h"

namespace qv {

class RouletteSerial : public Controller {
 public:
  int section = 4;
  float totalAngle = 90;
  std::array<int, 4> serials{1, 2, 3, 4};
  std::array<int, 4> finalAngles{0, 0, 0, 0};
  std::array<int, 4> final_serials{0, 0, 0, 0};
  std::array<int, 4> ranks{0, 1, 2, 3};
  int randValue = 0;
  double timeInterval = 0;  // seconds between two steps
  bool spinAllowed = true;

  Widget *p1 = nullptr, *p4 = nullptr;
  std::array<Widget*, 4> playerNames{};
  std::array<Widget*, 4> playerSerials{};
  Widget* rouletteImage = nullptr;
  std::string englishRoulette, banglaRoulette;
  Widget *startButton = nullptr, *menuButton = nullptr, *handDemo = nullptr, *handDemo2 = nullptr;
  Widget *MsgPanel = nullptr, *MsgText = nullptr;
  ui::Toast toast;
  Widget *menuBackText = nullptr, *infoText = nullptr;
  AudioClip rollSound;
  std::string radioOn = "radioOn", radioOff = "radioOff";
  std::array<std::string, 2> myfonts;

  void Describe(Binder& b) override;
  void OnEnable() override;
  void Start() override;

  void SpinButton();
  void GoBtn();
  void GoToMenu();
  void ShowInfo();
  // The two player-count choices behave as one group: exactly one is on.
  void PlayerCountChanged(Widget* changed, bool on);

  Step Spin();
  void bubbleSort(std::array<int, 4>& str);
  void nameAssign();
  void ShowMessage(double t, const std::string& txt);

  // The wheel's angle about its axis, a whole degree in [0, 360).
  int WheelAngle() const;

 private:
  void Created();
  void Turn(float degrees);
  void ShowRadio(Widget* toggle);
  const std::string& Font() const { return ui::CurrentFont(myfonts); }
  bool created_ = false;
};

}  // namespace qv
