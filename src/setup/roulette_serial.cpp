/*
 * Decides the turn order of an offline match by spinning a wheel. Spin turns the wheel in timed
 * steps, reads one number per seat from the resting angle, then sorts the numbers while moving the
 * seats in ranks along with them. GoBtn hands ranks and the chosen player count to the next match
 * and loads it. The first OnEnable does the one-time setup, and spinAllowed, set in Start and
 * cleared by Spin, keeps a second spin from scrambling ranks.
 */
#include "setup/roulette_serial.h"

#include <cmath>

#include "engine/engine.h"
#include "engine/log.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "services/handoff/match_handoff.h"
#include "ui/hand.h"
#include "ui/text.h"

namespace qv {
using ui::L;

namespace {

// Rounds NUM / DEN to the nearest whole number, halves to even (DEN > 0, NUM >= 0).
int RoundHalfEven(int num, int den) {
  // Working on the remainder avoids floating point. 1435 / 10 has q = 143 and r = 5, a tie, and
  // the odd 143 goes up to 144; 1845 / 10 ties at the even 184 and stays there.
  int q = num / den, r = num % den;
  if (2 * r > den) return q + 1;
  if (2 * r == den) return q + (q & 1);
  return q;
}

}  // namespace

void RouletteSerial::Describe(Binder& b) {
  b.Bind("p1", p1, Need::Toggle);
  b.Bind("p4", p4, Need::Toggle);
  b.Bind("playerNames", playerNames, Need::Text);
  b.Bind("playerSerials", playerSerials, Need::Text);
  b.Bind("rouletteImage", rouletteImage, Need::Image);
  b.BindSprite("englishRoulette", englishRoulette);
  b.BindSprite("banglaRoulette", banglaRoulette);
  b.BindSprite("radioOn", radioOn);
  b.BindSprite("radioOff", radioOff);
  b.Bind("startButton", startButton);
  b.Bind("menuButton", menuButton);
  b.Bind("handDemo", handDemo);
  b.Bind("handDemo2", handDemo2);
  b.Bind("MsgPanel", MsgPanel);
  b.Bind("MsgText", MsgText, Need::Text);
  b.Bind("menuBackText", menuBackText, Need::Text);
  b.Bind("infoText", infoText, Need::Text);
  b.Bind("rollSound", rollSound);
  b.BindFonts("myfonts", myfonts);
  b.Value("section", section);

  b.Op("SpinButton", [this] { SpinButton(); });
  b.Op("GoBtn", [this] { GoBtn(); });
  b.Op("GoToMenu", [this] { GoToMenu(); });
  b.Op("ShowInfo", [this] { ShowInfo(); });
  b.OpBool("PlayerCountP1", [this](bool on) { PlayerCountChanged(p1, on); });
  b.OpBool("PlayerCountP4", [this](bool on) { PlayerCountChanged(p4, on); });
}

void RouletteSerial::OnEnable() {
  // The panel is first shown when the goal is confirmed, so the player-count choice is made.
  if (!created_) Created();
}

void RouletteSerial::Created() {
  created_ = true;
  // With FirstEnds, tapping the info button again while the message is up does not prolong it.
  toast.Attach(*this, MsgPanel, MsgText, ui::Toast::Overlap::FirstEnds);
  toast.startTime = 2.5f;
  bool bangla = ApplyStoredLanguage(Store()) == 1;
  rouletteImage->SetSprite(bangla ? banglaRoulette : englishRoulette);
  ui::ApplyFont(*widget(), Font());
  menuBackText->SetText(L("raoMenu"));
  infoText->SetText(L("gmRotateIns"));
  nameAssign();
}

void RouletteSerial::Start() {
  serials = {1, 2, 3, 4};
  // Degrees per section, by whole-number division: 4 sections give 90. Spin divides angles by this
  // value, so section must lie between 1 and 360.
  totalAngle = static_cast<float>(360 / section);
  spinAllowed = true;
  if (ui::BothTutorialsPending(Store())) {
    menuButton->SetActive(false);
    ui::StartDemoHand(*this, handDemo, "handDemo");
  }
}

void RouletteSerial::nameAssign() {
  // When neither toggle is on, the names stay as they are.
  if (p1->toggle->isOn) {
    playerNames[0]->SetText(L("raPlayer") + "1");
    for (int j = 1; j < 4; ++j) playerNames[j]->SetText(L("raCom") + std::to_string(j));
  } else if (p4->toggle->isOn) {
    for (int j = 0; j < 4; ++j) playerNames[j]->SetText(L("raPlayer") + std::to_string(j + 1));
  }
}

void RouletteSerial::ShowRadio(Widget* toggle) {
  // A toggle without a "radio" child is passed over.
  if (auto* radio = toggle->Child("radio")) radio->SetSprite(toggle->toggle->isOn ? radioOn : radioOff);
}

// Turning one choice on turns the other off. Turning off the only chosen one puts it back on, so
// tapping the active choice changes nothing. Both radio pictures are redrawn afterwards, since
// either toggle may have changed.
void RouletteSerial::PlayerCountChanged(Widget* changed, bool on) {
  Widget* other = changed == p1 ? p4 : p1;
  if (on) {
    other->toggle->isOn = false;
    other->Touch();
  } else if (!other->toggle->isOn) {
    changed->toggle->isOn = true;  // one of the two is always chosen
    changed->Touch();
  }
  ShowRadio(p1);
  ShowRadio(p4);
}

int RouletteSerial::WheelAngle() const {
  // Rounding comes before the remainder, so 359.6 becomes 360 and then 0. A negative remainder is
  // lifted by 360: -90 reads as 270.
  long a = std::lround(rouletteImage->rotation) % 360;
  return static_cast<int>(a < 0 ? a + 360 : a);
}

void RouletteSerial::Turn(float degrees) {
  // fmod keeps the sign of its first argument, so a turn back past zero needs the added 360.
  float r = std::fmod(rouletteImage->rotation + degrees, 360.0f);
  rouletteImage->rotation = r < 0 ? r + 360.0f : r;
  rouletteImage->Touch();
}

void RouletteSerial::SpinButton() {
  if (!spinAllowed) return;
  StartStep(Spin(), "Spin");
  if (ui::SoundOn(Store())) {
    Source().clip = rollSound;
    Source().Play();
  }
}

Step RouletteSerial::Spin() {
  spinAllowed = false;
  // While the single-player demo is pending the spin has a fixed length: 200 turns of 45 degrees
  // are 25 full circles, which bring the wheel back to its starting angle.
  const int R = Store().GetInt(keys::singleDemo1, keys::demoPending) == keys::demoPending ? 200 : Rand().Range(200, 250);
  randValue = R;
  timeInterval = 0.002 * DeltaTime();
  // Slow-down points at 20, 50, 70, 80 and 90 per cent of the spin. For R = 200 they are 40, 100,
  // 140, 160 and 180. The tests in the loop run in rising order and the last true one wins, so
  // turn 150 passes three of them and waits 0.1 of a frame.
  const int t2 = RoundHalfEven(2 * R, 10), t5 = RoundHalfEven(5 * R, 10),
            t7 = RoundHalfEven(7 * R, 10), t8 = RoundHalfEven(8 * R, 10),
            t9 = RoundHalfEven(9 * R, 10);
  for (int i = 0; i < R; ++i) {
    Turn(45);
    // Read again on each turn, because the frame time changes while the step is suspended.
    const double d = DeltaTime();
    if (i > t2) timeInterval = 0.01 * d;
    if (i > t5) timeInterval = 0.05 * d;
    if (i > t7) timeInterval = 0.1 * d;
    if (i > t8) timeInterval = 0.5 * d;
    if (i > t9) timeInterval = d;
    // A wait shorter than a frame lasts until the next frame; a frame of no time still waits one.
    if (timeInterval <= 0)
      co_await NextFrame();
    else
      co_await Wait(timeInterval);
  }

  // The wheel rests on a numbered section, never between two.
  if (WheelAngle() % 90 != 0) Turn(45);
  // Seat 0 reads the resting angle and each further seat reads 90 degrees on. From angle 0, 201
  // turns end at 45 and are nudged to 90, so the seats read 90, 180, 270 and 0, and draw 2, 3, 4
  // and 1.
  finalAngles[0] = WheelAngle();
  for (int j = 1; j < 4; ++j) finalAngles[j] = (finalAngles[j - 1] + 90) % 360;

  const int step = static_cast<int>(totalAngle);
  for (int j = 0; j < 4; ++j) {
    // The remainder keeps the index inside the four serials even when more sections make the step
    // smaller.
    final_serials[j] = serials[(finalAngles[j] / step) % 4];
    playerSerials[j]->SetText(std::to_string(final_serials[j]));
    log::Info("_{}", final_serials[j]);
  }

  // No wait lies between showing the button and the sort below, so GoBtn finds ranks already in
  // order.
  startButton->SetActive(true);
  if (ui::BothTutorialsPending(Store())) ui::StartDemoHand(*this, handDemo2, "handDemo2");

  // The labels were written first because sorting loses the link between position and seat in
  // final_serials; after it only ranks knows which seat drew which number.
  bubbleSort(final_serials);
  log::Info("After sort.");
  for (int n : final_serials) log::Info("_{}", n);

  if (ui::SoundOn(Store()) && Source().IsPlaying()) Source().Stop();
}

// Sorts ascending and repeats each swap on ranks, which must hold 0, 1, 2, 3 on entry. Draws of 2,
// 3, 4, 1 turn ranks into 3, 0, 1, 2: seat 3 drew the 1 and comes first.
void RouletteSerial::bubbleSort(std::array<int, 4>& str) {
  for (size_t i = 0; i < str.size(); ++i)
    for (size_t j = i + 1; j < str.size(); ++j)
      if (str[j] < str[i]) {
        std::swap(str[i], str[j]);
        std::swap(ranks[i], ranks[j]);
      }
}

void RouletteSerial::GoBtn() {
  auto& next = HandoffOf(engine()).next;
  if (p1->toggle->isOn)
    next.comefrom = 0;
  else if (p4->toggle->isOn)
    next.comefrom = 1;
  // The order goes into the hand-off and the store alike; the result screen reads the stored seats
  // when the hand-off holds no last result.
  next.serial = ranks;
  for (int k = 0; k < 4; ++k) Store().SetInt(keys::serial[k], ranks[k]);
  Store().SetInt(keys::selected_value, next.finalValue);
  Store().SetInt(keys::selected_mode2, next.game_mode);
  LoadScene("LevelLoading");
}

void RouletteSerial::GoToMenu() { LoadScene("Menu"); }

void RouletteSerial::ShowInfo() { ShowMessage(toast.startTime, L("smsToast")); }

void RouletteSerial::ShowMessage(double t, const std::string& txt) { toast.Show(txt, Font(), t); }

QV_REGISTER_CONTROLLER(RouletteSerial);

}  // namespace qv
