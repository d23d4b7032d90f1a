#include "game/offline_match.h"

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/log.h"
#include "settings/keys.h"
#include "settings/localisation.h"

namespace qv {

namespace {

std::string L(std::string_view key) { return LocalisationSystem::GetLocalisedValue(key); }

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
  for (size_t i = 0; i < 4; ++i) {
    cardModel[i] = cardImgeHolder[i]->Get<CardModel>();
    flipper[i] = cardImgeHolder[i]->Get<CardFlipper>();
    if (!cardModel[i] || !flipper[i])
      log::Error("{}: seat card {} lacks its CardModel or CardFlipper; its picture is set without a flip", ClassName(), i);
  }

  colon = L("ofpgcolon");
  mode2 = Store().GetInt(keys::selected_mode2, DefaultMode());
  finalValue = Store().GetInt(keys::selected_value, DefaultValue());
  const bool absent = mode2 == DefaultMode() && finalValue == DefaultValue();
  if (!absent && !rules::GoalInBounds(mode2, finalValue)) {
    // Only the goal screen writes these keys; anything it would refuse is damage, and a
    // goal outside its bounds can make a match that never ends or a clock that overflows.
    log::Error("{}: stored goal mode {} value {} is not one the goal screen accepts; playing the default goal {} {}",
               ClassName(), mode2, finalValue, DefaultMode(), DefaultValue());
    mode2 = DefaultMode();
    finalValue = DefaultValue();
  }
  min = finalValue;
  secs = 0;
  for (int k = 0; k < 4; ++k) {
    int seat = Store().GetInt(keys::serial[U(k)], DefaultSerial(k));
    if (seat < 0 || seat > 3) {
      // A damaged key must not index past the four seats.
      log::Error("{}: {} holds {}, not a seat 0-3; using {}", ClassName(), keys::serial[U(k)], seat, DefaultSerial(k));
      seat = DefaultSerial(k);
    }
    state.serial[U(k)] = seat;
  }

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

void OfflineMatchBase::Update() {
  // The clock's end; also a goal value of 0, which ends the match on its first frame.
  // Tested once: with a goal of 0 minutes the reset below would fire it again every frame.
  if (!gameOver && min == 0 && secs == 0) SandTimeEndGoResult(L("ofpgpgo"), 0);
}

// ---------------------------------------------------------------------------------------------
// Helpers

void OfflineMatchBase::ApplyLanguage() {
  const std::string& font = myfonts[U(StoredFontIndex(Store()))];
  ForEachWidget(scene().Root(), [&](Widget& w) {
    if (w.text && w.text->font != font) w.SetFont(font);
  });
}

void OfflineMatchBase::Play(const AudioClip& clip) {
  if (clip.Valid() && Store().GetInt(keys::sound_on, keys::sound_onDefault) == 1) Source().PlayOneShot(clip);
}

bool OfflineMatchBase::DemoPending() const { return Store().GetInt(DemoKey(), keys::demoPending) == keys::demoPending; }

void OfflineMatchBase::ShowTurnText(int seat, std::string_view key) {
  clickHere->SetText("<color=orange><size=20>" + pName[U(seat)] + "</size></color>\n " + L(key));
}

void OfflineMatchBase::HighlightOnly(int seat) {
  for (int i = 0; i < 4; ++i) playerTurns[U(i)]->SetActive(i == seat);
}

void OfflineMatchBase::RefreshScores() {
  for (size_t k = 0; k < 4; ++k) {
    const int s = state.serial[k];
    playerScore[U(s)]->SetText(pName[U(s)] + colon + std::to_string(state.scoresheet[k]));
  }
}

bool OfflineMatchBase::DeckAnswers() const { return !shuffling && turnCount >= 0 && takenAt != turnCount; }

void OfflineMatchBase::OpenCardPanel() {
  panelFor = turnCount;
  viewCardSelectOption->SetActive(true);
  pickaCard->SetText(L("ofpgpict"));
  pickaCard->SetFont(myfonts[U(StoredFontIndex(Store()))]);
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
// Start, shuffle and picks

void OfflineMatchBase::StartGameButton() {
  if (!Playing() || !startGamePanel->ActiveSelf()) return;
  startGamePanel->SetActive(false);
  Play(startGameSound);

  std::string key;
  switch (mode2) {
    case keys::goalTime:
      StartTimer();
      key = "ofpgToast3";
      break;
    case keys::goalScore:
      sandTimerText->SetText(L("ofpgpTS") + colon + std::to_string(finalValue));
      key = "ofpgToast4";
      break;
    case keys::goalLevels:
      sandTimerText->SetText(L("ofpgpLvl") + colon + std::to_string(levelCount));
      key = "ofpgToast5";
      break;
    default:
      break;
  }
  if (!key.empty()) Toast(L(key), 3);

  StartStep(ShowSuffleAnim(), "ShowSuffleAnim");
  OnFirstPicker(true);
  ShowTurnText(state.serial[0], "ofpgpch");
  Play(playerTurn);
  HighlightOnly(state.serial[0]);
}

Step OfflineMatchBase::ShowSuffleAnim() {
  ApplyLanguage();
  shuffling = true;
  cardShuffAnim->SetActive(true);
  if (cardShuffAnim->animation) cardShuffAnim->animation->time = 0;
  for (size_t i = 0; i < 4; ++i) {
    clickcard[i]->SetInteractable(false);
    centerCards[i]->SetActive(false);
  }
  co_await Wait(2);
  shuffling = false;
  for (size_t i = 0; i < 4; ++i) {
    clickcard[i]->SetInteractable(true);
    centerCards[i]->SetActive(true);
  }
  cardShuffAnim->SetActive(false);
  if (UsesTurnTimers()) AssignTurnTimerToPlayer(state.serial[0]);
  if (DemoPending()) Hand(centerBoardHand);
}

void OfflineMatchBase::clickCard(int n) {
  if (!Playing() || n < 1 || n > 4) return;
  const int i = n - 1;
  // Only a visible panel and a card still on the table can be taken.
  if (!viewCardSelectOption->ActiveInHierarchy() || !clickcard[U(i)]->Interactable()) return;
  // A panel left over from an earlier turn takes nothing.
  if (panelFor != turnCount || !DeckAnswers()) return;
  deleteCard += 1;
  viewCardSelectOption->SetActive(false);
  ChangeTurnDeleteCountValue(deleteCard, i, 0);
}

void OfflineMatchBase::ChangeTurnDeleteCountValue(int dCard, int _index, int mod) {
  if (UsesTurnTimers()) turnTimeCR.Stop();
  if (mod == 1) {
    if (UsesTurnTimers()) turnTimePlayer[U(state.serial[U(state.police_indx)])]->SetActive(false);
    StartStep(clickhereRandom(), "clickhereRandom");
    deleteCard = 0;
    return;
  }
  if (turnCount < 0 || turnCount > 3 || _index < 0 || _index > 3) {
    log::Error("{}: card {} cannot be taken at pick {}", ClassName(), _index, turnCount);
    return;
  }
  if (takenAt == turnCount) {
    log::Error("{}: the card of pick {} has already been taken", ClassName(), turnCount);
    return;
  }
  takenAt = turnCount;
  panelFor = -1;
  viewCardSelectOption->SetActive(false);
  if (UsesTurnTimers()) turnTimePlayer[U(state.serial[U(turnCount)])]->SetActive(false);
  log::Info("resetflag {}", resetflag);
  clickcard[U(_index)]->SetInteractable(false);
  centerCards[U(_index)]->SetActive(false);
  deleteCard = dCard;
  StartStep(clickhereRandom(), "clickhereRandom");
}

Step OfflineMatchBase::clickhereRandom() {
  ApplyLanguage();
  log::Info("Cards taken: {}", deleteCard);
  if (turnCount == 0 && resetflag == 0) {
    if (DemoPending())
      state.randomindexgen = TutorialDeal();
    else
      rules::randomlyValueAssignedPart(state, Rand());
  }
  if (turnCount == 4) {
    resetflag = 1;
    findCulpritWindow->SetActive(true);
    FindTheCulpritWindow();
    turnCount = -1;
    levelCount += 1;
  }
  if (resetflag != 1) {
    const int k = turnCount;
    const int s = state.serial[U(k)];
    const std::string role = state.randomindexgen[U(k)];
    Widget* travel = centerAnim[U(s)];
    travel->SetActive(true);
    if (travel->animation) travel->animation->time = 0;
    rules::RecordReveal(state, k);
    co_await Wait(1.3);
    travel->SetActive(false);

    const CardModel* m = cardModel[U(s)];
    auto face = [&](int i) { return m ? m->Face(i) : std::string(); };
    if (role == rules::kMaster) {
      ShowCard(s, face(3));
      Play(businessmanMusic);
      StartStep(popUpEmojiMessage(s, 3), "popUpEmojiMessage");
      Widget* plus = Instantiate(*score_100);
      plus->SetActive(true);
      if (plus->animation) plus->animation->time = 0;
      Destroy(plus, 2);
    } else if (role == rules::kPolice) {
      ShowCard(s, face(2));
      Play(copMusic);
    } else {
      const int f = rules::FaceIndex(role);
      ShowCard(s, ShowsCulpritFace(s) || !m ? face(f) : m->cardWho);
    }

    const int t = turnCount;
    turnCount += 1;
    if (t >= 0 && t <= 2) {
      const int n = state.serial[U(t + 1)];
      OnTurnHandedTo(n, false);
      ShowTurnText(n, "ofpgpch");
      Play(playerTurn);
      for (int j = 0; j <= t; ++j) playerTurns[U(state.serial[U(j)])]->SetActive(false);
      playerTurns[U(n)]->SetActive(true);
      if (UsesTurnTimers()) AssignTurnTimerToPlayer(n);
    } else if (t == 3) {
      const int p = state.serial[U(state.police_indx)];
      OnTurnHandedTo(p, true);
      for (auto* w : playerTurns) w->SetActive(false);
      if (DemoPending()) Hand(centerBoardHand);
      playerTurns[U(p)]->SetActive(true);
      if (UsesTurnTimers()) AssignTurnTimerToPlayer(p);
      ShowTurnText(p, state.detect_culprit ? "ofpgpchtftt" : "ofpgpchtftr");
      Play(playerTurn);
    }
  }
  co_await Wait(1);
  centerClickButton->SetActive(true);
  log::Info("None");
}

// ---------------------------------------------------------------------------------------------
// The Police's guess, judging and points

void OfflineMatchBase::FindTheCulpritWindow() {
  ApplyLanguage();
  for (auto* w : playerTurns) w->SetActive(false);
  Play(catchTheTheifNowMusic);
  const int p = state.serial[U(state.police_indx)];
  playerTurns[U(p)]->SetActive(true);

  int guessTime = 15;
  std::string_view key;
  if (IsComputer(p)) {
    catch1Btn->SetActive(false);
    catch2Btn->SetActive(false);
    guessTime = Rand().Range(5, 15);
    key = state.detect_culprit ? "ofpgiitt" : "ofpgiitr";
  } else {
    PrepareHumanGuess();
    key = state.detect_culprit ? "ofpgftt" : "ofpgftr";
  }
  policeTimerCR = StartStep(PoliceTurnTimer(guessTime), "PoliceTurnTimer");

  findCulpritTitle->SetText("<color=yellow><size=25>" + pName[U(p)] + "</size></color>\n " + L(key));
  culprit1Indx->SetText(L("ofpgcatch"));
  culprit2Indx->SetText(L("ofpgcatch"));

  rules::AssignSuspectBoxes(state);
  const int first = state.theif_is_in_first_indx == 1 ? state.theif_indx : state.robber_indx;
  const int other = state.theif_is_in_first_indx == 1 ? state.robber_indx : state.theif_indx;
  const std::array<int, 2> boxSeats{state.serial[U(first)], state.serial[U(other)]};
  culprit1Name->SetText(pName[U(boxSeats[0])]);
  culprit2Name->SetText(pName[U(boxSeats[1])]);
  for (size_t b = 0; b < 2; ++b) {
    const size_t seat = U(boxSeats[b]);
    if (seat < pImg.size()) findCulpritButton[b]->SetOverrideSprite(pImg[seat]);
  }

  const int draw = Rand().Range(5, 15);
  if (DemoPending()) Hand(draw % 2 == 1 ? identifyHand1 : identifyHand2);
  resetPlayerCards();
}

void OfflineMatchBase::resetPlayerCards() {
  for (size_t i = 0; i < 4; ++i)
    if (flipper[i] && cardModel[i]) flipper[i]->FlipCard2(cardModel[i]->cardBack, cardModel[i]->cardBack);
}

void OfflineMatchBase::Culprit1ImgClicked() {
  if (!Playing() || !findCulpritWindow->ActiveInHierarchy() || !MayGuessByHand()) return;
  CulpritSelected(1, 0, false);
}

void OfflineMatchBase::Culprit2ImgClicked() {
  if (!Playing() || !findCulpritWindow->ActiveInHierarchy() || !MayGuessByHand()) return;
  CulpritSelected(0, 1, false);
}

void OfflineMatchBase::CulpritSelected(int b1, int b2, bool val1) {
  policeTimerCR.Stop();
  state.box1 = b1;
  state.box2 = b2;
  StartStep(CheckResult(), "CheckResult");
  findCulpritWindow->SetActive(val1);
}

Step OfflineMatchBase::CheckResult() {
  const rules::Judgement j = rules::Judge(state);
  const bool bangla = Store().GetInt(keys::langsys, keys::langsysDefault) == keys::langsysBangla;
  const rules::Media media = rules::MediaFor(j.outcome, bangla);
  const AudioClip& ans = j.outcome == rules::Outcome::Wrong    ? wrongAnsS
                         : j.outcome == rules::Outcome::Missed ? missedChance
                                                               : correctAnsS;
  AssignValueAfterCheck(j.theif_caught, j.robber_caught, media.result, ans, media.face, j.detect_culprit);
  co_await Wait(1);
  StartStep(scoreUpdateNow(), "scoreUpdateNow");
}

void OfflineMatchBase::AssignValueAfterCheck(int tc, int rc, const std::string& result, const AudioClip& ans,
                                             const std::string& sprite, bool dcResult) {
  state.theif_caught = tc;
  state.robber_caught = rc;
  showResultDialoge(result);
  Play(ans);
  resultImg->SetSprite(sprite);
  state.detect_culprit = dcResult;
}

void OfflineMatchBase::showResultDialoge(const std::string& result) {
  showResultDialog->SetActive(true);
  ApplyLanguage();
  resultText->SetSprite(result);
  const int thief = state.serial[U(state.theif_indx)];
  const int robber = state.serial[U(state.robber_indx)];
  theifShow->SetText(pName[U(thief)] + colon + " " + L("htpText85"));
  theifIndxShow->SetText(playerIndexes[U(thief)]);
  robberShow->SetText(pName[U(robber)] + colon + " " + L("htpText84"));
  robberIndxShow->SetText(playerIndexes[U(robber)]);
}

Step OfflineMatchBase::scoreUpdateNow() {
  rules::BookPoints(state);
  RefreshScores();
  co_await Wait(4);
  CloseTheResultDialog(false, 0, 0);
}

void OfflineMatchBase::CloseTheResultDialog(bool /*off*/, int /*sec*/, int /*dCard*/) {
  for (size_t i = 0; i < 4; ++i) {
    if (cardModel[i])
      cardModel[i]->ShowPicture(emptyCardImg);
    else
      cardImgeHolder[i]->SetSprite(emptyCardImg);
  }
  turnCount = 0;
  deleteCard = 0;
  takenAt = -1;
  if (resetflag == 1) resetflag = 0;
  showResultDialog->SetActive(false);

  checkFinishingCodition();
  if (!Playing()) return;

  rules::sortSerialByScore(state);
  if (DemoPending()) Store().SetInt(DemoKey(), keys::demoDone);
  StartStep(ShowSuffleAnim(), "ShowSuffleAnim");
  OnFirstPicker(false);
  ShowTurnText(state.serial[0], "ofpgpch");
  Play(playerTurn);
  HighlightOnly(state.serial[0]);
}

// ---------------------------------------------------------------------------------------------
// Timers and the end of the match

void OfflineMatchBase::AssignTurnTimerToPlayer(int index) {
  const int v = playerPart == 0 ? 20 : Rand().Range(5, 15);
  turnTimeCR = StartStep(StartTurnTimer(v, index), "StartTurnTimer");
}

Step OfflineMatchBase::StartTurnTimer(int v, int serial) {
  const int s = serial;
  Widget* widget = turnTimePlayer[U(s)];
  widget->SetActive(true);
  ApplyLanguage();
  Widget* count = widget->Child("count");
  if (!count) count = widget;
  int i = 0;
  float f = 1;
  while (i < v) {
    count->SetText(std::to_string(i + 1));
    f -= 1.0f / static_cast<float>(v);
    widget->SetFill(f);
    if (i > 18) {
      if (!IsComputer(s)) {
        playerPart = 1;
        Toast(L("ofpgama"), 2.5);
      }
      centerClickButton->SetActive(false);
      viewCardSelectOption->SetActive(false);
    }
    co_await Wait(1);
    ++i;
  }
  if (IsComputer(s)) {
    if (turnCount == 4) {
      Toast(L("ofpgips"), 2.5);
    } else {
      count->SetText("...");
      Toast(L("raCom") + std::to_string(s) + " " + L("ofpghpac"), 2.5);
    }
  } else {
    count->SetText(L("ofpgtu"));
  }
  playerTurns[U(s)]->SetActive(false);
  co_await Wait(1);

  if (turnCount > 3) {
    ChangeTurnDeleteCountValue(0, 0, 1);
  } else {
    deleteCard += 1;
    const int card = FirstFreeCard();
    if (card >= 0) ChangeTurnDeleteCountValue(deleteCard, card, 0);
  }
}

Step OfflineMatchBase::PoliceTurnTimer(int v) {
  for (int i = 0; i < v; ++i) {
    policeTimerText->SetText(std::to_string(i + 1));
    co_await Wait(1);
  }
  policeTimerText->SetText("...");
  co_await Wait(1);
  if (IsComputer(state.serial[U(state.police_indx)])) {
    if (checker1 == 0) {
      checker1 = 1;
      CulpritSelected(1, 0, false);
    } else {
      checker1 = 0;
      CulpritSelected(0, 1, false);
    }
  } else {
    CulpritSelected(0, 0, false);
  }
}

void OfflineMatchBase::StartTimer() {
  sandTimerText->SetText(std::to_string(min) + colon + std::to_string(secs));
  totalSeconds = min * 60 + secs;
  TOTAL_SECONDS = totalSeconds;
  StartStep(second(), "second");
}

Step OfflineMatchBase::second() {
  while (true) {
    co_await Wait(1);
    if (secs > 0) {
      secs -= 1;
    } else if (min > 0) {
      min -= 1;
      secs = 59;
    }
    sandTimerText->SetText(std::to_string(min) + colon + std::to_string(secs));
    fillLoading();
  }
}

void OfflineMatchBase::fillLoading() {
  totalSeconds -= 1;
  sandTimerImage->SetFill(TOTAL_SECONDS > 0 ? static_cast<float>(totalSeconds) / static_cast<float>(TOTAL_SECONDS) : 0.0f);
}

void OfflineMatchBase::SandTimeEndGoResult(const std::string& txt, int /*val1*/) {
  sandTimerText->SetText(txt);
  gameOver = true;
  min = finalValue;
  goToResultActivity(txt);
}

void OfflineMatchBase::checkFinishingCodition() {
  if (mode2 == keys::goalLevels) {
    sandTimerText->SetText(L("ofpgpLvl") + " " + std::to_string(levelCount));
    if (finalValue < levelCount) {
      gameOver = true;
      goToResultActivity("levels");
    }
  } else if (mode2 == keys::goalScore) {
    for (int score : state.scoresheet) {
      if (score >= finalValue) {
        gameOver = true;
        goToResultActivity("score");
        break;
      }
    }
  }
}

void OfflineMatchBase::goToResultActivity(const std::string& txt) {
  if (finishTime == 1) return;
  StopAllSteps();
  for (auto* f : flipper)
    if (f) f->StopAllSteps();
  finishTime = 1;
  log::Info("Result Called: {}", txt);
  Store().SetString(keys::comes_from, ComesFrom());
  for (size_t k = 0; k < 4; ++k) {
    Store().SetInt(keys::serial[k], state.serial[k]);
    Store().SetInt(keys::score[k], state.scoresheet[k]);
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

Step OfflineMatchBase::ShowWarnMessage(std::string txt, double times) {
  MessagePanel->SetActive(true);
  warnMessage->SetText(txt);
  warnMessage->SetFont(myfonts[U(StoredFontIndex(Store()))]);
  co_await Wait(times);
  MessagePanel->SetActive(false);
}

Step OfflineMatchBase::ShowDemoHand(double time1, Widget* hand) {
  co_await Wait(time1);
  hand->SetActive(true);
  co_await Wait(time1 + 2);
  hand->SetActive(false);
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
