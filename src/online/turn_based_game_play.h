#pragma once
// The online match: the third twin of the offline matches over the same match flow. The
// master client deals each level, books the points into the players' scores and closes
// the level; the device whose turn it is sends its own pick and the police device its own
// guess. Every decision travels as a remote call to everybody, buffered in the room, and
// every device applies what arrives, so all four play the same commands in the same order.
//
// Receivers check the server-stamped sender of every call against the player who may send
// it at that moment; anything else is logged and ignored. A player who has left is played
// by the master client on the timers a silent player gets.
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/controller.h"
#include "match/card.h"
#include "match/flow.h"
#include "match/rules.h"
#include "match/table.h"
#include "services/net/client.h"
#include "services/net/turn_manager.h"
#include "ui/toast.h"

namespace qv {

class TurnBasedGamePlay : public Controller,
                          public match::MatchView,
                          public match::Table,
                          public net::NetListener,
                          public net::TurnListener {
 public:
  static constexpr const char* kView = "TurnBasedGamePlay";
  static constexpr int EMO_SHOW_EVENT = 1;
  // A rejoined device's mark behind the calls the room sends it again; it heeds only its own,
  // and every other device ignores it as it ignores every code but 1.
  static constexpr int kBackMark = 2;

  // ---- state by seat (the index of a player's id among the four ids sorted as text)
  int mode2 = 0, finalValue = 0;
  std::array<std::string, 4> playerIndexes;  // ids as decimal text
  std::array<int, 4> actorOfSeat{};          // the same ids as numbers
  std::array<std::string, 4> pName;
  std::array<std::string, 4> playerImges;
  std::array<int, 4> scoresheet{};  // player scores by seat, as last read
  std::array<int, 4> serial{0, 1, 2, 3};
  std::array<bool, 4> departed{};  // the seat's player has left the room
  int MsgBoxIndex = -1;
  std::string colon_;
  bool IsShowingResults = false;

  // ---- this screen's own widgets beside the shared table
  std::array<Widget*, 4> playerNo{}, playerActorNumber{}, playerImg{}, MessageButton{}, leftBadge{};
  Widget *centerNameText = nullptr, *instructionText = nullptr, *_uInfo = nullptr, *_playerCount = nullptr,
         *_starGameText = nullptr, *logText = nullptr, *_exitButton = nullptr, *findCulpritInstruction = nullptr;
  Widget *emoBox = nullptr, *contentView = nullptr, *contentData = nullptr;
  AudioClip startGameSound, playerTurn, businessmanMusic, copMusic, catchTheTheifNowMusic, correctAnsS, wrongAnsS,
      missedChance, popMsg;
  ui::Toast toast;

  match::MatchFlow flow{*this};
  // The flow's own clock: it follows the frames, and runs ahead quickly while calls that
  // arrived wait for the step they belong to (a screen created late, a device that rejoined).
  double flowNow = 0;
  Scheduler flowSteps{&flowNow};
  const rules::RuleState& state = flow.state();

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;
  void Update() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  // ---- buttons
  void ClickHereCondition();
  void clickCard(int c);  // card index 0-3
  void Culprit1ImgClicked();
  void Culprit2ImgClicked();
  void OpenEmoMessageBox(int seat);
  void CloseEmoMessageBox();
  void CallEmoNow(int img_index);
  void ExitFromGame();
  void exitYes();
  void exitNo();

  // ---- remote calls, as every receiver runs them
  void RPC_AssignIndexFromRandToCard(const std::string& s1, const std::string& s2, const std::string& s3,
                                     const std::string& s4);
  void RPC_HideStartButton(bool doNow);
  void RPC_ChangeTurnDeleteCountValue(int dCard, int _index, int mod);
  void RPC_CulpritSelected(int b1, int b2, bool val1);
  void RPC_CloseTheResultDialog(bool off, int sec, int dCard);
  void RPC_SandTimeEndGoResult(const std::string& txt, int val1);

  // ---- seats and players
  void UpdatePlayerTexts();
  int LocalSeat() const { return localSeat_; }
  bool IsMaster() const;
  // This device decides for the seat when its time runs out: its own, or one whose player
  // has left when this device is the master client.
  bool DecidesFor(int seat) const;
  int SeatOfActor(int actor) const;
  int turnCount() const { return flow.turnCount(); }
  int levelCount() const { return flow.levelCount(); }
  // True while the screen replays calls it is behind with: no sounds, toasts or animations.
  bool Replaying() const { return replaying_; }
  int TimeEndCalls() const { return timeEndCalls_; }
  // How often the match has ended on this device (once, or it is a fault).
  int matchEnds() const { return matchEnds_; }

  // ---- what the flow shows
  void ShowStarted(const match::Goal& goal, int levelCount) override;
  void ShowClock(int min, int secs) override;
  void ShowClockFill(float fill) override;
  void ShowShuffle(bool on) override;
  void ShowYourTurn() override {}
  void ShowDeckHand() override {}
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
  void ShowSuspectHand(int) override {}
  void TurnCardsDown() override;
  void HideSuspectWindow() override;
  void ShowResult(const rules::Judgement& judgement, int thiefSeat, int robberSeat) override;
  void ShowScores(const rules::RuleState& state) override;
  void ShowLevelClosed() override;
  void ShowLevelGoal(int levelCount) override;
  void TutorialDone() override {}
  void ShowTimeUp() override;
  void MatchOver(const std::string& reason, const rules::RuleState& state) override;

  // ---- the room's reports
  void OnPlayerLeftRoom(const net::Player& p) override;
  void OnPlayerEnteredRoom(const net::Player& p) override;
  void OnLeftRoom() override;
  void OnDisconnected(net::DisconnectCause cause) override;
  void OnJoinedRoom() override;
  void OnEvent(const net::NetEvent& e) override;

  // ---- the turn manager
  void StartTurn();
  void MakeTurn(int dummy_index);
  void OnTurnBegins(int turn) override;
  void OnTurnCompleted(int turn) override;
  void OnPlayerMove(const net::Player& player, int turn, const net::Value& move) override;
  void OnPlayerFinished(const net::Player& player, int turn, const net::Value& move) override;
  void OnTurnTimeEnds(int turn) override;

  void ShowWarnMessage(const std::string& txt, double times);
  Step popUpEmojiMessage(int pindex, int img_index);

 private:
  net::Client* Net() const;
  const std::string& Font() const;
  void ApplyLanguage();
  void Play(const AudioClip& clip);
  // What arrives from the room, in the room's order: remote calls and the departures and
  // returns of players, which must take effect at their place among the calls.
  struct Pending {
    enum class Kind { Call, Departed, Returning, Back } kind = Kind::Call;
    net::RemoteCall call;
    int seat = -1;
  };
  enum class Fit { Now, Later, Never };
  void OnCall(const net::RemoteCall& call);
  void Pump();
  Fit Fits(const net::RemoteCall& call) const;
  void Dispatch(const net::RemoteCall& call);
  // The sender may send METHOD now: the player at SEAT, or the master client for it once
  // its player has left.
  bool SentBySeat(const net::RemoteCall& call, int seat) const;
  bool SentByMaster(const net::RemoteCall& call) const;
  void Send(const std::string& method, net::ValueList args);
  void Decided(const match::Decision& d);
  void DoRandomCardInitialize();
  void ReadTable();
  void Announce(int seat, bool police);
  void AssginEmo();
  Step DisconnectAndGoMenu();
  Step StarPlaying();

  net::Client::Registration rpc_;
  std::unique_ptr<net::TurnManager> turns_;
  bool listening_ = false;
  int localSeat_ = -1;
  int masterActor_ = 0;
  bool started_ = false;
  bool endSent_ = false;
  bool leaving_ = false;
  bool over_ = false;
  int matchEnds_ = 0;
  std::deque<Pending> pending_;
  bool replaying_ = false, catchUp_ = false;
  bool closing_ = false;  // the close has come; the level takes it after its booking wait
  int callsSeen_ = 0, seenBeforeDrop_ = 0;
  bool awaitingMark_ = false, rejoinPending_ = false;
  std::array<bool, 4> returning_{};
  int timeEndCalls_ = 0;
  rules::Outcome lastOutcome_ = rules::Outcome::Missed;
  std::array<int, 4> levelPoints_{};  // by turn position, of the level last judged
};

}  // namespace qv
