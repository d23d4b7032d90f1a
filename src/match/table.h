#pragma once
// The match table every match screen shows (the scene parts MatchTable and MatchOverlays):
// the seats, the deck, the card panel, the suspect window, the result dialog and the quit
// dialog, bound under the same names on every match screen, and what they show for the
// flow's steps that look the same on all of them. Sounds, texts and who may tap stay with
// each screen.
#include <array>
#include <string>

#include "engine/controller.h"
#include "match/card.h"

namespace qv::match {

class Table {
 public:
  // ---- by seat 0-3
  std::array<Widget*, 4> playerName{}, playerScore{}, playerTurns{}, turnTimePlayer{};
  std::array<Widget*, 4> cardImgeHolder{}, centerAnim{}, MessagePop{}, emojPop{};
  std::array<CardModel*, 4> cardModel{};
  std::array<CardFlipper*, 4> flipper{};

  // ---- table, panels and dialogs
  std::array<Widget*, 4> centerCards{}, clickcard{};
  Widget *centerClickButton = nullptr, *viewCardSelectOption = nullptr, *pickaCard = nullptr, *cardShuffAnim = nullptr;
  Widget *sandTimerText = nullptr, *sandTimerImage = nullptr, *startGamePanel = nullptr;
  Widget *MessagePanel = nullptr, *warnMessage = nullptr;
  Widget *findCulpritWindow = nullptr, *findCulpritTitle = nullptr, *culprit1Name = nullptr, *culprit2Name = nullptr,
         *culprit1Indx = nullptr, *culprit2Indx = nullptr, *catch1Btn = nullptr, *catch2Btn = nullptr;
  std::array<Widget*, 2> findCulpritButton{};
  Widget* policeTimerText = nullptr;
  Widget *showResultDialog = nullptr, *resultText = nullptr, *resultImg = nullptr, *theifShow = nullptr,
         *theifIndxShow = nullptr, *robberShow = nullptr, *robberIndxShow = nullptr;
  Widget *exitGamePanel = nullptr, *_exitTitle = nullptr, *_exit = nullptr, *_exitYes = nullptr, *_exitNo = nullptr;
  Widget* score_100 = nullptr;
  std::array<std::string, 2> myfonts{"en", "bn"};
  std::string emptyCardImg = "emptyCardImg";

  virtual ~Table() = default;

  // Binds the table's widgets, fonts and the empty-card picture.
  void BindTable(Binder& b);
  // Takes the card components of the seat cards; a seat card without them gets its
  // pictures set directly (logged under OWNER).
  void TakeCardComponents(const std::string& owner);

  // ON: the shuffle plays and no card can be taken; off: the four cards lie ready.
  void Shuffle(bool on);
  void TurnLightsOff();
  // The seat's turn timer at TICK (from 1) with FILL left; the first tick shows it.
  void TurnTimer(int seat, int tick, float fill);
  // The timer's count text (its child "count", else the widget itself).
  Widget* TimerCount(int seat) const;
  void HideTurnTimer(int seat) { turnTimePlayer[U(seat)]->SetActive(false); }
  void TakeCard(int card);
  void Travel(int seat, bool on);
  // The seat's card shows SPRITE, flipped from the card back unless INSTANT.
  void ShowCard(int seat, const std::string& sprite, bool instant = false);
  // Every seat card turns from the back to SPRITE (at once when INSTANT).
  void TurnCardsTo(const std::string& sprite, bool instant = false);
  // Every seat card shows the empty card; the result dialog goes.
  void EmptyTable();
  // The Master's "+100", floating for 2 s from the table to the score of SEAT.
  void ShowHundred(Controller& owner, int seat);
  // The emoji bubble of SEAT with picture INDEX of the set "emoj", for 3.5 s; a picture
  // the set lacks is logged under OWNER and the bubble shows without it.
  Step EmojiBubble(const Controller& owner, int seat, int index);

 protected:
  static size_t U(int i) { return static_cast<size_t>(i); }
};

}  // namespace qv::match
