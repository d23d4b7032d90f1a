// What sets the two offline matches apart; everything else is in OfflineMatchBase.
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/random.h"
#include "game/offline_match.h"
#include "settings/keys.h"
#include "ui/text.h"
#include "settings/wallet.h"

namespace qv {

using ui::L;

// ---- one person (seat 0) against three computer players

void OfflineSingleGamePlay::Describe(Binder& b) {
  OfflineMatchBase::Describe(b);
  b.Bind("coinLeft", coinLeft, Need::Text);
}

void OfflineSingleGamePlay::Awake() {
  OfflineMatchBase::Awake();
  // Read once as the scene wakes; nothing else in this class refreshes the text.
  coinLeft->SetText("= " + std::to_string(Wallet::Of(engine()).Balance()));
}

std::string_view OfflineSingleGamePlay::DemoKey() const { return keys::singleDemo1; }
std::string_view OfflineSingleGamePlay::ComesFrom() const { return keys::comes_fromSinglePlay; }
int OfflineSingleGamePlay::DefaultMode() const { return keys::selected_mode2DefaultSinglePlay; }
int OfflineSingleGamePlay::DefaultValue() const { return keys::selected_valueDefaultSinglePlay; }
int OfflineSingleGamePlay::DefaultSerial(int) const { return keys::serialDefaultSinglePlay; }

// Seat 0 is numbered 1, while the computers carry their seat number: seat 2 gets "raCom" and 2.
// ShowTurnTimeUp() in the base builds a computer's name the same way, so change both together.
std::string OfflineSingleGamePlay::SeatName(int seat) const {
  return seat == 0 ? L("raPlayer") + "1" : L("raCom") + std::to_string(seat);
}

std::shared_ptr<const match::SeatDriver> OfflineSingleGamePlay::DriverOf(int seat) const {
  // Built once and shared by every later call, since TellWhoseTurn() asks for a driver again on
  // each use.
  static const auto person = std::make_shared<const match::PersonHere>();
  static const auto computer = std::make_shared<const match::ComputerPlayer>();
  if (seat == 0) return person;
  return computer;
}

void OfflineSingleGamePlay::ClickHereCondition() {
  if (flow.Over()) return;
  log::Info("Turn order: {} {} {} {}", state.serial[0], state.serial[1], state.serial[2], state.serial[3]);
  // When DeckTapped() returns false, the player gets a toast naming the seat being waited for, if
  // that seat does not take taps.
  if (!flow.DeckTapped()) TellWhoseTurn();
}

void OfflineSingleGamePlay::PickHand() {
  auto draw = [this] { return Rand().Range(5, 15); };
  // It still advances the generator, so dropping it would shift every later draw.
  draw();  // the first draw is not used
  Widget* hand = nullptr;
  if (draw() <= 7) {
    hand = cardPickHand[0];
  } else {
    // The second test of each pair draws only if the first passed, so the number of draws varies.
    // After the unused one, 9, 8, 9 picks the second hand; 9, 6, 11, 12 skips a draw after the 6
    // and picks the third.
    const int a = draw();
    if (a >= 8 && draw() <= 9) {
      hand = cardPickHand[1];
    } else {
      const int c = draw();
      hand = c >= 10 && draw() <= 12 ? cardPickHand[2] : cardPickHand[3];
    }
  }
  Hand(hand);
}

// ---- four people passing the device round

std::string_view OfflineGamePlay::DemoKey() const { return keys::fourDemo1; }
std::string_view OfflineGamePlay::ComesFrom() const { return keys::comes_fromPassAndPlay; }
int OfflineGamePlay::DefaultMode() const { return keys::selected_mode2DefaultPassAndPlay; }
int OfflineGamePlay::DefaultValue() const { return keys::selected_valueDefaultPassAndPlay; }
// No range check here: turnPosition must be 0 to 3, as the loop in Awake() passes it.
int OfflineGamePlay::DefaultSerial(int turnPosition) const {
  return keys::serialDefaultPassAndPlay[static_cast<size_t>(turnPosition)];
}

std::string OfflineGamePlay::SeatName(int seat) const { return L("raPlayer") + std::to_string(seat + 1); }

std::shared_ptr<const match::SeatDriver> OfflineGamePlay::DriverOf(int) const {
  static const auto passing = std::make_shared<const match::PersonPassing>();
  return passing;
}

void OfflineGamePlay::PickHand() {
  // Points at the lowest card that can still be tapped; with none left (-1) no hand is shown.
  const int card = FirstFreeCard();
  if (card >= 0) Hand(cardPickHand[static_cast<size_t>(card)]);
}

QV_REGISTER_CONTROLLER(OfflineSingleGamePlay);
QV_REGISTER_CONTROLLER(OfflineGamePlay);

}  // namespace qv
