/*
 * Shows and hides the widgets of a four-seat card table in small steps that a match screen calls
 * as its flow needs them. The binder fills the widget arrays first, then the card components are
 * taken from the bound seat cards; the steps come after that, since they use the widget pointers
 * without testing for null. Deck arrays are indexed by card and seat arrays by seat, both from 0
 * to 3. What is visible is kept in the widgets alone.
 */
#include "match/table.h"

#include "engine/engine.h"
#include "engine/log.h"

namespace qv::match {

// The strings must match the names in the scene letter for letter, odd spellings included.
void Table::BindTable(Binder& b) {
  b.Bind("playerName", playerName, Need::Text);
  b.Bind("playerScore", playerScore, Need::Text);
  b.Bind("playerTurns", playerTurns);
  b.Bind("turnTimePlayer", turnTimePlayer, Need::Image);
  b.Bind("cardImgeHolder", cardImgeHolder, Need::Image);
  b.Bind("centerAnim", centerAnim);
  b.Bind("MessagePop", MessagePop);
  b.Bind("emojPop", emojPop, Need::Image);
  b.Bind("centerCards", centerCards);
  b.Bind("clickcard", clickcard, Need::Button);
  b.Bind("centerClickButton", centerClickButton, Need::Button);
  b.Bind("viewCardSelectOption", viewCardSelectOption);
  b.Bind("pickaCard", pickaCard, Need::Text);
  b.Bind("cardShuffAnim", cardShuffAnim);
  b.Bind("sandTimerText", sandTimerText, Need::Text);
  b.Bind("sandTimerImage", sandTimerImage, Need::Image);
  b.Bind("startGamePanel", startGamePanel);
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
  b.Bind("score_100", score_100);
  b.BindFonts("myfonts", myfonts);
  b.BindSprite("emptyCardImg", emptyCardImg);
}

// Runs after BindTable, because it reads the bound cardImgeHolder.
void Table::TakeCardComponents(const std::string& owner) {
  for (size_t i = 0; i < 4; ++i) {
    cardModel[i] = cardImgeHolder[i]->Get<CardModel>();
    flipper[i] = cardImgeHolder[i]->Get<CardFlipper>();
    if (!cardModel[i] || !flipper[i])
      log::Error("{}: seat card {} lacks its CardModel or CardFlipper; its picture is set without a flip", owner, i);
  }
}

void Table::Shuffle(bool on) {
  if (on) {
    cardShuffAnim->SetActive(true);
    // Rewinding makes a second shuffle play from the start, not from where the last one stopped.
    if (cardShuffAnim->animation) cardShuffAnim->animation->time = 0;
  }
  // Taps and cards switch together, so turning the shuffle off also undoes what TakeCard did
  // before it.
  for (size_t i = 0; i < 4; ++i) {
    clickcard[i]->SetInteractable(!on);
    centerCards[i]->SetActive(!on);
  }
  if (!on) cardShuffAnim->SetActive(false);
}

void Table::TurnLightsOff() {
  for (auto* w : playerTurns) w->SetActive(false);
}

Widget* Table::TimerCount(int seat) const {
  Widget* timer = turnTimePlayer[U(seat)];
  Widget* count = timer->Child("count");
  return count ? count : timer;
}

void Table::TurnTimer(int seat, int tick, float fill) {
  Widget* widget = turnTimePlayer[U(seat)];
  // Only tick 1 shows the widget; a count begun at 2 would not bring up a hidden timer.
  if (tick == 1) widget->SetActive(true);
  TimerCount(seat)->SetText(std::to_string(tick));
  widget->SetFill(fill);
}

void Table::TakeCard(int card) {
  clickcard[U(card)]->SetInteractable(false);
  centerCards[U(card)]->SetActive(false);
}

void Table::Travel(int seat, bool on) {
  Widget* travel = centerAnim[U(seat)];
  travel->SetActive(on);
  if (on && travel->animation) travel->animation->time = 0;
}

// With both components the card flips, unless INSTANT is set. A model without a flipper takes
// ShowPicture either way, and without a model the sprite goes straight onto the seat's widget.
void Table::ShowCard(int seat, const std::string& sprite, bool instant) {
  auto* f = flipper[U(seat)];
  auto* m = cardModel[U(seat)];
  if (m && (instant || !f))
    m->ShowPicture(sprite);
  else if (f && m)
    f->FlipCard2(m->cardBack, sprite);
  else
    cardImgeHolder[U(seat)]->SetSprite(sprite);
}

void Table::TurnCardsTo(const std::string& sprite, bool instant) {
  for (size_t i = 0; i < 4; ++i) {
    if (!cardModel[i]) continue;
    if (instant || !flipper[i])
      cardModel[i]->ShowPicture(sprite);
    else
      flipper[i]->FlipCard2(cardModel[i]->cardBack, sprite);
  }
}

void Table::EmptyTable() {
  for (size_t i = 0; i < 4; ++i) {
    if (cardModel[i])
      cardModel[i]->ShowPicture(emptyCardImg);
    else
      cardImgeHolder[i]->SetSprite(emptyCardImg);
  }
  showResultDialog->SetActive(false);
}

// Works on a copy of score_100, so the bound widget stays as it is for the next call.
void Table::ShowHundred(Controller& owner, int seat) {
  Widget* plus = owner.Instantiate(*score_100);
  plus->SetActive(true);
  if (plus->animation) {
    plus->animation->time = 0;
    // From the middle of the table it floats to the Master's score, so it reads as their
    // gain whichever seat they sit in.
    const Widget* to = playerScore[U(seat)];
    // The rects are compared only under a shared parent; otherwise the animation keeps the move it
    // came with. The move runs from centre to centre: a score at x 40, 100 wide, has its centre at
    // 90, and a copy at x 300, 60 wide, at 330, so moveX is 90 - 330 = -240, to the left.
    if (to->Parent() == plus->Parent()) {
      plus->animation->moveX = to->rect.x + to->rect.w / 2 - (plus->rect.x + plus->rect.w / 2);
      plus->animation->moveY = to->rect.y + to->rect.h / 2 - (plus->rect.y + plus->rect.h / 2);
    }
  }
  owner.Destroy(plus, 2);
}

Step Table::EmojiBubble(const Controller& owner, int seat, int index) {
  const auto set = owner.engine().Res().SpriteSet("emoj");
  Widget* bubble = MessagePop[U(seat)];
  bubble->SetActive(true);
  // A bad index skips only the picture: the bubble is already up and emojPop keeps the sprite it
  // had. A set of 5 takes 0 to 4.
  if (index >= 0 && U(index) < set.size())
    emojPop[U(seat)]->SetSprite(set[U(index)]);
  else
    log::Error("{}: emoji {} is not in the set \"emoj\" ({} pictures)", owner.ClassName(), index, set.size());
  co_await Wait(3.5);
  bubble->SetActive(false);
}

}  // namespace qv::match
