// What sets the two offline matches apart; everything else is in OfflineMatchBase.
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/random.h"
#include "game/offline_match.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "settings/wallet.h"

namespace qv {

namespace {
std::string L(std::string_view key) { return LocalisationSystem::GetLocalisedValue(key); }
}  // namespace

// ---- one person (seat 0) against three computer players

void OfflineSingleGamePlay::Describe(Binder& b) {
  OfflineMatchBase::Describe(b);
  b.Bind("coinLeft", coinLeft, Need::Text);
}

void OfflineSingleGamePlay::Awake() {
  OfflineMatchBase::Awake();
  coinLeft->SetText("= " + std::to_string(Wallet::Of(engine()).Balance()));
}

std::string_view OfflineSingleGamePlay::DemoKey() const { return keys::singleDemo1; }
std::string_view OfflineSingleGamePlay::ComesFrom() const { return keys::comes_fromSinglePlay; }
int OfflineSingleGamePlay::DefaultMode() const { return keys::selected_mode2DefaultSinglePlay; }
int OfflineSingleGamePlay::DefaultValue() const { return keys::selected_valueDefaultSinglePlay; }
int OfflineSingleGamePlay::DefaultSerial(int) const { return keys::serialDefaultSinglePlay; }

std::string OfflineSingleGamePlay::SeatName(int seat) const {
  return seat == 0 ? L("raPlayer") + "1" : L("raCom") + std::to_string(seat);
}

void OfflineSingleGamePlay::OnFirstPicker(bool atStart) {
  if (state.serial[0] != 0) return;
  playerPart = 0;
  if (atStart) Toast(L("ofpgpIYT"), 3);
}

void OfflineSingleGamePlay::OnTurnHandedTo(int seat, bool) {
  if (seat != 0) return;
  playerPart = 0;
  Toast(L("ofpgpIYT"), 3);
}

void OfflineSingleGamePlay::PrepareHumanGuess() {
  catch1Btn->SetActive(true);
  catch2Btn->SetActive(true);
}

void OfflineSingleGamePlay::ClickHereCondition() {
  if (!Playing()) return;
  log::Info("Turn order: {} {} {} {}", state.serial[0], state.serial[1], state.serial[2], state.serial[3]);
  if (playerPart != 0 || !DeckAnswers()) return;
  // Hidden until the pick has been resolved, so a second tap cannot start a second pick.
  centerClickButton->SetActive(false);
  if (turnCount < 4) {
    if (DemoPending()) {
      auto draw = [this] { return Rand().Range(5, 15); };
      draw();  // the first draw is not used
      Widget* hand = nullptr;
      if (draw() <= 7) {
        hand = cardPickHand[0];
      } else {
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
    OpenCardPanel();
  } else if (turnCount == 4) {
    ChangeTurnDeleteCountValue(0, 0, 1);
  }
  playerPart = 1;
}

// ---- four people passing the device round

std::string_view OfflineGamePlay::DemoKey() const { return keys::fourDemo1; }
std::string_view OfflineGamePlay::ComesFrom() const { return keys::comes_fromPassAndPlay; }
int OfflineGamePlay::DefaultMode() const { return keys::selected_mode2DefaultPassAndPlay; }
int OfflineGamePlay::DefaultValue() const { return keys::selected_valueDefaultPassAndPlay; }
int OfflineGamePlay::DefaultSerial(int turnPosition) const {
  return keys::serialDefaultPassAndPlay[static_cast<size_t>(turnPosition)];
}

std::string OfflineGamePlay::SeatName(int seat) const { return L("raPlayer") + std::to_string(seat + 1); }

void OfflineGamePlay::OnTurnHandedTo(int, bool police) {
  // The Police's turn shows the deck hand in the shared flow.
  if (!police && DemoPending()) Hand(centerBoardHand);
}

void OfflineGamePlay::ClickHereCondition() {
  if (!Playing()) return;
  // Nothing to pick during the shuffle, a reveal or the suspect window.
  if (!DeckAnswers()) return;
  centerClickButton->SetActive(false);
  if (turnCount <= 3) {
    if (DemoPending()) {
      const int card = FirstFreeCard();
      if (card >= 0) Hand(cardPickHand[static_cast<size_t>(card)]);
    }
    OpenCardPanel();
  } else {
    ChangeTurnDeleteCountValue(0, 0, 1);
  }
}

QV_REGISTER_CONTROLLER(OfflineSingleGamePlay);
QV_REGISTER_CONTROLLER(OfflineGamePlay);

}  // namespace qv
