#pragma once
// The online match screen: the third twin of the offline matches over the same match flow.
// It shows what the flow says and hands the flow what the room delivers. The calls and who
// may send them are in match_calls.h, the seats in match_roster.h, the replay of the room's
// held calls in held_calls.h; which decision fits which step is the flow's.
//
// Every decision, this device's own included, takes effect when the room delivers it, in the
// room's order. Every device books each level itself; the master (whoever the room says it is
// at that moment) deals, closes each level, ends a time match and acts for a seat whose time
// has run out, and writes the scores to the room once a level, where they are only a check.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/controller.h"
#include "match/card.h"
#include "match/flow.h"
#include "match/rules.h"
#include "match/table.h"
#include "online/held_calls.h"
#include "online/match_roster.h"
#include "services/net/client.h"
#include "ui/toast.h"

namespace qv {

class TurnBasedGamePlay : public Controller, public match::MatchView, public match::Table, public net::NetListener {
 public:
  static constexpr const char* kView = "TurnBasedGamePlay";
  static constexpr int EMO_SHOW_EVENT = 1;
  // The master leaves through the exit dialog: the match ends for everybody. Every other
  // device ignores it as it ignores every code but 1.
  static constexpr int kMasterQuits = 3;
  // A device's own mark, raised when it joins: it comes back behind the calls the room held.
  static constexpr int kCaughtUp = 2;

  // ---- state by seat (the index of a player's id among the four ids sorted as text)
  int mode2 = 0, finalValue = 0;
  std::array<std::string, 4> playerIndexes;  // ids as decimal text
  std::array<int, 4> actorOfSeat{};          // the same ids as numbers
  std::array<std::string, 4> pName;
  std::array<std::string, 4> playerImges;
  std::array<int, 4> scoresheet{};  // scores by seat, as this device has booked them
  std::array<bool, 4> departed{};   // the seat's player is not at the table now
  int MsgBoxIndex = -1;
  std::string colon_;

  // ---- this screen's own widgets beside the shared table
  std::array<Widget*, 4> playerNo{}, playerActorNumber{}, playerImg{}, MessageButton{}, leftBadge{};
  std::array<Widget*, 4> youMark{}, youText{};  // "You" beside this device's own seat
  Widget *centerNameText = nullptr, *instructionText = nullptr, *_uInfo = nullptr, *_playerCount = nullptr,
         *_starGameText = nullptr, *logText = nullptr, *ownLabel = nullptr, *_exitButton = nullptr, *findCulpritInstruction = nullptr;
  Widget *emoBox = nullptr, *contentView = nullptr, *contentData = nullptr;
  AudioClip startGameSound, playerTurn, businessmanMusic, copMusic, catchTheTheifNowMusic, correctAnsS, wrongAnsS,
      missedChance, popMsg;
  ui::Toast toast;

  match::MatchFlow flow{*this};
  // The flow's own clock: it follows the frames, and runs ahead quickly while the room's
  // held calls wait for the steps they belong to.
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

  // ---- seats and players
  int LocalSeat() const { return roster_.LocalSeat(); }
  // The room's master now: asked whenever a master's job is due.
  bool IsMaster() const;
  // This device decides for the seat when its time runs out: its own while it is at the
  // table, and every seat while it is the master.
  bool DecidesFor(int seat) const;
  bool Away(int seat) const;
  int SeatOfActor(int actor) const { return roster_.SeatOfActor(actor); }
  int turnCount() const { return flow.turnCount(); }
  int levelCount() const { return flow.levelCount(); }
  // True while the screen replays calls it is behind with: no sounds, toasts or animations.
  bool Replaying() const { return replaying_; }
  // How often the match has ended on this device (once, or it is a fault).
  int matchEnds() const { return matchEnds_; }
  // The line the table shows while the connection is being made again, or empty.
  const std::string& Status() const { return status_; }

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
  void ShowPendingPick(int card) override;
  void ShowPendingBox(int box) override;

  // ---- the room's reports
  void OnPlayerLeftRoom(const net::Player& p) override;
  void OnPlayerEnteredRoom(const net::Player& p) override;
  void OnLeftRoom() override;
  void OnDisconnected(net::DisconnectCause cause) override;
  void OnReconnecting(int attempts, double nextDelaySeconds) override;
  void OnRejoined() override;
  void OnRejoinFailed(net::RejoinEnd end, const std::string& message) override;
  void OnPropertiesWritten(const net::PropertyWrite& w) override;
  void OnEvent(const net::NetEvent& e) override;

  void ShowWarnMessage(const std::string& txt, double times);
  Step popUpEmojiMessage(int pindex, int img_index);

 private:
  net::Client* Net() const;
  const std::string& Font() const;
  void ApplyLanguage();
  void Play(const AudioClip& clip);
  void OnCall(const net::RemoteCall& call);
  void Send(const match::Decision& d);
  void StartMatch(bool doNow);
  void UpdatePlayerTexts();
  void ShowSeatScore(int seat);
  void Announce(int seat, bool police);
  void AssginEmo();
  void ClearPending();
  // The master's jobs that live in the room: the start table, the clock's start, the scores
  // of each booked level, the record of masters. Asked every frame; done by whoever is
  // master then, once.
  void MasterJobs();
  // Whether a room write last made at WRITTEN_AT (-1: never) is to be made now; if so, now is noted.
  bool WriteDue(double& writtenAt);
  // The room's copies checked against this device's own booking.
  void CheckRoomScores();
  void FollowRoomClock();
  int GoneSeats() const;
  Step DisconnectAndGoMenu();
  Step MatchLost();
  Step StarPlaying();

  net::Client::Registration rpc_;
  online::MatchRoster roster_;
  online::HeldCalls held_;
  bool listening_ = false;
  bool started_ = false;
  bool leaving_ = false;
  bool over_ = false;
  bool lost_ = false;
  int matchEnds_ = 0;
  bool replaying_ = false;
  int scoresWritten_ = 0;  // the last level whose scores this device wrote as master
  int scoresChecked_ = 0;
  std::string status_;
  int pendingCard_ = -1, pendingBox_ = -1;
  Color boxColour_;
  online::StartTable startTable_;
  bool resultLoaded_ = false;
  double startWrittenAt_ = -1, clockWrittenAt_ = -1;  // this device's last writes of the two, as master
};

}  // namespace qv
