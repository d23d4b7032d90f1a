#pragma once
// The two offline matches on one device: one person against three computer players
// (OfflineSingleGamePlay) and four people passing the device round (OfflineGamePlay).
// They are twins over one table view, OfflineMatchBase: it owns the widgets and shows what
// the match flow tells it; the flow plays the levels; the twins say who plays each seat.
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/controller.h"
#include "match/card.h"
#include "match/flow.h"
#include "match/rules.h"
#include "match/table.h"
#include "ui/hand.h"
#include "ui/toast.h"

namespace qv {

class OfflineMatchBase : public Controller, public match::MatchView, public match::Table {
 public:
  // ---- seats (indexed by seat 0-3)
  std::array<std::string, 4> pName;
  std::array<std::string, 4> playerIndexes{"1", "2", "3", "4"};
  std::vector<std::string> pImg;  // avatar sprite of each seat

  // ---- this screen's own widgets beside the shared table
  Widget* clickHere = nullptr;
  Widget* startGameText = nullptr;
  Widget* startButtonHand = nullptr;
  Widget* centerBoardHand = nullptr;
  std::array<Widget*, 4> cardPickHand{};  // cardPickHand1 … cardPickHand4
  Widget* identifyHand1 = nullptr;
  Widget* identifyHand2 = nullptr;
  ui::Toast toast;  // MessagePanel with warnMessage

  AudioClip startGameSound, playerTurn, businessmanMusic, copMusic, catchTheTheifNowMusic;
  AudioClip correctAnsS, wrongAnsS, missedChance, popMsg;

  // ---- the match
  match::MatchFlow flow{*this};
  // The rule state as the flow holds it: serial, scoresheet, deal, role positions, guess, outcome.
  const rules::RuleState& state = flow.state();
  std::string colon;
  int mode2 = 0, finalValue = 0;

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;
  void Update() override;

  // ---- operations bound to buttons
  void StartGameButton() { flow.Start(); }
  virtual void ClickHereCondition() { flow.DeckTapped(); }
  void clickCard(int n) { flow.CardTapped(n - 1); }  // clickCard1 … clickCard4
  void Culprit1ImgClicked() { flow.BoxTapped(1); }
  void Culprit2ImgClicked() { flow.BoxTapped(2); }
  void ExitFromGame();
  void exitYes();
  void exitNo();

  // ---- the flow's state under the names the screen has always used
  int turnCount() const { return flow.turnCount(); }
  int playerPart() const { return flow.PersonMayAct() ? 0 : 1; }
  int levelCount() const { return flow.levelCount(); }
  int finishTime() const { return flow.Over() ? 1 : 0; }
  int TOTAL_SECONDS() const { return flow.TOTAL_SECONDS(); }

  // ---- what the flow shows
  void ShowStarted(const match::Goal& goal, int levelCount) override;
  void ShowClock(int min, int secs) override;
  void ShowClockFill(float fill) override;
  void ShowShuffle(bool on) override;
  void ShowYourTurn() override;
  void ShowDeckHand() override;
  void ShowTurn(int seat, bool police, bool thief) override;
  void HideTurnLights() override;
  void ShowTurnLight(int seat, bool on) override;
  void ShowTurnTimer(int seat, int tick, float fill) override;
  void ShowTurnTimeWarning(int seat, bool person) override;
  void ShowTurnTimeUp(int seat, bool computer, bool police) override;
  void HideTurnTimer(int seat) override;
  void OpenCardPanel(bool tutorial) override;
  void CloseCardPanel() override;
  void HideDeck() override;
  void ShowDeck() override;
  void TakeCard(int card) override;
  void ShowTravel(int seat, bool on) override;
  void RevealCard(int seat, std::string_view role, bool faceUp) override;
  void ShowSuspectWindow(int police, bool computer, bool ownsDevice, bool thief, const std::array<int, 2>& seats) override;
  void ShowGuessTimer(int tick) override;
  void ShowGuessTimeUp() override;
  void ShowSuspectHand(int box) override;
  void TurnCardsDown() override;
  void HideSuspectWindow() override;
  void ShowResult(const rules::Judgement& judgement, int thiefSeat, int robberSeat) override;
  void ShowScores(const rules::RuleState& state) override;
  void ShowLevelClosed() override;
  void ShowLevelGoal(int levelCount) override;
  void TutorialDone() override;
  void ShowTimeUp() override;
  void MatchOver(const std::string& reason, const rules::RuleState& state) override;

  Step popUpEmojiMessage(int pindex, int img_index);
  Step PointAtTheDeckForThePolice();

  // ---- helpers
  void ApplyLanguage();
  void Play(const AudioClip& clip);
  bool DemoPending() const;
  // Toasts started close together share the panel; the first to run out hides it.
  void Toast(const std::string& txt, double secs) { toast.Show(txt, Font(), secs); }
  void Hand(Widget* hand) { ui::StartDemoHand(*this, hand); }
  const std::string& Font() const;

 protected:
  // ---- the seams between the twins
  virtual std::string_view DemoKey() const = 0;
  virtual std::string_view ComesFrom() const = 0;
  virtual int DefaultMode() const = 0;
  virtual int DefaultValue() const = 0;
  virtual int DefaultSerial(int turnPosition) const = 0;
  virtual std::string SeatName(int seat) const = 0;
  virtual rules::Deal TutorialDeal() const = 0;
  virtual std::shared_ptr<const match::SeatDriver> DriverOf(int seat) const = 0;
  virtual bool ReappliesLanguageOnQuit() const = 0;
  // The tutorial hand at a card when the card panel opens.
  virtual void PickHand() = 0;

  // A tap on the table that cannot act now says whose turn it is, rather than nothing.
  void TellWhoseTurn();
  // The first card, in the order 1 to 4, whose button can still be tapped; -1 when none.
  int FirstFreeCard() const;
};

// One person (seat 0) against three computer players.
class OfflineSingleGamePlay : public OfflineMatchBase {
 public:
  Widget* coinLeft = nullptr;
  void Describe(Binder& b) override;
  void Awake() override;
  void ClickHereCondition() override;

 protected:
  std::string_view DemoKey() const override;
  std::string_view ComesFrom() const override;
  int DefaultMode() const override;
  int DefaultValue() const override;
  int DefaultSerial(int turnPosition) const override;
  std::string SeatName(int seat) const override;
  rules::Deal TutorialDeal() const override { return rules::SinglePlayerTutorialDeal(); }
  std::shared_ptr<const match::SeatDriver> DriverOf(int seat) const override;
  bool ReappliesLanguageOnQuit() const override { return true; }
  void PickHand() override;
};

// Four people passing the device round.
class OfflineGamePlay : public OfflineMatchBase {
 protected:
  std::string_view DemoKey() const override;
  std::string_view ComesFrom() const override;
  int DefaultMode() const override;
  int DefaultValue() const override;
  int DefaultSerial(int turnPosition) const override;
  std::string SeatName(int seat) const override;
  rules::Deal TutorialDeal() const override { return rules::PassAndPlayTutorialDeal(); }
  std::shared_ptr<const match::SeatDriver> DriverOf(int seat) const override;
  bool ReappliesLanguageOnQuit() const override { return false; }
  void PickHand() override;
};

}  // namespace qv
