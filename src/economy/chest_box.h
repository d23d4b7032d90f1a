#pragma once
// The treasure box screen: one box that opens once an hour for a random prize, with its
// countdown and reminder; and the decorative clock that runs a day every 30 seconds.
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "engine/controller.h"
#include "ui/toast.h"

namespace qv {

class ChestBoxController : public Controller {
 public:
  std::array<std::string, 2> myfonts;
  float msToWait = 3600000.0f;
  uint64_t lastOpeningDone = 0;
  bool openAllowed = false;
  int randomValue = 0;
  Widget* BoxButton = nullptr;
  Widget* NormalBox = nullptr;
  Widget* brust = nullptr;
  Widget* shiningEffect = nullptr;
  Widget* shiningEffect2 = nullptr;
  Widget* movingBanner = nullptr;
  Widget* TimeLine = nullptr;
  Widget* CoinAmount = nullptr;
  Widget* msgPanel = nullptr;
  Widget* msgText = nullptr;
  ui::Toast toast;  // msgPanel for 3 seconds
  AudioClip openSound, win, jakcpot, nothing;
  std::string laterText, readyOpenText, noWinMsg, wowWin, got, coins, hour, min, sec;
  std::string tbTitle, tbMDes, tbReminder, tbMessage;
  // NormalBox's animator flags ("win", "noWin").
  std::map<std::string, bool> animator;

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;
  void Update() override;

  void OpenBox();
  void BacToMenu();
  void ShowMessage(const std::string& msg);
  bool IsReadyForOpen();
  std::string getRemainingTimeValue();
  void CloseAnimOpenBox();
  void sendNotification();

 private:
  Step OpeningSequence();
  void SetAnimatorFlag(const std::string& flag, bool on);
  void ShowBalance();
  void Banner(bool playing);
  bool SoundOn() const;
  int font_ = 0;
  float wobble_ = 0;
};

class ClockUI : public Controller {
 public:
  float REAL_SECONDS_PER_GAME_DAY = 30.0f;
  float day = 0;

  void Describe(Binder& b) override;
  void Awake() override;
  void Update() override;

 private:
  Widget* hourHand_ = nullptr;
  Widget* minHand_ = nullptr;
  Widget* _timeText = nullptr;
};

}  // namespace qv
