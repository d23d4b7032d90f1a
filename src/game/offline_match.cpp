/*
 * Sets up an offline match and serves as the screen of its MatchFlow. Awake() settles the goal,
 * turn order and seat drivers and passes them to flow.Configure() along with this object; Update()
 * then gives the flow each frame, and the Show, Hide and card methods put its progress into
 * widgets, toasts and sounds. Taps arrive through the operations bound in Describe(). Names,
 * drivers, store keys and defaults come from the derived matches. MatchOver() stops the running
 * steps, records the scores and loads the result scene.
 */
#include "game/offline_match.h"

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/log.h"
#include "services/handoff/match_handoff.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "ui/text.h"

namespace qv {

namespace {

using ui::L;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Binding and creation

void OfflineMatchBase::Describe(Binder& b) {
  BindTable(b);
  b.BindSprites("pImg", pImg);
  b.Bind("clickHere", clickHere, Need::Text);
  b.Bind("startGameText", startGameText, Need::Text);
  b.Bind("startButtonHand", startButtonHand);
  b.Bind("centerBoardHand", centerBoardHand);
  // The scene counts from 1 and the array from 0: "cardPickHand1" goes to cardPickHand[0].
  for (int i = 0; i < 4; ++i) b.Bind(fmt::format("cardPickHand{}", i + 1), cardPickHand[U(i)]);
  b.Bind("identifyHand1", identifyHand1);
  b.Bind("identifyHand2", identifyHand2);

  b.Bind("startGameSound", startGameSound);
  b.Bind("playerTurn", playerTurn);
  b.Bind("businessmanMusic", businessmanMusic);
  b.Bind("copMusic", copMusic);
  b.Bind("catchTheTheifNowMusic", catchTheTheifNowMusic);
  b.Bind("correctAnsS", correctAnsS);
  b.Bind("wrongAnsS", wrongAnsS);
  b.Bind("missedChance", missedChance);
  b.Bind("popMsg", popMsg);

  b.Op("StartGameButton", [this] { StartGameButton(); });
  b.Op("ClickHereCondition", [this] { ClickHereCondition(); });
  // n is captured by value, so each operation keeps its own card number, 1 to 4.
  for (int n = 1; n <= 4; ++n) b.Op(fmt::format("clickCard{}", n), [this, n] { clickCard(n); });
  b.Op("Culprit1ImgClicked", [this] { Culprit1ImgClicked(); });
  b.Op("Culprit2ImgClicked", [this] { Culprit2ImgClicked(); });
  b.Op("ExitFromGame", [this] { ExitFromGame(); });
  b.Op("exitYes", [this] { exitYes(); });
  b.Op("exitNo", [this] { exitNo(); });
}

void OfflineMatchBase::Awake() {
  // The language has to be settled before the L() lookups below, because colon and the seat names
  // are looked up once and reused for the whole match.
  ApplyStoredLanguage(Store());
  ApplyLanguage();
  toast.Attach(*this, MessagePanel, warnMessage, ui::Toast::Overlap::FirstEnds);
  TakeCardComponents(ClassName());

  colon = L("ofpgcolon");
  // What this run's setup screens handed over; the stored copy when the match is opened
  // without them.
  const auto& next = HandoffOf(engine()).next;
  // A game_mode of 0 means nothing was handed over. Mode and value are chosen by the same test, so
  // a handed-over mode is not paired with a stored value.
  mode2 = next.game_mode != 0 ? next.game_mode : Store().GetInt(keys::selected_mode2, DefaultMode());
  finalValue = next.game_mode != 0 ? next.finalValue : Store().GetInt(keys::selected_value, DefaultValue());
  // With neither key stored, both reads give the defaults. That pair skips the bounds check, so a
  // first run logs no error.
  const bool absent = mode2 == DefaultMode() && finalValue == DefaultValue();
  if (!absent && !rules::GoalInBounds(mode2, finalValue)) {
    // Only the goal screen writes these keys; anything it would refuse is damage, and a
    // goal outside its bounds can make a match that never ends or a clock that overflows.
    log::Error("{}: stored goal mode {} value {} is not one the goal screen accepts; playing the default goal {} {}",
               ClassName(), mode2, finalValue, DefaultMode(), DefaultValue());
    // Both are replaced together, as a value only makes sense with its own mode.
    mode2 = DefaultMode();
    finalValue = DefaultValue();
  }
  match::MatchFlow::Setup setup;
  setup.goal = {mode2, finalValue};
  for (int k = 0; k < 4; ++k) {
    // serial maps a turn position to a seat. The handed-over order is used whole; otherwise each
    // position has its own key, and a stored 5 at position 2 becomes DefaultSerial(2).
    int seat = next.serial ? (*next.serial)[U(k)] : Store().GetInt(keys::serial[U(k)], DefaultSerial(k));
    if (seat < 0 || seat > 3) {
      // A damaged key must not index past the four seats.
      log::Error("{}: {} holds {}, not a seat 0-3; using {}", ClassName(), keys::serial[U(k)], seat, DefaultSerial(k));
      seat = DefaultSerial(k);
    }
    setup.serial[U(k)] = seat;
  }
  // Drivers are listed by seat, not by turn position.
  for (int seat = 0; seat < 4; ++seat) setup.seats[U(seat)] = DriverOf(seat);
  setup.tutorial = DemoPending();
  setup.tutorialDeal = TutorialDeal();
  flow.Configure(std::move(setup), scene().Steps(), this, Rand());

  startGameText->SetText(L("ofpgpSG") + "\n" + "<b><color=yellow><size=45>" + L("ofpgpN") + "</size></color></b>");
  _exit->SetText(L("ofpgExit"));
  _exitTitle->SetText(L("ofpgquittitle"));
  _exitYes->SetText(L("ofpgyes"));
  _exitNo->SetText(L("ofpgno"));

  for (int i = 0; i < 4; ++i) {
    // Cached for the toasts, the suspect window and the score lines, which all index pName by
    // seat.
    pName[U(i)] = SeatName(i);
    playerName[U(i)]->SetText(pName[U(i)]);
    playerScore[U(i)]->SetText(pName[U(i)] + colon + "0");
  }
}

void OfflineMatchBase::Start() {
  if (DemoPending()) {
    Hand(startButtonHand);
    Toast(L("ofpgToast1") + "\n" + L("ofpgToast2"), 3);
  }
}

void OfflineMatchBase::Update() { flow.Frame(); }

// ---------------------------------------------------------------------------------------------
// Helpers

const std::string& OfflineMatchBase::Font() const { return myfonts[U(StoredFontIndex(Store()))]; }

void OfflineMatchBase::ApplyLanguage() { ui::ApplyFont(scene().Root(), Font()); }

void OfflineMatchBase::Play(const AudioClip& clip) {
  if (clip.Valid()) ui::PlayOnce(*this, clip);
}

// A missing key reads as pending, so the guided match runs until TutorialDone() stores demoDone.
bool OfflineMatchBase::DemoPending() const { return Store().GetInt(DemoKey(), keys::demoPending) == keys::demoPending; }

void OfflineMatchBase::TellWhoseTurn() {
  const int seat = flow.CurrentSeat();
  // Silent when no seat is on turn, the match is over, or the seat's driver takes taps. The test
  // for a negative seat must stay first, because DriverOf() and pName need a real seat.
  if (seat < 0 || flow.Over() || DriverOf(seat)->TakesTaps()) return;
  std::string msg = L("ofpgnyt");
  const std::string_view slot = "{name}";
  // Only the first {name} is filled in; a translation without it is shown as it stands.
  if (auto at = msg.find(slot); at != std::string::npos) msg.replace(at, slot.size(), pName[U(seat)]);
  Toast(msg, 2);
}

// A card counts as free while its button is interactable; -1 means none is.
int OfflineMatchBase::FirstFreeCard() const {
  for (int i = 0; i < 4; ++i)
    if (clickcard[U(i)]->Interactable()) return i;
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Start, shuffle and turns

void OfflineMatchBase::ShowStarted(const match::Goal& goal, int level) {
  startGamePanel->SetActive(false);
  Play(startGameSound);
  std::string key;
  switch (goal.mode) {
    // The time goal writes no text here, as ShowClock() fills the same label. A mode outside these
    // three shows no toast.
    case keys::goalTime:
      key = "ofpgToast3";
      break;
    case keys::goalScore:
      sandTimerText->SetText(L("ofpgpTS") + colon + std::to_string(goal.value));
      key = "ofpgToast4";
      break;
    case keys::goalLevels:
      sandTimerText->SetText(L("ofpgpLvl") + colon + std::to_string(level));
      key = "ofpgToast5";
      break;
    default:
      break;
  }
  if (!key.empty()) Toast(L(key), 3);
}

void OfflineMatchBase::ShowClock(int min, int secs) {
  // No zero padding: 2 minutes 5 seconds is written as 2, colon, 5.
  sandTimerText->SetText(std::to_string(min) + colon + std::to_string(secs));
}

void OfflineMatchBase::ShowClockFill(float fill) { sandTimerImage->SetFill(fill); }

void OfflineMatchBase::ShowShuffle(bool on) {
  if (on) ApplyLanguage();
  Shuffle(on);
}

void OfflineMatchBase::ShowYourTurn() { Toast(L("ofpgpIYT"), 3); }

void OfflineMatchBase::ShowDeckHand() {
  // A person playing the Police gets the repeating pointer; in other cases the hand is set once.
  if (flow.phase() == match::MatchFlow::Phase::PoliceTurn && flow.PersonMayAct()) {
    StartStep(PointAtTheDeckForThePolice(), "police hand");
    return;
  }
  Hand(centerBoardHand);
}

// The guided match's Police has one thing to tap, the deck, and keeps being shown it until
// they do: "Find the Thief" alone sends a new player to the suspects' cards.
Step OfflineMatchBase::PointAtTheDeckForThePolice() {
  // Sampled once and used as a wait of about one frame. The hand then shows for about two seconds
  // and rests for one, until the phase changes.
  const double t = DeltaTime();
  auto waiting = [this] { return flow.phase() == match::MatchFlow::Phase::PoliceTurn; };
  while (waiting()) {
    co_await Wait(t);
    // The phase can change during the wait; without this second look the hand would appear after
    // the Police's turn was over.
    if (!waiting()) break;
    centerBoardHand->SetActive(true);
    co_await Wait(t + 2);
    centerBoardHand->SetActive(false);
    co_await Wait(1);
  }
  centerBoardHand->SetActive(false);
}

void OfflineMatchBase::ShowTurn(int seat, bool police, bool thief) {
  // The thief flag matters only for the Police, choosing between their two texts; every other seat
  // gets "ofpgpch".
  const std::string_view key = !police ? "ofpgpch" : thief ? "ofpgpchtftt" : "ofpgpchtftr";
  clickHere->SetText("<color=orange><size=20>" + pName[U(seat)] + "</size></color>\n " + L(key));
  Play(playerTurn);
}

void OfflineMatchBase::HideTurnLights() { TurnLightsOff(); }

void OfflineMatchBase::ShowTurnLight(int seat, bool on) { playerTurns[U(seat)]->SetActive(on); }

void OfflineMatchBase::ShowTurnTimer(int seat, int tick, float fill) {
  TurnTimer(seat, tick, fill);
  // The font is applied on the first tick only, which spares a walk over the whole scene on each
  // later one.
  if (tick == 1) ApplyLanguage();
}

void OfflineMatchBase::ShowTurnTimeWarning(int /*seat*/, bool person) {
  // Only a person is told, but the deck and the card panel are closed for a computer too, so no
  // late tap can land on them.
  if (person) Toast(L("ofpgama"), 2.5);
  centerClickButton->SetActive(false);
  viewCardSelectOption->SetActive(false);
}

void OfflineMatchBase::ShowTurnTimeUp(int seat, bool computer, bool police) {
  Widget* count = TimerCount(seat);
  if (computer) {
    // A computer playing the Police gets a toast but leaves the counter's text alone; other
    // computers show dots, and a person sees the time-up text.
    if (police) {
      Toast(L("ofpgips"), 2.5);
    } else {
      count->SetText("...");
      Toast(L("raCom") + std::to_string(seat) + " " + L("ofpghpac"), 2.5);
    }
  } else {
    count->SetText(L("ofpgtu"));
  }
  playerTurns[U(seat)]->SetActive(false);
}

// The Table:: prefix is needed here and in TakeCard(): without it the method would call itself.
void OfflineMatchBase::HideTurnTimer(int seat) { Table::HideTurnTimer(seat); }

// ---------------------------------------------------------------------------------------------
// Picks and reveals

void OfflineMatchBase::OpenCardPanel(bool tutorial) {
  // The deck's hand has done its job; over the panel it would point at a card of its own.
  centerBoardHand->SetActive(false);
  // Each derived match picks the card to point at: one by random draws, the other the first free
  // card.
  if (tutorial) PickHand();
  viewCardSelectOption->SetActive(true);
  pickaCard->SetText(L("ofpgpict"));
  pickaCard->SetFont(Font());
}

void OfflineMatchBase::CloseCardPanel() { viewCardSelectOption->SetActive(false); }
void OfflineMatchBase::HideDeck() { centerClickButton->SetActive(false); }
void OfflineMatchBase::ShowDeck() { centerClickButton->SetActive(true); }

void OfflineMatchBase::TakeCard(int card) { Table::TakeCard(card); }

void OfflineMatchBase::ShowTravel(int seat, bool on) {
  if (on) ApplyLanguage();
  Travel(seat, on);
}

void OfflineMatchBase::RevealCard(int s, std::string_view role, bool faceUp) {
  // May be null; face() then gives an empty name instead of reading through it.
  const CardModel* m = cardModel[U(s)];
  auto face = [&](int i) { return m ? m->Face(i) : std::string(); };
  // The Master and the Police are shown face up whatever faceUp says, as neither role is secret
  // here. The Master also gets the emoji bubble and the hundred.
  if (role == rules::kMaster) {
    ShowCard(s, face(3));
    Play(businessmanMusic);
    StartStep(popUpEmojiMessage(s, 3), "popUpEmojiMessage");
    ShowHundred(*this, s);
  } else if (role == rules::kPolice) {
    ShowCard(s, face(2));
    Play(copMusic);
  } else {
    const int f = rules::FaceIndex(role);
    // The condition groups as (faceUp || !m), so cardWho is read only when there is a model. A
    // hidden role shows cardWho until it is revealed with faceUp set.
    ShowCard(s, faceUp || !m ? face(f) : m->cardWho);
  }
}

// ---------------------------------------------------------------------------------------------
// The Police's guess, judging and points

void OfflineMatchBase::ShowSuspectWindow(int p, bool computer, bool ownsDevice, bool thief,
                                         const std::array<int, 2>& seats) {
  findCulpritWindow->SetActive(true);
  centerBoardHand->SetActive(false);  // it is drawn above the window
  ApplyLanguage();
  // All lights go off first, so that only the guessing seat's is lit below.
  for (auto* w : playerTurns) w->SetActive(false);
  Play(catchTheTheifNowMusic);
  playerTurns[U(p)]->SetActive(true);

  std::string_view key;
  // A computer's guess hides both catch buttons, leaving nothing to tap. For a person they are
  // switched on only if ownsDevice is set; otherwise they stay as they were.
  if (computer) {
    catch1Btn->SetActive(false);
    catch2Btn->SetActive(false);
    key = thief ? "ofpgiitt" : "ofpgiitr";
  } else {
    if (ownsDevice) {
      catch1Btn->SetActive(true);
      catch2Btn->SetActive(true);
    }
    key = thief ? "ofpgftt" : "ofpgftr";
  }
  findCulpritTitle->SetText("<color=yellow><size=25>" + pName[U(p)] + "</size></color>\n " + L(key));
  culprit1Indx->SetText(L("ofpgcatch"));
  culprit2Indx->SetText(L("ofpgcatch"));
  // seats[0] belongs to the first box and seats[1] to the second, the same numbering as
  // ShowSuspectHand().
  culprit1Name->SetText(pName[U(seats[0])]);
  culprit2Name->SetText(pName[U(seats[1])]);
  for (size_t b = 0; b < 2; ++b) {
    const size_t seat = U(seats[b]);
    // A seat with no picture in pImg leaves the button's sprite unchanged.
    if (seat < pImg.size()) findCulpritButton[b]->SetOverrideSprite(pImg[seat]);
  }
}

void OfflineMatchBase::ShowGuessTimer(int tick) { policeTimerText->SetText(std::to_string(tick)); }
void OfflineMatchBase::ShowGuessTimeUp() { policeTimerText->SetText("..."); }

// Box 1 gets the first hand; any other number gets the second.
void OfflineMatchBase::ShowSuspectHand(int box) { Hand(box == 1 ? identifyHand1 : identifyHand2); }

void OfflineMatchBase::TurnCardsDown() {
  // The back is passed for both pictures, so no face shows during the turn. Slots without a
  // flipper or a model are skipped.
  for (size_t i = 0; i < 4; ++i)
    if (flipper[i] && cardModel[i]) flipper[i]->FlipCard2(cardModel[i]->cardBack, cardModel[i]->cardBack);
}

void OfflineMatchBase::HideSuspectWindow() { findCulpritWindow->SetActive(false); }

void OfflineMatchBase::ShowResult(const rules::Judgement& j, int thief, int robber) {
  const bool bangla = Store().GetInt(keys::langsys, keys::langsysDefault) == keys::langsysBangla;
  const rules::Media media = rules::MediaFor(j.outcome, bangla);
  // Wrong and Missed have their own sounds; any other outcome plays correctAnsS.
  const AudioClip& ans = j.outcome == rules::Outcome::Wrong    ? wrongAnsS
                         : j.outcome == rules::Outcome::Missed ? missedChance
                                                               : correctAnsS;
  showResultDialog->SetActive(true);
  ApplyLanguage();
  resultText->SetSprite(media.result);
  theifShow->SetText(pName[U(thief)] + colon + " " + L("htpText85"));
  theifIndxShow->SetText(playerIndexes[U(thief)]);
  robberShow->SetText(pName[U(robber)] + colon + " " + L("htpText84"));
  robberIndxShow->SetText(playerIndexes[U(robber)]);
  Play(ans);
  resultImg->SetSprite(media.face);
}

void OfflineMatchBase::ShowScores(const rules::RuleState& st) {
  for (size_t k = 0; k < 4; ++k) {
    // Scores are kept by turn position but labels by seat. With serial {2, 0, 3, 1}, scoresheet[0]
    // is written on seat 2's label.
    const int seat = st.serial[k];
    playerScore[U(seat)]->SetText(pName[U(seat)] + colon + std::to_string(st.scoresheet[k]));
  }
}

void OfflineMatchBase::ShowLevelClosed() { EmptyTable(); }

// The same "Level: N" as the start shows, not a second form.
void OfflineMatchBase::ShowLevelGoal(int level) { sandTimerText->SetText(L("ofpgpLvl") + colon + std::to_string(level)); }

void OfflineMatchBase::TutorialDone() { Store().SetInt(DemoKey(), keys::demoDone); }

// ---------------------------------------------------------------------------------------------
// The end of the match

void OfflineMatchBase::ShowTimeUp() { sandTimerText->SetText(L("ofpgpgo")); }

void OfflineMatchBase::MatchOver(const std::string& reason, const rules::RuleState& st) {
  // Stopped before anything is stored or loaded, so no waiting step goes on changing widgets. The
  // flippers run steps of their own and have to be stopped one by one.
  StopAllSteps();
  for (auto* f : flipper)
    if (f) f->StopAllSteps();
  log::Info("Result Called: {}", reason);
  // The result goes out twice: in the handoff for this run, and in the store below.
  HandoffOf(engine()).last = MatchResult{std::string(ComesFrom()), st.serial, st.scoresheet};
  Store().SetString(keys::comes_from, ComesFrom());
  for (size_t k = 0; k < 4; ++k) {
    // These are the keys Awake() reads when no order is handed over, so such a match starts with
    // this one's turn order.
    Store().SetInt(keys::serial[k], st.serial[k]);
    Store().SetInt(keys::score[k], st.scoresheet[k]);
  }
  LoadScene("ResultActivity");
}

// ---------------------------------------------------------------------------------------------
// Small timed steps and the quit dialog

Step OfflineMatchBase::popUpEmojiMessage(int pindex, int img_index) {
  // This is a plain function, not a coroutine: the sound plays at the call, before the returned
  // step runs.
  Play(popMsg);
  return EmojiBubble(*this, pindex, img_index);
}

void OfflineMatchBase::ExitFromGame() {
  // Only the panel is shown; the flow is not paused, so turn timers can run on behind it.
  exitGamePanel->SetActive(true);
  if (ReappliesLanguageOnQuit()) ApplyLanguage();
}

void OfflineMatchBase::exitYes() {
  // Leaving this way records no result: neither the handoff nor the score keys are written, unlike
  // in MatchOver().
  LoadScene("Menu");
  Source().Stop();
}

void OfflineMatchBase::exitNo() { exitGamePanel->SetActive(false); }

}  // namespace qv
