#pragma once
// The two offline matches on one device: one person against three computer players
// (OfflineSingleGamePlay) and four people passing the device round (OfflineGamePlay).
// They are twins: the same widgets, operations and level flow live in OfflineMatchBase,
// and the few places where they differ are the virtual seams below.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/controller.h"
#include "game/card.h"
#include "game/rules.h"

namespace qv {

class OfflineMatchBase : public Controller {
 public:
  // ---- seats (indexed by seat 0-3)
  std::array<std::string, 4> pName;
  std::array<std::string, 4> playerIndexes{"1", "2", "3", "4"};
  std::vector<std::string> pImg;  // avatar sprite of each seat
  std::array<Widget*, 4> playerName{}, playerScore{}, playerTurns{}, turnTimePlayer{};
  std::array<Widget*, 4> cardImgeHolder{}, centerAnim{}, MessagePop{}, emojPop{};
  std::array<CardModel*, 4> cardModel{};
  std::array<CardFlipper*, 4> flipper{};

  // ---- table and panels
  std::array<Widget*, 4> centerCards{}, clickcard{};
  Widget* centerClickButton = nullptr;
  Widget* viewCardSelectOption = nullptr;
  Widget* pickaCard = nullptr;
  Widget* cardShuffAnim = nullptr;
  Widget* clickHere = nullptr;
  Widget* sandTimerText = nullptr;
  Widget* sandTimerImage = nullptr;
  Widget* startGamePanel = nullptr;
  Widget* startGameText = nullptr;
  Widget* MessagePanel = nullptr;
  Widget* warnMessage = nullptr;
  Widget* findCulpritWindow = nullptr;
  Widget* findCulpritTitle = nullptr;
  Widget* culprit1Name = nullptr;
  Widget* culprit2Name = nullptr;
  Widget* culprit1Indx = nullptr;
  Widget* culprit2Indx = nullptr;
  Widget* catch1Btn = nullptr;
  Widget* catch2Btn = nullptr;
  std::array<Widget*, 2> findCulpritButton{};
  Widget* policeTimerText = nullptr;
  Widget* showResultDialog = nullptr;
  Widget* resultText = nullptr;
  Widget* resultImg = nullptr;
  Widget* theifShow = nullptr;
  Widget* theifIndxShow = nullptr;
  Widget* robberShow = nullptr;
  Widget* robberIndxShow = nullptr;
  Widget* exitGamePanel = nullptr;
  Widget* _exitTitle = nullptr;
  Widget* _exit = nullptr;
  Widget* _exitYes = nullptr;
  Widget* _exitNo = nullptr;
  Widget* startButtonHand = nullptr;
  Widget* centerBoardHand = nullptr;
  std::array<Widget*, 4> cardPickHand{};  // cardPickHand1 … cardPickHand4
  Widget* identifyHand1 = nullptr;
  Widget* identifyHand2 = nullptr;
  Widget* score_100 = nullptr;
  std::array<std::string, 2> myfonts{"en", "bn"};
  std::string emptyCardImg = "emptyCardImg";

  AudioClip startGameSound, playerTurn, businessmanMusic, copMusic, catchTheTheifNowMusic;
  AudioClip correctAnsS, wrongAnsS, missedChance, popMsg;

  // ---- rules and flow
  rules::RuleState state;  // serial, scoresheet, randomindexgen, role positions, guess, outcome
  int turnCount = 0;
  int playerPart = 1;
  int resetflag = 0;
  int levelCount = 1;
  int deleteCard = 0;
  int checker1 = 0;
  std::string colon;
  int mode2 = 0, finalValue = 0;
  int min = 0, secs = 0;
  int totalSeconds = 0, TOTAL_SECONDS = 0;
  bool gameOver = false;
  int finishTime = 0;
  StepHandle turnTimeCR, policeTimerCR;
  // The deck and the card panel answer once per turn and never during the shuffle.
  bool shuffling = false;
  int panelFor = -1;  // turn position the card panel was opened for
  int takenAt = -1;   // turn position whose card has been taken this level

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;
  void Update() override;

  // ---- operations bound to buttons
  void StartGameButton();
  virtual void ClickHereCondition() = 0;
  void clickCard(int n);  // clickCard1 … clickCard4
  void Culprit1ImgClicked();
  void Culprit2ImgClicked();
  void ExitFromGame();
  void exitYes();
  void exitNo();

  // ---- level flow
  void ChangeTurnDeleteCountValue(int dCard, int _index, int mod);
  void FindTheCulpritWindow();
  void resetPlayerCards();
  void showResultDialoge(const std::string& result);
  void CloseTheResultDialog(bool off, int sec, int dCard);
  void CulpritSelected(int b1, int b2, bool val1);
  void AssignValueAfterCheck(int tc, int rc, const std::string& result, const AudioClip& ans, const std::string& sprite,
                             bool dcResult);
  void AssignTurnTimerToPlayer(int index);
  void StartTimer();
  void fillLoading();
  void SandTimeEndGoResult(const std::string& txt, int val1);
  void checkFinishingCodition();
  void goToResultActivity(const std::string& txt);

  Step ShowSuffleAnim();
  Step clickhereRandom();
  Step CheckResult();
  Step scoreUpdateNow();
  Step StartTurnTimer(int v, int serial);
  Step PoliceTurnTimer(int v);
  Step second();
  Step popUpEmojiMessage(int pindex, int img_index);
  Step ShowWarnMessage(std::string txt, double times);
  Step ShowDemoHand(double time1, Widget* hand);

  // ---- helpers
  void ApplyLanguage();
  void Play(const AudioClip& clip);
  bool DemoPending() const;
  void Toast(const std::string& txt, double secs) { StartStep(ShowWarnMessage(txt, secs), "ShowWarnMessage"); }
  void Hand(Widget* hand) { StartStep(ShowDemoHand(DeltaTime(), hand), "ShowDemoHand"); }
  void ShowTurnText(int seat, std::string_view key);
  void HighlightOnly(int seat);
  void RefreshScores();
  bool Playing() const { return finishTime == 0; }

 protected:
  // ---- the seams between the twins
  virtual std::string_view DemoKey() const = 0;
  virtual std::string_view ComesFrom() const = 0;
  virtual int DefaultMode() const = 0;
  virtual int DefaultValue() const = 0;
  virtual int DefaultSerial(int turnPosition) const = 0;
  virtual std::string SeatName(int seat) const = 0;
  virtual rules::Deal TutorialDeal() const = 0;
  virtual bool UsesTurnTimers() const = 0;
  // A computer player acts on its timers; its Robber or Thief card stays hidden.
  virtual bool IsComputer(int seat) const = 0;
  // Whether the table shows this seat the face of its Robber or Thief card.
  virtual bool ShowsCulpritFace(int seat) const = 0;
  virtual bool MayGuessByHand() const = 0;
  virtual bool ReappliesLanguageOnQuit() const = 0;
  // The first picker at the start button (toast and flag in the single-player match).
  virtual void OnFirstPicker(bool atStart) = 0;
  // A turn is handed to SEAT (the Police's turn when POLICE).
  virtual void OnTurnHandedTo(int seat, bool police) = 0;
  // The suspect window for a person at the table: catch buttons and guess time.
  virtual void PrepareHumanGuess() = 0;

  // Shows the card-choice panel with its prompt, for the pick now on.
  void OpenCardPanel();
  // False during the shuffle and once the current pick has been taken.
  bool DeckAnswers() const;
  // The first card, in the order 1 to 4, whose button can still be tapped; -1 when none.
  int FirstFreeCard() const;
  void ShowCard(int seat, const std::string& sprite);
};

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
  bool UsesTurnTimers() const override { return true; }
  bool IsComputer(int seat) const override { return seat != 0; }
  bool ShowsCulpritFace(int seat) const override { return seat == 0; }
  bool MayGuessByHand() const override { return state.serial[static_cast<size_t>(state.police_indx)] == 0; }
  bool ReappliesLanguageOnQuit() const override { return true; }
  void OnFirstPicker(bool atStart) override;
  void OnTurnHandedTo(int seat, bool police) override;
  void PrepareHumanGuess() override;
};

class OfflineGamePlay : public OfflineMatchBase {
 public:
  void ClickHereCondition() override;

 protected:
  std::string_view DemoKey() const override;
  std::string_view ComesFrom() const override;
  int DefaultMode() const override;
  int DefaultValue() const override;
  int DefaultSerial(int turnPosition) const override;
  std::string SeatName(int seat) const override;
  rules::Deal TutorialDeal() const override { return rules::PassAndPlayTutorialDeal(); }
  bool UsesTurnTimers() const override { return false; }
  bool IsComputer(int) const override { return false; }
  bool ShowsCulpritFace(int) const override { return false; }
  bool MayGuessByHand() const override { return true; }
  bool ReappliesLanguageOnQuit() const override { return false; }
  void OnFirstPicker(bool) override {}
  void OnTurnHandedTo(int seat, bool police) override;
  void PrepareHumanGuess() override {}
};

}  // namespace qv
