/*
 * Runs the menu's coin panel from state kept in the settings store and the wallet. Awake sets the
 * font and texts and grants medals, and Start then announces the new ones and reads the two time
 * stamps, so Awake has to come first. From there the collect button's interactable state steers
 * the panel: while it is off, Update shows the countdown, and when the wait is over it turns the
 * button on. Collecting pays the wallet, stamps the time and turns the button off again, which
 * restarts the cycle.
 */
#include "economy/coins_collect.h"

#include "economy/reminder.h"
#include "economy/timing.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "settings/wallet.h"
#include "ui/text.h"

namespace qv {

namespace {
constexpr int kDailyBonus = 250;
// The ull suffix keeps the product in 64 bits; a day of 100-ns ticks is 864,000,000,000, far
// beyond 32 bits.
constexpr uint64_t kTicksPerDay = 86400ull * kTicksPerSecond;
constexpr std::array<const char*, 3> kMedalTexts = {"menu_atext1", "menu_atext2", "menu_atext3"};
}  // namespace

void CoinsCollect::Describe(Binder& b) {
  b.BindFonts("myfonts", myfonts);
  b.Bind("CoinAmount", CoinAmount, Need::Text);
  b.Bind("dailyTime", dailyTime, Need::Text);
  b.Bind("Collectbutton", Collectbutton, Need::Button);
  b.Bind("bonusWindow", bonusWindow);
  b.Bind("msgText", msgText, Need::Text);
  b.Value("msToWait", msToWait);
  b.Bind("treasureBox", treasureBox);
  b.Bind("timeMedal", timeMedal);
  b.Bind("ScoreMedal", ScoreMedal);
  b.Bind("levelMedal", levelMedal);
  b.Bind("starUnlocked", starUnlocked);
  b.Bind("AcievementUnlockWindow", AcievementUnlockWindow);
  b.Bind("burstEffect", burstEffect);
  b.Bind("unlockText", unlockText, Need::Text);
  b.Bind("achiTitle", achiTitle, Need::Text);
  b.Bind("achiClose", achiClose, Need::Text);
  b.Bind("menuMusic", menuMusic);
  b.Bind("acievement", acievement);
  b.Bind("dailyBonus", dailyBonus);
  b.Value("ANDROID_RATE_URL", ANDROID_RATE_URL);
  b.Op("CollectBonus", [this] { CollectBonus(); });
  b.Op("PressedRateButton", [this] { PressedRateButton(); });
  b.Op("CloseAchievementUnlockedWindow", [this] { CloseAchievementUnlockedWindow(); });
}

bool CoinsCollect::SoundOn() const { return ui::SoundOn(Store()); }

void CoinsCollect::ShowBalance(int balance) { CoinAmount->SetText("= " + std::to_string(balance)); }

void CoinsCollect::Awake() {
  toast.Attach(*this, bonusWindow, msgText, ui::Toast::Overlap::FirstEnds);
  toast.startTime = 3;
  font_ = ApplyStoredLanguage(Store());
  CoinAmount->SetFont(myfonts[font_]);
  auto& wallet = Wallet::Of(engine());
  wallet.Open();
  ShowBalance(wallet.Balance());
  // The video reward on this panel pays into the wallet too.
  walletChanged_ = wallet.OnChange([this](int balance) { ShowBalance(balance); });
  const std::array<Widget*, 3> medals = {timeMedal, ScoreMedal, levelMedal};
  for (size_t i = 0; i < 3; ++i) {
    // A count of 100 is the first that earns the medal. The HasKey test writes the earned state
    // once only; without it each Awake would turn an announced medal back into an earned one and
    // Start would announce it again.
    if (Store().GetInt(keys::qor_online[i], keys::qor_onlineDefault) > 99) {
      if (!Store().HasKey(keys::medals[i])) Store().SetInt(keys::medals[i], keys::medalEarned);
      medals[i]->SetActive(true);
    }
  }
  hour = LocalisationSystem::GetLocalisedValue("hour");
  min = LocalisationSystem::GetLocalisedValue("min");
  sec = LocalisationSystem::GetLocalisedValue("sec");
}

void CoinsCollect::Start() {
  isReadyForAnim = economy::ReadStamp(Store(), keys::LastOpenedBox, engine().WallTicks());
  if (SoundOn()) {
    Source().clip = menuMusic;
    Source().loop = true;
    Source().Play();
  }
  for (size_t i = 0; i < 3; ++i) {
    if (Store().GetInt(keys::medals[i], keys::medalNotEarned) == keys::medalEarned) {
      Announce(LocalisationSystem::GetLocalisedValue("menu_atext") + ",\n" +
               LocalisationSystem::GetLocalisedValue(kMedalTexts[i]));
      // Moving the medal on to announced, in the store, keeps the window from opening for it at
      // the next Start.
      Store().SetInt(keys::medals[i], keys::medalAnnounced);
    }
  }
  // Runs after the announcements, so the star appears in the same Start that announces the last
  // missing medal. One medal in another state is enough to leave it off.
  bool allAnnounced = true;
  for (auto key : keys::medals) allAnnounced &= Store().GetInt(key, keys::medalNotEarned) == keys::medalAnnounced;
  if (allAnnounced) starUnlocked->SetActive(true);

  lastOpenDone = economy::ReadStamp(Store(), keys::LastODailyBonuss, engine().WallTicks());
  // IsRollReady also writes the bonus text, so a ready panel already shows +250 here; otherwise
  // the first Update fills in the countdown.
  if (!IsRollReady()) Collectbutton->SetInteractable(false);
  if (treasureBox->animation) {
    treasureBox->animation->playing = IsReadyForOpen();
    // Rewinds the icon so that it rests on its first frame instead of wherever the animation
    // stood.
    if (!treasureBox->animation->playing) treasureBox->animation->time = 0;
  }
}

void CoinsCollect::Announce(const std::string& text) {
  unlockText->SetFont(myfonts[font_]);
  unlockText->SetText(text);
  burstEffect->SetActive(true);
  AcievementUnlockWindow->SetActive(true);
  achiTitle->SetFont(myfonts[font_]);
  achiTitle->SetText(LocalisationSystem::GetLocalisedValue("menu_atitle"));
  achiClose->SetFont(myfonts[font_]);
  achiClose->SetText(LocalisationSystem::GetLocalisedValue("menu_aclose"));
  if (burstEffect->animation) {
    burstEffect->animation->time = 0;
    burstEffect->animation->playing = true;
  }
  if (SoundOn()) Source().PlayOneShot(acievement);
}

void CoinsCollect::CloseAchievementUnlockedWindow() {
  AcievementUnlockWindow->SetActive(false);
  burstEffect->SetActive(false);
}

float CoinsCollect::DailyLeft() {
  // Not a pure query: if the clock was set back, TestStamp moves lastOpenDone to now and stores
  // it. The result is in seconds and turns negative once the bonus is ready.
  return economy::TestStamp(Store(), keys::LastODailyBonuss, lastOpenDone, engine().WallTicks(), msToWait).left;
}

bool CoinsCollect::IsRollReady() {
  bool ready = economy::TestStamp(Store(), keys::LastODailyBonuss, lastOpenDone, engine().WallTicks(), msToWait).ready;
  if (ready) dailyTime->SetText("+" + std::to_string(kDailyBonus));
  return ready;
}

bool CoinsCollect::IsReadyForOpen() {
  return economy::TestStamp(Store(), keys::LastOpenedBox, isReadyForAnim, engine().WallTicks(), msToWait).ready;
}

void CoinsCollect::Update() {
  // An interactable button means the bonus is waiting to be collected, so there is nothing to
  // count down.
  if (Collectbutton->Interactable()) return;
  if (IsRollReady()) {
    Collectbutton->SetInteractable(true);
    return;
  }
  dailyTime->SetText(economy::DailyCountdown(DailyLeft(), hour, min, sec));
}

void CoinsCollect::CollectBonus() {
  if (SoundOn()) Source().PlayOneShot(dailyBonus);
  StartStep(Collect(), "collect daily bonus");
}

// The credit, the stored stamp and the button lock all come before the wait, so the 1.5 seconds
// until the message leave no room for a second collection. The new balance reaches the label
// through the wallet listener set in Awake.
Step CoinsCollect::Collect() {
  Wallet::Of(engine()).Credit(kDailyBonus);
  lastOpenDone = engine().WallTicks();
  Store().SetString(keys::LastODailyBonuss, keys::FormatTickStamp(lastOpenDone));
  Collectbutton->SetInteractable(false);
  co_await Wait(1.5);
  ShowMessage(ui::L("menu_dailybonus"));
  // The reminder is due a fixed day after the message and does not follow msToWait, which a scene
  // can change. Its texts spell out 250, so a change of kDailyBonus has to be made here as well.
  economy::ScheduleReminder(engine(), {"qor_notif2", "Qorvane", "Time to collect 250 coins.", "Have you played today?",
                                       "Time to collect 250 coins.", engine().WallTicks() + kTicksPerDay});
}

void CoinsCollect::ShowMessage(const std::string& msg) { toast.Show(msg, myfonts[font_]); }

void CoinsCollect::PressedRateButton() { engine().OpenURL(ANDROID_RATE_URL); }

QV_REGISTER_CONTROLLER(CoinsCollect);

}  // namespace qv
