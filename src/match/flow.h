#pragma once
// The level flow every match plays: shuffle, four picks with their reveals, the Police's
// turn, the guess, judging, booking and the close of the level with the finishing test.
//
// The flow takes commands (start, pick, open the suspect window, guess, time-outs, frames)
// and tells a MatchView what the screen must show. Time comes from the scheduler it is
// given and randomness from the Random it is given, so a test can run it without a scene.
//
// Who decides each step is the seat's SeatDriver: the person on this device, a computer
// player, a person the device is passed to, or a player on another device. Decisions made
// on this device (taps, a timer running out) go through Decide(); an offline screen applies
// them at once, an online one sends them and applies what comes back in the room's order,
// so that every device runs the same decisions in the same order. Apply() is the one place
// that says which decision fits which step and who may make it.
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/step.h"
#include "match/rules.h"

namespace qv {
class Random;
}

namespace qv::match {

// A goal as the goal screen writes it: 1 minutes, 2 target score, 3 levels.
struct Goal {
  int mode = 0;
  int value = 0;
};

// The Police's guess: (1, 0) box 1, (0, 1) box 2, (0, 0) none.
struct Guess {
  int box1 = 0;
  int box2 = 0;
};

// Who plays a seat.
class SeatDriver {
 public:
  virtual ~SeatDriver() = default;
  // Seconds of the turn timer when this seat's turn starts; 0: its turn waits for it.
  virtual int TurnSeconds(Random& random) const = 0;
  // Seconds of the guess timer when this seat is the Police.
  virtual int GuessSeconds(Random& random) const = 0;
  // Taps on this device act for the seat.
  virtual bool TakesTaps() const = 0;
  // This device decides for the seat when its time runs out (another device does otherwise).
  virtual bool DecidesOnTimeout() const = 0;
  // The guess made for the seat when its guess timer runs out. CHECKER is the match's
  // alternation of computer guesses.
  virtual Guess GuessOnTimeout(int& checker) const = 0;
  // The table of this device shows the seat its own Robber or Thief face.
  virtual bool SeesOwnCulprit() const = 0;
  // The person who holds this device all match: told when it is their turn, and shown the
  // catch buttons. A person the device is passed to is pointed at the deck instead.
  virtual bool OwnsDevice() const { return false; }
  // A computer player: its own toasts and suspect-window title, no catch buttons.
  virtual bool IsComputer() const { return false; }
  // The seat's player is not at the table now (gone from the room, or cut off): its turns
  // are played after kDepartedSeconds.
  virtual bool Departed() const { return false; }
};

// A departed seat's turn and guess are played this long after they start (or after it
// departs, when that is later), not after the full time a present player gets.
inline constexpr int kDepartedSeconds = 2;
// A decision sent from this device that has not come back by then is sent again; a second
// copy of one decision is refused by Apply on every device.
inline constexpr double kResendSeconds = 3.0;

// The person holding this device (seat 0 of the single-player match).
class PersonHere : public SeatDriver {
 public:
  int TurnSeconds(Random&) const override { return 20; }
  int GuessSeconds(Random&) const override { return 15; }
  bool TakesTaps() const override { return true; }
  bool DecidesOnTimeout() const override { return true; }
  Guess GuessOnTimeout(int&) const override { return {}; }
  bool SeesOwnCulprit() const override { return true; }
  bool OwnsDevice() const override { return true; }
};

// A computer player: acts only when its timers run out, after 5-14 s of thinking.
class ComputerPlayer : public SeatDriver {
 public:
  int TurnSeconds(Random& random) const override;
  int GuessSeconds(Random& random) const override;
  bool TakesTaps() const override { return false; }
  bool DecidesOnTimeout() const override { return true; }
  // Box 1, box 2, box 1 … over the levels in which a computer is the Police.
  Guess GuessOnTimeout(int& checker) const override;
  bool SeesOwnCulprit() const override { return false; }
  bool IsComputer() const override { return true; }
};

// A person the device is passed to: no turn timer, nothing decided for them, and the
// culprits' cards stay hidden from everybody at the table.
class PersonPassing : public SeatDriver {
 public:
  int TurnSeconds(Random&) const override { return 0; }
  int GuessSeconds(Random&) const override { return 15; }
  bool TakesTaps() const override { return true; }
  bool DecidesOnTimeout() const override { return true; }
  Guess GuessOnTimeout(int&) const override { return {}; }
  bool SeesOwnCulprit() const override { return false; }
};

// What the screen must show. Seats are 0-3; the flow never touches widgets or sounds.
class MatchView {
 public:
  virtual ~MatchView() = default;
  // The start panel goes, the goal is shown and its toast.
  virtual void ShowStarted(const Goal& goal, int levelCount) = 0;
  virtual void ShowClock(int min, int secs) = 0;
  virtual void ShowClockFill(float fill) = 0;
  // ON: the cards are being shuffled and cannot be taken; off: they lie ready.
  virtual void ShowShuffle(bool on) = 0;
  // It is the person's turn (the toast that says so).
  virtual void ShowYourTurn() = 0;
  // The pointing hand at the deck (tutorial only).
  virtual void ShowDeckHand() = 0;
  // Whose turn it is: the text and the turn sound. POLICE: the Police's turn, looking for
  // the Thief when THIEF.
  virtual void ShowTurn(int seat, bool police, bool thief) = 0;
  virtual void HideTurnLights() = 0;
  virtual void ShowTurnLight(int seat, bool on) = 0;
  // Tick TICK (from 1) of the seat's turn timer, and the share of its time left.
  virtual void ShowTurnTimer(int seat, int tick, float fill) = 0;
  // The twentieth tick: the deck and the card panel go; PERSON: the person is warned.
  virtual void ShowTurnTimeWarning(int seat, bool person) = 0;
  // The timer has run out for SEAT.
  virtual void ShowTurnTimeUp(int seat, bool computer, bool police) = 0;
  virtual void HideTurnTimer(int seat) = 0;
  // The card-choice panel for a pick, with the tutorial hand when TUTORIAL.
  virtual void OpenCardPanel(bool tutorial) = 0;
  virtual void CloseCardPanel() = 0;
  virtual void HideDeck() = 0;
  virtual void ShowDeck() = 0;
  // The card CARD leaves the table.
  virtual void TakeCard(int card) = 0;
  // The picked card travels to SEAT (on) or has arrived (off).
  virtual void ShowTravel(int seat, bool on) = 0;
  // The seat's card shows ROLE: face up when FACEUP, else the hidden identity.
  virtual void RevealCard(int seat, std::string_view role, bool faceUp) = 0;
  // The suspect window for the Police at seat POLICE, played by a computer or by the person
  // who holds the device (OWNSDEVICE); SEATS are the seats in boxes 1 and 2.
  virtual void ShowSuspectWindow(int police, bool computer, bool ownsDevice, bool thief,
                                 const std::array<int, 2>& seats) = 0;
  // Tick TICK (from 1) of the guess timer; then the second in which its time is up.
  virtual void ShowGuessTimer(int tick) = 0;
  virtual void ShowGuessTimeUp() = 0;
  // The tutorial hand at suspect box BOX (1 or 2), the one that holds the culprit sought.
  virtual void ShowSuspectHand(int box) = 0;
  virtual void TurnCardsDown() = 0;
  virtual void HideSuspectWindow() = 0;
  // The level result dialog and the judged outcome.
  virtual void ShowResult(const rules::Judgement& judgement, int thiefSeat, int robberSeat) = 0;
  // The scores after a booking; shown only, never sent anywhere.
  virtual void ShowScores(const rules::RuleState& state) = 0;
  // The level is over: empty seat cards, no dialog.
  virtual void ShowLevelClosed() = 0;
  virtual void ShowLevelGoal(int levelCount) = 0;
  // The first level has been played.
  virtual void TutorialDone() = 0;
  // The clock has run out (shown before MatchOver).
  virtual void ShowTimeUp() = 0;
  // The match has ended: REASON for the log; the state in the turn order of the last level.
  virtual void MatchOver(const std::string& reason, const rules::RuleState& state) = 0;
  // A tap of this device waits for its decision to come back: the card CARD lifts, or the
  // suspect box BOX lights; -1 clears it.
  virtual void ShowPendingPick(int /*card*/) {}
  virtual void ShowPendingBox(int /*box*/) {}
};

// A decision: made on this device (a tap, a timer), or arriving from the room.
// Pick, OpenWindow and Guess belong to the seat whose turn it is; Deal, CloseLevel and
// TimeUp are the master's jobs (see Setup::master), and the master may also act for a seat
// whose time has run out.
struct Decision {
  enum class Kind { Pick, OpenWindow, Guess, CloseLevel, TimeUp, Deal } kind = Kind::Pick;
  int card = -1;
  Guess guess{};
  rules::Deal roles{};  // Deal
  int gone = 0;         // Deal: seats (a bit each) gone for good, which score nothing more
  // The level it belongs to (from 1) and, for a pick, which of the level's four it is
  // (1-4); 0: the current one.
  int level = 0;
  int turn = 0;
  // Who made it. HERE: this device, offline (nothing to check). Otherwise BY is the seat of
  // the sender (-1: none) and BYMASTER whether the sender was the master when it came.
  bool here = true;
  int by = -1;
  bool byMaster = false;
};

class MatchFlow {
 public:
  // Which flow step a level is in.
  enum class Phase { Waiting, Shuffling, Picking, Revealing, PoliceTurn, Guessing, Judged, Over };

  struct Setup {
    Goal goal;
    std::array<int, 4> serial{0, 1, 2, 3};
    std::array<int, 4> scoresheet{0, 0, 0, 0};  // by turn position, at the start
    std::array<std::shared_ptr<const SeatDriver>, 4> seats;  // by seat
    bool tutorial = false;
    rules::Deal tutorialDeal{};
    // The deal is made here at the first pick; false: a Deal decision brings it before the
    // level's first pick (online: the master's, asked for on this device when it is master).
    bool dealHere = true;
    // This device does the master's jobs now (deal, close, the clock's end, acting for a
    // seat whose time ran out). Asked each time a job is due; none: always (offline).
    std::function<bool()> master;
    // From the judging of a guess to the booking of its points.
    double bookingDelay = 1.0;
    // The match clock starts at the end of the first shuffle, not at the start (online).
    bool clockAfterShuffle = false;
    // This device's own clock ends a time match; false: the screen calls EndByClock().
    bool clockEndsHere = true;
  };

  explicit MatchFlow(MatchView& view) : view_(view) {}
  MatchFlow(const MatchFlow&) = delete;
  MatchFlow& operator=(const MatchFlow&) = delete;

  // STEPS runs the flow's timed steps, all started with OWNER (the end of the match stops
  // every step of OWNER); RANDOM draws every number.
  void Configure(Setup setup, Scheduler& steps, const void* owner, Random& random);
  // Where this device's decisions go; offline they are applied at once (the default).
  void OnDecision(std::function<void(const Decision&)> sink) { sink_ = std::move(sink); }

  // ---- commands
  void Start();
  // A tap on the deck by whoever holds the device: opens the card panel or, on the Police's
  // turn, asks for the suspect window. False when the deck does not answer now.
  bool DeckTapped();
  // A tap on card CARD (0-3) of the open panel.
  bool CardTapped(int card);
  // A tap on suspect box BOX (1 or 2) by whoever holds the device.
  bool BoxTapped(int box);
  // Takes a decision, this device's or another's, in the order they come. One that belongs
  // to a step the level is about to reach by its own timers (the end of a shuffle or a
  // reveal) waits for it, and so does everything behind it; one that fits no step of the
  // level, or comes from someone who may not make it, is refused and logged. The same rule
  // on every device refuses the same decisions.
  void Apply(const Decision& d);
  // The master's clock has run out (Setup::clockEndsHere false): the master ends the match.
  void EndByClock();
  // The match clock shows SECONDSLEFT (a clock kept elsewhere, the room's).
  void SyncClock(int secondsLeft);
  // Once a frame: decisions that waited for a step, and the clock's end, which may come in
  // the middle of a level. A goal value of 0 ends the match on its first frame.
  void Frame();

  // ---- what the screen and tests may read
  const rules::RuleState& state() const { return state_; }
  Phase phase() const { return phase_; }
  // Picks done in the level: 0-3 while picking, 4 on the Police's turn, -1 from the suspect
  // window until the level closes.
  int turnCount() const;
  // The person on this device may act now (tap the deck).
  bool PersonMayAct() const { return mayAct_; }
  int levelCount() const { return levelCount_; }
  // The level being played (from 1; the next one from its close on).
  int level() const { return level_; }
  // The last level whose points are booked (0: none yet).
  int bookedLevel() const { return bookedLevel_; }
  bool Dealt() const { return dealt_; }
  // Decisions that wait for a step.
  bool Holding() const { return !inbox_.empty(); }
  size_t HeldCount() const { return inbox_.size(); }
  // Counts every step a decision has moved the level on.
  int progress() const { return progress_; }
  // What every device must agree on, level by level.
  struct LevelRecord {
    int level = 0;
    rules::Deal deal{};
    std::array<int, 4> cards{-1, -1, -1, -1};  // by turn position
    std::array<int, 4> serial{};
    Guess guess{};
    std::array<int, 4> points{};  // by seat
    int gone = 0;
    double took = 0;  // seconds from its shuffle to its close
  };
  const std::vector<LevelRecord>& history() const { return history_; }
  int deleteCard() const { return deleteCard_; }
  int checker1() const { return checker1_; }
  int min() const { return min_; }
  int secs() const { return secs_; }
  int totalSeconds() const { return totalSeconds_; }
  int TOTAL_SECONDS() const { return TOTAL_SECONDS_; }
  bool Over() const { return phase_ == Phase::Over; }
  // The seat whose turn it is (the picker, or the Police), or -1.
  int CurrentSeat() const;

 private:
  Step PlayLevel();
  Step StartTurnTimer(int v, int serial);
  Step PoliceTurnTimer(int v);
  Step second();
  // The match clock of the time goal, started once.
  void StartTimer();
  Step DeckBack();
  // Waits until Apply brings the decision this level step is waiting for.
  struct Await;
  Await Next();

  const SeatDriver& Driver(int seat) const { return *setup_.seats[static_cast<size_t>(seat)]; }
  StepHandle Run(Step step, const char* name);
  void AnnounceFirstPicker(bool atStart);
  void AssignTurnTimerToPlayer(int index);
  void FindTheCulpritWindow();
  void Decide(Decision d);
  void DecideTap(Decision d);
  enum class Fit { Now, Later, Never };
  Fit Classify(const Decision& d, std::string& why) const;
  void Take(const Decision& d);
  void Drain();
  bool Master() const { return !setup_.master || setup_.master(); }
  // The master's job for one level, sent again until it has come back.
  Step DealWhenDue(int level);
  Step CloseWhenDue(int level);
  Step Resend(Decision d, int at);
  bool FirstFreeCard(int& card) const;
  void goToResultActivity(const std::string& reason);
  // Test of the score and level goals when a level closes; true when the match is over.
  bool checkFinishingCodition();

  MatchView& view_;
  Scheduler* steps_ = nullptr;
  const void* owner_ = nullptr;
  Random* random_ = nullptr;
  Setup setup_;
  std::function<void(const Decision&)> sink_;

  rules::RuleState state_;
  Phase phase_ = Phase::Waiting;
  int pick_ = 0;            // turn position whose pick is on
  int levelCount_ = 1;
  int deleteCard_ = 0;      // cards taken in the level, for the log
  int checker1_ = 0;
  bool mayAct_ = false;     // the deck answers the current seat
  bool timed_ = false;      // the current turn has a turn timer
  bool panelOpen_ = false;  // the card panel was opened for the current pick
  bool boxTapped_ = false;  // the Police has tapped a box in this window
  std::array<bool, 4> onTable_{true, true, true, true};
  bool clockRunning_ = false;
  int min_ = 0, secs_ = 0, totalSeconds_ = 0, TOTAL_SECONDS_ = 0;
  StepHandle turnTimer_, guessTimer_;
  std::shared_ptr<StepState> waiting_;  // the level step, while it waits for a decision
  std::optional<Decision> arrived_;
  std::deque<Decision> inbox_;  // in the order they came, the first one next
  bool draining_ = false;
  int level_ = 1;
  int bookedLevel_ = 0;
  bool dealt_ = false;  // the current level's deal has come
  int progress_ = 0;
  bool endSent_ = false;
  StepHandle dealJob_, closeJob_;
  int gone_ = 0;  // seats gone for good, as the level's deal says
  std::vector<LevelRecord> history_;
  double levelBegan_ = 0;
};

}  // namespace qv::match
