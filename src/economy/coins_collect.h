/*
 * Declares the controller that ties the menu's coin widgets to the wallet and to two stored time
 * stamps. Describe names the widgets and clips for the scene to fill in, and the lifecycle methods
 * then use the widgets without null checks. CollectBonus is the operation a button calls; it
 * starts the private timed step Collect.
 */
#pragma once
// The main menu's coin panel: wallet, daily bonus with its countdown and reminder, medals and
// their announcement, the star, the treasure-box icon and the rate button.
#include <array>
#include <cstdint>
#include <string>

#include "engine/controller.h"
#include "settings/wallet.h"
#include "ui/toast.h"

namespace qv {

class CoinsCollect : public Controller {
 public:
  std::array<std::string, 2> myfonts;
  Widget* CoinAmount = nullptr;
  Widget* dailyTime = nullptr;
  Widget* Collectbutton = nullptr;
  Widget* bonusWindow = nullptr;
  Widget* msgText = nullptr;
  ui::Toast toast;  // bonusWindow for 3 seconds
  // In milliseconds: 24 hours, unless the scene sets another value.
  float msToWait = 86400000.0f;
  uint64_t lastOpenDone = 0;
  // A tick stamp read from LastOpenedBox, not a flag; the icon's animation is decided from it.
  uint64_t isReadyForAnim = 0;
  Widget* treasureBox = nullptr;
  Widget* timeMedal = nullptr;
  Widget* ScoreMedal = nullptr;
  Widget* levelMedal = nullptr;
  Widget* starUnlocked = nullptr;
  Widget* AcievementUnlockWindow = nullptr;
  Widget* burstEffect = nullptr;
  Widget* unlockText = nullptr;
  Widget* achiTitle = nullptr;
  Widget* achiClose = nullptr;
  AudioClip menuMusic, acievement, dailyBonus;
  std::string ANDROID_RATE_URL = "https://qorvane.example/store";
  std::string hour, min, sec;

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;
  void Update() override;
  // The listener captures this controller, so it must be dropped before the object goes away.
  void OnDestroy() override { walletChanged_.Reset(); }

  void CollectBonus();
  void PressedRateButton();
  void CloseAchievementUnlockedWindow();
  bool IsRollReady();
  bool IsReadyForOpen();
  void ShowMessage(const std::string& msg);

 private:
  Step Collect();
  void ShowBalance(int balance);
  void Announce(const std::string& text);
  bool SoundOn() const;
  float DailyLeft();
  int font_ = 0;
  Subscription walletChanged_;
};

}  // namespace qv
