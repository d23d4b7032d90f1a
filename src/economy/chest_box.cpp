/*
 * Runs a screen where a box can be opened for a random number of coins and then stays shut for a
 * set time, and a separate clock whose hands follow game time. The time of the last opening is
 * kept in the settings store, so the wait carries over between visits. Start and Update compare it
 * with the wall clock and either free the button or show a countdown. A press starts a timed
 * sequence that draws the prize, pays it into the wallet, and finally stores the new time and
 * books a reminder.
 */
#include "economy/chest_box.h"

#include <cmath>
#include <fmt/format.h>

#include "economy/reminder.h"
#include "economy/timing.h"
#include "engine/engine.h"
#include "ui/text.h"
#include "engine/log.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "settings/wallet.h"

namespace qv {

namespace {
constexpr uint64_t kTicksPerHour = 3600ull * kTicksPerSecond;

enum class Outcome { NoWin, Win, Jackpot };
// The draw is both the outcome and the number of coins: 99 wins nothing, 100 and 300 are plain
// wins, 301 is a jackpot.
Outcome OutcomeOf(int v) {
  if (v >= 1 && v <= 99) return Outcome::NoWin;
  if (v <= 300) return Outcome::Win;  // 0 as well: a win worth nothing
  return Outcome::Jackpot;
}
}  // namespace

void ChestBoxController::Describe(Binder& b) {
  b.BindFonts("myfonts", myfonts);
  b.Value("msToWait", msToWait);
  b.Bind("BoxButton", BoxButton, Need::Button);
  b.Bind("NormalBox", NormalBox, Need::Image);
  b.Bind("brust", brust);
  b.Bind("shiningEffect", shiningEffect);
  b.Bind("shiningEffect2", shiningEffect2);
  b.Bind("movingBanner", movingBanner);
  b.Bind("TimeLine", TimeLine, Need::Text);
  b.Bind("CoinAmount", CoinAmount, Need::Text);
  b.Bind("msgPanel", msgPanel);
  b.Bind("msgText", msgText, Need::Text);
  b.Bind("openSound", openSound);
  b.Bind("win", win);
  b.Bind("jakcpot", jakcpot);
  b.Bind("nothing", nothing);
  b.Op("OpenBox", [this] { OpenBox(); });
  b.Op("BacToMenu", [this] { BacToMenu(); });
}

bool ChestBoxController::SoundOn() const { return ui::SoundOn(Store()); }

// Reads the wallet afresh each time. The opening sequence calls it some time after the credit, so
// the figure on screen changes later than the balance.
void ChestBoxController::ShowBalance() {
  CoinAmount->SetText("= " + std::to_string(Wallet::Of(engine()).Balance()));
}

// Loads the font and the translated texts that Start and the opening sequence show. The stored
// language has to be applied before the first lookup.
void ChestBoxController::Awake() {
  toast.Attach(*this, msgPanel, msgText, ui::Toast::Overlap::FirstEnds);
  toast.startTime = 3;
  font_ = ApplyStoredLanguage(Store());
  for (Widget* t : {TimeLine, CoinAmount, msgText}) t->SetFont(myfonts[font_]);
  laterText = LocalisationSystem::GetLocalisedValue("tbwarnMsg");
  readyOpenText = LocalisationSystem::GetLocalisedValue("tbReadyOpen");
  noWinMsg = LocalisationSystem::GetLocalisedValue("tbNoWin");
  wowWin = LocalisationSystem::GetLocalisedValue("tbWowWin");
  got = LocalisationSystem::GetLocalisedValue("tbGot");
  coins = LocalisationSystem::GetLocalisedValue("coins");
  hour = LocalisationSystem::GetLocalisedValue("hour");
  min = LocalisationSystem::GetLocalisedValue("min");
  sec = LocalisationSystem::GetLocalisedValue("sec");
  tbTitle = "Qorvane";
  tbMDes = "Have you played today!";
  tbReminder = "Treasure Box Remainder";
  tbMessage = "Reminds: Time to open the Treasure Box.";
  Wallet::Of(engine()).Open();
  ShowBalance();
}

void ChestBoxController::Start() {
  lastOpeningDone = economy::ReadStamp(Store(), keys::LastOpenedBox, engine().WallTicks());
  // This call also sets the ready text and openAllowed, so returning here leaves a box that can be
  // opened. The rest of Start is the locked state.
  if (IsReadyForOpen()) return;
  BoxButton->SetInteractable(false);
  ShowMessage(getRemainingTimeValue() + " " + laterText);
  openAllowed = false;
  Banner(true);
  shiningEffect->SetActive(false);
  shiningEffect2->SetActive(false);
}

// Stopping rewinds the banner to its first frame; starting goes on from wherever its time stands.
// A widget without an animation is left alone.
void ChestBoxController::Banner(bool playing) {
  if (!movingBanner->animation) return;
  movingBanner->animation->playing = playing;
  if (!playing) movingBanner->animation->time = 0;
}

// More than a test: when the wait is over it also changes the label and sets openAllowed. When it
// isn't, openAllowed keeps its old value, so callers clear it themselves.
bool ChestBoxController::IsReadyForOpen() {
  bool ready = economy::TestStamp(Store(), keys::LastOpenedBox, lastOpeningDone, engine().WallTicks(), msToWait).ready;
  if (ready) {
    TimeLine->SetText(readyOpenText);
    openAllowed = true;
  }
  return ready;
}

std::string ChestBoxController::getRemainingTimeValue() {
  const auto wait = economy::TestStamp(Store(), keys::LastOpenedBox, lastOpeningDone, engine().WallTicks(), msToWait);
  return economy::BoxCountdown(wait.left, min, sec);
}

void ChestBoxController::Update() {
  // The empty box shakes its head while "noWin" is up.
  if (animator["noWin"]) {
    wobble_ += static_cast<float>(DeltaTime());
    // Swings 8 degrees to each side, with a full swing about every 0.35 seconds (2π / 18).
    NormalBox->rotation = 8.0f * std::sin(wobble_ * 18.0f);
  }
  if (engine().BackKeyDown()) {
    BacToMenu();
    return;
  }
  // An enabled button means there is no wait to count down. The button also stays enabled during
  // the opening sequence, which keeps IsReadyForOpen from seeing the old stamp and setting
  // openAllowed again halfway through.
  if (BoxButton->Interactable()) return;
  if (IsReadyForOpen()) {
    BoxButton->SetInteractable(true);
    openAllowed = true;
    Banner(false);
    return;
  }
  TimeLine->SetText(getRemainingTimeValue());
}

void ChestBoxController::OpenBox() {
  // Guards against a second press: the sequence clears openAllowed, and it is set again only once
  // a new wait has run out.
  if (!openAllowed) return;
  shiningEffect2->SetActive(false);
  StartStep(OpeningSequence(), "open box");
  if (SoundOn()) Source().PlayOneShot(openSound);
}

// Derives the picture from the flags: "win" shows the open chest, and clearing "noWin" puts the
// box upright and restarts the shake from zero.
void ChestBoxController::SetAnimatorFlag(const std::string& flag, bool on) {
  animator[flag] = on;
  const bool open = animator["win"];
  NormalBox->SetOverrideSprite(open ? "chestOpen" : "");
  if (!animator["noWin"]) {
    NormalBox->rotation = 0;
    wobble_ = 0;
  }
}

// Timeline: the chest reacts at 0 s, the message, sound and coins come at 1.5 s, the effects end
// and the balance updates at 3 s, and the box locks at 5 s.
Step ChestBoxController::OpeningSequence() {
  openAllowed = false;
  const int v = Rand().Range(0, 500);
  randomValue = v;
  const Outcome outcome = OutcomeOf(v);
  const std::string flag = outcome == Outcome::NoWin ? "noWin" : "win";

  SetAnimatorFlag(flag, true);
  brust->SetActive(true);
  co_await Wait(1.5);

  std::string msg = outcome == Outcome::NoWin ? noWinMsg
                    : outcome == Outcome::Win ? fmt::format("{} {} {}", got, v, coins)
                                              : fmt::format("{} {} {}", wowWin, v, coins);
  ShowMessage(msg);
  if (SoundOn()) {
    // Cuts off what is left of the opening sound so that it doesn't overlap the result sound.
    Source().Stop();
    Source().PlayOneShot(outcome == Outcome::NoWin ? nothing : outcome == Outcome::Win ? win : jakcpot);
  }
  if (outcome != Outcome::NoWin) Wallet::Of(engine()).Credit(v);
  co_await Wait(1.5);

  SetAnimatorFlag(flag, false);
  brust->SetActive(false);
  shiningEffect->SetActive(false);
  ShowBalance();
  co_await Wait(2);

  CloseAnimOpenBox();
  sendNotification();
}

// Starts the next wait. The same tick value goes into memory and the store, and disabling the
// button makes Update take up the countdown again.
void ChestBoxController::CloseAnimOpenBox() {
  Banner(true);
  lastOpeningDone = engine().WallTicks();
  Store().SetString(keys::LastOpenedBox, keys::FormatTickStamp(lastOpeningDone));
  BoxButton->SetInteractable(false);
}

void ChestBoxController::sendNotification() {
  // Due a fixed hour from now; msToWait plays no part in it.
  economy::ScheduleReminder(engine(), {"qor_notif1", tbTitle, tbMDes, tbReminder, tbMessage,
                                       engine().WallTicks() + kTicksPerHour});
}

void ChestBoxController::ShowMessage(const std::string& msg) { toast.Show(msg, myfonts[font_]); }

void ChestBoxController::BacToMenu() { LoadScene("Menu"); }

// ---- ClockUI

void ClockUI::Describe(Binder& b) { b.Value("REAL_SECONDS_PER_GAME_DAY", REAL_SECONDS_PER_GAME_DAY); }

void ClockUI::Awake() {
  hourHand_ = widget()->Child("hourHand");
  minHand_ = widget()->Child("minHand");
  _timeText = widget()->Child("timeText");
  // Only reported, not fatal: Update checks each child before using it, so the parts that exist
  // still move.
  if (!hourHand_ || !minHand_ || !_timeText)
    log::Error("ClockUI on {} needs the children hourHand, minHand and timeText", widget()->Path());
}

void ClockUI::Update() {
  day += static_cast<float>(DeltaTime()) / REAL_SECONDS_PER_GAME_DAY;
  // Only the fraction of the day counts. At day 2.75, f is 0.75: the hour hand stands at -270
  // degrees and the text reads 18:00.
  const float f = day - std::floor(day);
  // Negative angles turn clockwise on screen.
  if (hourHand_) hourHand_->rotation = f * -360.0f;
  // 24 turns a day, against a single turn for the hour hand.
  if (minHand_) minHand_->rotation = f * -360.0f * 24.0f;
  if (_timeText) {
    const float hours = f * 24.0f;
    const int hh = static_cast<int>(hours);
    // Cut off, not rounded, so it can't reach 60: f = 0.51 is 12.24 hours, shown as 12:14.
    const int mm = static_cast<int>((hours - std::floor(hours)) * 60.0f);
    _timeText->SetText(fmt::format("{:02}:{:02}", hh, mm));
  }
}

QV_REGISTER_CONTROLLER(ChestBoxController);
QV_REGISTER_CONTROLLER(ClockUI);

}  // namespace qv
