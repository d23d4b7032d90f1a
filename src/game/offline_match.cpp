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

size_t U(int i) { return static_cast<size_t>(i); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Binding and creation

void OfflineMatchBase::Describe(Binder& b) {
  b.Bind("playerName", playerName, Need::Text);
  b.Bind("playerScore", playerScore, Need::Text);
  b.Bind("playerTurns", playerTurns);
  b.Bind("turnTimePlayer", turnTimePlayer, Need::Image);
  b.Bind("cardImgeHolder", cardImgeHolder, Need::Image);
  b.Bind("centerAnim", centerAnim);
  b.Bind("MessagePop", MessagePop);
  b.Bind("emojPop", emojPop, Need::Image);
  b.BindSprites("pImg", pImg);

  b.Bind("centerCards", centerCards);
  b.Bind("clickcard", clickcard, Need::Button);
  b.Bind("centerClickButton", centerClickButton, Need::Button);
  b.Bind("viewCardSelectOption", viewCardSelectOption);
  b.Bind("pickaCard", pickaCard, Need::Text);
  b.Bind("cardShuffAnim", cardShuffAnim);
  b.Bind("clickHere", clickHere, Need::Text);
  b.Bind("sandTimerText", sandTimerText, Need::Text);
  b.Bind("sandTimerImage", sandTimerImage, Need::Image);
  b.Bind("startGamePanel", startGamePanel);
  b.Bind("startGameText", startGameText, Need::Text);
  b.Bind("MessagePanel", MessagePanel);
  b.Bind("warnMessage", warnMessage, Need::Text);
  b.Bind("findCulpritWindow", findCulpritWindow);
  b.Bind("findCulpritTitle", findCulpritTitle, Need::Text);
  b.Bind("culprit1Name", culprit1Name, Need::Text);
  b.Bind("culprit2Name", culprit2Name, Need::Text);
  b.Bind("culprit1Indx", culprit1Indx, Need::Text);
  b.Bind("culprit2Indx", culprit2Indx, Need::Text);
  b.Bind("catch1Btn", catch1Btn);
  b.Bind("catch2Btn", catch2Btn);
  b.Bind("findCulpritButton", findCulpritButton, Need::Button);
  b.Bind("policeTimerText", policeTimerText, Need::Text);
  b.Bind("showResultDialog", showResultDialog);
  b.Bind("resultText", resultText, Need::Image);
  b.Bind("resultImg", resultImg, Need::Image);
  b.Bind("theifShow", theifShow, Need::Text);
  b.Bind("theifIndxShow", theifIndxShow, Need::Text);
  b.Bind("robberShow", robberShow, Need::Text);
  b.Bind("robberIndxShow", robberIndxShow, Need::Text);
  b.Bind("exitGamePanel", exitGamePanel);
  b.Bind("_exitTitle", _exitTitle, Need::Text);
  b.Bind("_exit", _exit, Need::Text);
  b.Bind("_exitYes", _exitYes, Need::Text);
  b.Bind("_exitNo", _exitNo, Need::Text);
  b.Bind("startButtonHand", startButtonHand);
  b.Bind("centerBoardHand", centerBoardHand);
  for (int i = 0; i < 4; ++i) b.Bind(fmt::format("cardPickHand{}", i + 1), cardPickHand[U(i)]);
  b.Bind("identifyHand1", identifyHand1);
  b.Bind("identifyHand2", identifyHand2);
  b.Bind("score_100", score_100);
  b.BindFonts("myfonts", myfonts);
  b.BindSprite("emptyCardImg", emptyCardImg);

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
  for (int n = 1; n <= 4; ++n) b.Op(fmt::format("clickCard{}", n), [this, n] { clickCard(n); });
  b.Op("Culprit1ImgClicked", [this] { Culprit1ImgClicked(); });
  b.Op("Culprit2ImgClicked", [this] { Culprit2ImgClicked(); });
  b.Op("ExitFromGame", [this] { ExitFromGame(); });
  b.Op("exitYes", [this] { exitYes(); });
  b.Op("exitNo", [this] { exitNo(); });
}

void OfflineMatchBase::Awake() {
  ApplyStoredLanguage(Store());
  ApplyLanguage();
  toast.Attach(*this, MessagePanel, warnMessage, ui::Toast::Overlap::FirstEnds);
  for (size_t i = 0; i < 4; ++i) {
    cardModel[i] = cardImgeHolder[i]->Get<CardModel>();
    flipper[i] = cardImgeHolder[i]->Get<CardFlipper>();
    if (!cardModel[i] || !flipper[i])
      log::Error("{}: seat card {} lacks its CardModel or CardFlipper; its picture is set without a flip", ClassName(), i);
  }

  colon = L("ofpgcolon");
  // What this run's setup screens handed over; the stored copy when the match is opened
  // without them.
  const auto& next = HandoffOf(engine()).next;
  mode2 = next.game_mode != 0 ? next.game_mode : Store().GetInt(keys::selected_mode2, DefaultMode());
  finalValue = next.game_mode != 0 ? next.finalValue : Store().GetInt(keys::selected_value, DefaultValue());
  const bool absent = mode2 == DefaultMode() && finalValue == DefaultValue();
  if (!absent && !rules::GoalInBounds(mode2, finalValue)) {
    // Only the goal screen writes these keys; anything it would refuse is damage, and a
    // goal outside its bounds can make a match that never ends or a clock that overflows.
    log::Error("{}: stored goal mode {} value {} is not one the goal screen accepts; playing the default goal {} {}",
               ClassName(), mode2, finalValue, DefaultMode(), DefaultValue());
    mode2 = DefaultMode();
    finalValue = DefaultValue();
  }
  match::MatchFlow::Setup setup;
  setup.goal = {mode2, finalValue};
  for (int k = 0; k < 4; ++k) {
    int seat = next.serial ? (*next.serial)[U(k)] : Store().GetInt(keys::serial[U(k)], DefaultSerial(k));
    if (seat < 0 || seat > 3) {
      // A damaged key must not index past the four seats.
      log::Error("{}: {} holds {}, not a seat 0-3; using {}", ClassName(), keys::serial[U(k)], seat, DefaultSerial(k));
      seat = DefaultSerial(k);
    }
    setup.serial[U(k)] = seat;
  }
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

bool OfflineMatchBase::DemoPending() const { return Store().GetInt(DemoKey(), keys::demoPending) == keys::demoPending; }

void OfflineMatchBase::TellWhoseTurn() {
  const int seat = flow.CurrentSeat();
  if (seat < 0 || flow.Over() || DriverOf(seat)->TakesTaps()) return;
  std::string msg = L("ofpgnyt");
  const std::string_view slot = "{name}";
  if (auto at = msg.find(slot); at != std::string::npos) msg.replace(at, slot.size(), pName[U(seat)]);
  Toast(msg, 2);
}

int OfflineMatchBase::FirstFreeCard() const {
  for (int i = 0; i < 4; ++i)
    if (clickcard[U(i)]->Interactable()) return i;
  return -1;
}

void OfflineMatchBase::ShowCard(int seat, const std::string& sprite) {
  auto* f = flipper[U(seat)];
  auto* m = cardModel[U(seat)];
  if (f && m)
    f->FlipCard2(m->cardBack, sprite);
  else
    cardImgeHolder[U(seat)]->SetSprite(sprite);
}

// ---------------------------------------------------------------------------------------------
// Start, shuffle and turns

void OfflineMatchBase::ShowStarted(const match::Goal& goal, int level) {
  startGamePanel->SetActive(false);
  Play(startGameSound);
  std::string key;
  switch (goal.mode) {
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
  sandTimerText->SetText(std::to_string(min) + colon + std::to_string(secs));
}

void OfflineMatchBase::ShowClockFill(float fill) { sandTimerImage->SetFill(fill); }

void OfflineMatchBase::ShowShuffle(bool on) {
  if (on) {
    ApplyLanguage();
    cardShuffAnim->SetActive(true);
    if (cardShuffAnim->animation) cardShuffAnim->animation->time = 0;
  }
  for (size_t i = 0; i < 4; ++i) {
    clickcard[i]->SetInteractable(!on);
    centerCards[i]->SetActive(!on);
  }
  if (!on) cardShuffAnim->SetActive(false);
}

void OfflineMatchBase::ShowYourTurn() { Toast(L("ofpgpIYT"), 3); }

void OfflineMatchBase::ShowDeckHand() { Hand(centerBoardHand); }

void OfflineMatchBase::ShowTurn(int seat, bool police, bool thief) {
  const std::string_view key = !police ? "ofpgpch" : thief ? "ofpgpchtftt" : "ofpgpchtftr";
  clickHere->SetText("<color=orange><size=20>" + pName[U(seat)] + "</size></color>\n " + L(key));
  Play(playerTurn);
}

void OfflineMatchBase::HideTurnLights() {
  for (auto* w : playerTurns) w->SetActive(false);
}

void OfflineMatchBase::ShowTurnLight(int seat, bool on) { playerTurns[U(seat)]->SetActive(on); }

namespace {
Widget* CountText(Widget* timer) {
  Widget* count = timer->Child("count");
  return count ? count : timer;
}
}  // namespace

void OfflineMatchBase::ShowTurnTimer(int seat, int tick, float fill) {
  Widget* widget = turnTimePlayer[U(seat)];
  if (tick == 1) {
    widget->SetActive(true);
    ApplyLanguage();
  }
  CountText(widget)->SetText(std::to_string(tick));
  widget->SetFill(fill);
}

void OfflineMatchBase::ShowTurnTimeWarning(int /*seat*/, bool person) {
  if (person) Toast(L("ofpgama"), 2.5);
  centerClickButton->SetActive(false);
  viewCardSelectOption->SetActive(false);
}

void OfflineMatchBase::ShowTurnTimeUp(int seat, bool computer, bool police) {
  Widget* count = CountText(turnTimePlayer[U(seat)]);
  if (computer) {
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

void OfflineMatchBase::HideTurnTimer(int seat) { turnTimePlayer[U(seat)]->SetActive(false); }

// ---------------------------------------------------------------------------------------------
// Picks and reveals

void OfflineMatchBase::OpenCardPanel(bool tutorial) {
  if (tutorial) PickHand();
  viewCardSelectOption->SetActive(true);
  pickaCard->SetText(L("ofpgpict"));
  pickaCard->SetFont(Font());
}

void OfflineMatchBase::CloseCardPanel() { viewCardSelectOption->SetActive(false); }
void OfflineMatchBase::HideDeck() { centerClickButton->SetActive(false); }
void OfflineMatchBase::ShowDeck() { centerClickButton->SetActive(true); }

void OfflineMatchBase::TakeCard(int card) {
  clickcard[U(card)]->SetInteractable(false);
  centerCards[U(card)]->SetActive(false);
}

void OfflineMatchBase::ShowTravel(int seat, bool on) {
  if (on) ApplyLanguage();
  Widget* travel = centerAnim[U(seat)];
  travel->SetActive(on);
  if (on && travel->animation) travel->animation->time = 0;
}

void OfflineMatchBase::RevealCard(int s, std::string_view role, bool faceUp) {
  const CardModel* m = cardModel[U(s)];
  auto face = [&](int i) { return m ? m->Face(i) : std::string(); };
  if (role == rules::kMaster) {
    ShowCard(s, face(3));
    Play(businessmanMusic);
    StartStep(popUpEmojiMessage(s, 3), "popUpEmojiMessage");
    Widget* plus = Instantiate(*score_100);
    plus->SetActive(true);
    if (plus->animation) {
      plus->animation->time = 0;
      // From the middle of the table it floats to the Master's score, so it reads as their
      // gain whichever seat they sit in.
      const Widget* to = playerScore[U(s)];
      if (to->Parent() == plus->Parent()) {
        plus->animation->moveX = to->rect.x + to->rect.w / 2 - (plus->rect.x + plus->rect.w / 2);
        plus->animation->moveY = to->rect.y + to->rect.h / 2 - (plus->rect.y + plus->rect.h / 2);
      }
    }
    Destroy(plus, 2);
  } else if (role == rules::kPolice) {
    ShowCard(s, face(2));
    Play(copMusic);
  } else {
    const int f = rules::FaceIndex(role);
    ShowCard(s, faceUp || !m ? face(f) : m->cardWho);
  }
}

// ---------------------------------------------------------------------------------------------
// The Police's guess, judging and points

void OfflineMatchBase::ShowSuspectWindow(int p, bool computer, bool ownsDevice, bool thief,
                                         const std::array<int, 2>& seats) {
  findCulpritWindow->SetActive(true);
  ApplyLanguage();
  for (auto* w : playerTurns) w->SetActive(false);
  Play(catchTheTheifNowMusic);
  playerTurns[U(p)]->SetActive(true);

  std::string_view key;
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
  culprit1Name->SetText(pName[U(seats[0])]);
  culprit2Name->SetText(pName[U(seats[1])]);
  for (size_t b = 0; b < 2; ++b) {
    const size_t seat = U(seats[b]);
    if (seat < pImg.size()) findCulpritButton[b]->SetOverrideSprite(pImg[seat]);
  }
}

void OfflineMatchBase::ShowGuessTimer(int tick) { policeTimerText->SetText(std::to_string(tick)); }
void OfflineMatchBase::ShowGuessTimeUp() { policeTimerText->SetText("..."); }

void OfflineMatchBase::ShowSuspectHand(int box) { Hand(box == 1 ? identifyHand1 : identifyHand2); }

void OfflineMatchBase::TurnCardsDown() {
  for (size_t i = 0; i < 4; ++i)
    if (flipper[i] && cardModel[i]) flipper[i]->FlipCard2(cardModel[i]->cardBack, cardModel[i]->cardBack);
}

void OfflineMatchBase::HideSuspectWindow() { findCulpritWindow->SetActive(false); }

void OfflineMatchBase::ShowResult(const rules::Judgement& j, int thief, int robber) {
  const bool bangla = Store().GetInt(keys::langsys, keys::langsysDefault) == keys::langsysBangla;
  const rules::Media media = rules::MediaFor(j.outcome, bangla);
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
    const int seat = st.serial[k];
    playerScore[U(seat)]->SetText(pName[U(seat)] + colon + std::to_string(st.scoresheet[k]));
  }
}

void OfflineMatchBase::ShowLevelClosed() {
  for (size_t i = 0; i < 4; ++i) {
    if (cardModel[i])
      cardModel[i]->ShowPicture(emptyCardImg);
    else
      cardImgeHolder[i]->SetSprite(emptyCardImg);
  }
  showResultDialog->SetActive(false);
}

void OfflineMatchBase::ShowLevelGoal(int level) { sandTimerText->SetText(L("ofpgpLvl") + " " + std::to_string(level)); }

void OfflineMatchBase::TutorialDone() { Store().SetInt(DemoKey(), keys::demoDone); }

// ---------------------------------------------------------------------------------------------
// The end of the match

void OfflineMatchBase::ShowTimeUp() { sandTimerText->SetText(L("ofpgpgo")); }

void OfflineMatchBase::MatchOver(const std::string& reason, const rules::RuleState& st) {
  StopAllSteps();
  for (auto* f : flipper)
    if (f) f->StopAllSteps();
  log::Info("Result Called: {}", reason);
  HandoffOf(engine()).last = MatchResult{std::string(ComesFrom()), st.serial, st.scoresheet};
  Store().SetString(keys::comes_from, ComesFrom());
  for (size_t k = 0; k < 4; ++k) {
    Store().SetInt(keys::serial[k], st.serial[k]);
    Store().SetInt(keys::score[k], st.scoresheet[k]);
  }
  LoadScene("ResultActivity");
}

// ---------------------------------------------------------------------------------------------
// Small timed steps and the quit dialog

Step OfflineMatchBase::popUpEmojiMessage(int pindex, int img_index) {
  Play(popMsg);
  const auto set = engine().Res().SpriteSet("emoj");
  Widget* bubble = MessagePop[U(pindex)];
  bubble->SetActive(true);
  if (img_index >= 0 && U(img_index) < set.size())
    emojPop[U(pindex)]->SetSprite(set[U(img_index)]);
  else
    log::Error("{}: emoji {} is not in the set \"emoj\" ({} sprites)", ClassName(), img_index, set.size());
  co_await Wait(3.5);
  bubble->SetActive(false);
}

void OfflineMatchBase::ExitFromGame() {
  exitGamePanel->SetActive(true);
  if (ReappliesLanguageOnQuit()) ApplyLanguage();
}

void OfflineMatchBase::exitYes() {
  LoadScene("Menu");
  Source().Stop();
}

void OfflineMatchBase::exitNo() { exitGamePanel->SetActive(false); }

}  // namespace qv
