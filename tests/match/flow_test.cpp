// The match flow on its own: commands in, what the screen must show out, on a clock of
// the test's own and with queued draws.
#include "match/flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/random.h"

namespace qv::match {
namespace {

// Records the few things a screen shows that tell where the flow is.
struct Recorder : MatchView {
  std::vector<std::string> seen;
  int over = 0;
  std::string reason;
  rules::RuleState last;
  int timersShown = 0, maxTimers = 0;
  std::vector<int> revealed;  // seats, in reveal order
  const MatchFlow* flow = nullptr;
  std::vector<std::array<int, 2>> guesses;

  void Add(std::string s) { seen.push_back(std::move(s)); }
  void ShowStarted(const Goal&, int) override { Add("started"); }
  void ShowClock(int, int) override {}
  void ShowClockFill(float) override {}
  void ShowShuffle(bool on) override { Add(on ? "shuffle" : "ready"); }
  void ShowYourTurn() override {}
  void ShowDeckHand() override {}
  void ShowTurn(int seat, bool police, bool) override { Add((police ? "police " : "turn ") + std::to_string(seat)); }
  void HideTurnLights() override {}
  void ShowTurnLight(int, bool) override {}
  int ticks = 0;
  void ShowTurnTimer(int, int tick, float) override {
    ++ticks;
    if (tick == 1) maxTimers = std::max(maxTimers, ++timersShown);
  }
  void ShowTurnTimeWarning(int, bool) override {}
  void ShowTurnTimeUp(int, bool, bool) override {}
  void HideTurnTimer(int) override { --timersShown; }
  void OpenCardPanel(bool) override { Add("panel"); }
  void CloseCardPanel() override {}
  void HideDeck() override {}
  void ShowDeck() override {}
  void TakeCard(int card) override { Add("take " + std::to_string(card)); }
  void ShowTravel(int, bool) override {}
  void RevealCard(int seat, std::string_view role, bool faceUp) override {
    revealed.push_back(seat);
    Add("reveal " + std::to_string(seat) + " " + std::string(role) + (faceUp ? " up" : " hidden"));
  }
  void ShowSuspectWindow(int police, bool, bool, bool, const std::array<int, 2>&) override {
    Add("window " + std::to_string(police));
  }
  void ShowGuessTimer(int) override {}
  void ShowGuessTimeUp() override {}
  void ShowSuspectHand(int) override {}
  void TurnCardsDown() override {}
  void HideSuspectWindow() override {}
  void ShowResult(const rules::Judgement& j, int, int) override {
    Add("result " + std::to_string(static_cast<int>(j.outcome)));
    if (flow) guesses.push_back({flow->state().box1, flow->state().box2});
  }
  void ShowScores(const rules::RuleState&) override {}
  void ShowLevelClosed() override { Add("closed"); }
  void ShowLevelGoal(int) override {}
  void TutorialDone() override { Add("tutorial done"); }
  void ShowTimeUp() override { Add("time up"); }
  void MatchOver(const std::string& why, const rules::RuleState& state) override {
    ++over;
    reason = why;
    last = state;
  }
  int Count(std::string_view prefix) const {
    return static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](const std::string& s) { return s.starts_with(prefix); }));
  }
};

// A player on another device: its turn time runs here, its decisions come from there.
struct Remote : SeatDriver {
  int TurnSeconds(Random&) const override { return 20; }
  int GuessSeconds(Random&) const override { return 20; }
  bool TakesTaps() const override { return false; }
  bool DecidesOnTimeout() const override { return false; }
  Guess GuessOnTimeout(int&) const override { return {}; }
  bool SeesOwnCulprit() const override { return false; }
};

struct Flow : ::testing::Test {
  double now = 0;
  Scheduler steps{&now};
  Random random{7};
  Recorder view;
  MatchFlow flow{view};
  bool isMaster = false;  // for a flow begun as not the master's
  std::shared_ptr<const SeatDriver> person = std::make_shared<PersonHere>();
  std::shared_ptr<const SeatDriver> computer = std::make_shared<ComputerPlayer>();
  std::shared_ptr<const SeatDriver> passing = std::make_shared<PersonPassing>();
  std::shared_ptr<const SeatDriver> remote = std::make_shared<Remote>();

  void SetUp() override {
    random.OnMismatch([](const std::string& why) { ADD_FAILURE() << why; });
  }
  void Begin(Goal goal, std::array<std::shared_ptr<const SeatDriver>, 4> seats, std::array<int, 4> serial = {0, 1, 2, 3},
             bool dealHere = true, bool master = true) {
    MatchFlow::Setup s;
    s.dealHere = dealHere;
    if (!master) s.master = [this] { return isMaster; };
    s.goal = goal;
    s.serial = serial;
    s.seats = seats;
    flow.Configure(std::move(s), steps, this, random);
    flow.Start();
  }
  // Frames as the engine runs them: the per-frame call, then the timers.
  void Run(double seconds, double dt = 0.1) {
    const int n = static_cast<int>(seconds / dt + 0.5);
    for (int i = 0; i < n; ++i) {
      now += dt;
      flow.Frame();
      steps.RunTimers();
    }
  }
  bool RunUntil(MatchFlow::Phase p, double limit) {
    for (double t = 0; t < limit && flow.phase() != p; t += 0.1) Run(0.1);
    return flow.phase() == p;
  }
};

TEST_F(Flow, ComputersPlayALevelOnTheirTimersOnePickPerTurn) {
  // Deal by turn position: Master, Police, Robber, Thief; every computer thinks 5 s.
  for (int v : {5, 0, 0, 0, 0}) random.Queue(v);
  Begin({3, 1}, {computer, computer, computer, computer}, {3, 1, 0, 2});
  EXPECT_EQ(flow.phase(), MatchFlow::Phase::Shuffling);
  Run(2.0);
  EXPECT_EQ(flow.phase(), MatchFlow::Phase::Picking);
  // 5 s counted, 1 s showing the time is up: the first pick comes 6 s after the shuffle.
  Run(5.9);
  EXPECT_EQ(view.Count("take"), 0);
  Run(0.1);
  EXPECT_EQ(view.Count("take"), 1);
  // A second decision for the same turn does nothing.
  flow.Apply({Decision::Kind::Pick, 1});
  EXPECT_EQ(view.Count("take"), 1);
  for (int v : {5, 5, 5, 5, 5}) random.Queue(v);  // three turn timers, the Police's, its guess time
  ASSERT_TRUE(RunUntil(MatchFlow::Phase::Over, 80));
  EXPECT_EQ(view.Count("take"), 4);
  EXPECT_EQ(view.revealed, (std::vector<int>{3, 1, 0, 2}));
  EXPECT_EQ(view.Count("reveal 0 Robber hidden"), 1) << "a computer's culprit card stays hidden";
  EXPECT_EQ(view.Count("window 1"), 1);
  // The computer Police names box 1, the Robber (turn position 2 before the Thief's 3): wrong.
  EXPECT_EQ(view.Count("result " + std::to_string(static_cast<int>(rules::Outcome::Wrong))), 1);
  EXPECT_EQ(view.maxTimers, 1) << "never two turn timers at once";
  EXPECT_EQ(view.over, 1);
  EXPECT_EQ(view.reason, "levels");
  EXPECT_EQ(view.last.scoresheet, (std::array<int, 4>{100, 0, 60, 40}));
  EXPECT_EQ(view.last.serial, (std::array<int, 4>{3, 1, 0, 2})) << "handed over in the order of the last level";
  const size_t left = steps.ActiveCount();
  Run(30);
  EXPECT_EQ(view.over, 1);
  EXPECT_EQ(left, 0u) << "the end stops every step of the match";
}

TEST_F(Flow, TapsAnswerOnlyTheSeatWhoseTurnItIsAndOnlyAfterTheShuffle) {
  for (int v : {0, 0, 0, 0}) random.Queue(v);  // deal: Master, Police, Robber, Thief
  Begin({3, 3}, {person, computer, computer, computer});
  EXPECT_FALSE(flow.DeckTapped()) << "the shuffle is on";
  EXPECT_EQ(flow.turnCount(), 0);
  Run(2.0);
  EXPECT_TRUE(flow.DeckTapped());
  EXPECT_FALSE(flow.DeckTapped()) << "one tap a turn";
  EXPECT_TRUE(flow.CardTapped(2));
  EXPECT_FALSE(flow.CardTapped(1)) << "the panel closed with the first card";
  random.Queue(5);  // the next computer's think time
  Run(1.4);
  EXPECT_EQ(flow.turnCount(), 1);
  EXPECT_FALSE(flow.DeckTapped()) << "a computer's turn";
  EXPECT_FALSE(flow.CardTapped(0));
  EXPECT_FALSE(flow.BoxTapped(1));
  EXPECT_EQ(view.Count("take"), 1);
}

// A decision as it comes back from the room: from the sender's seat, in level LEVEL.
Decision FromRoom(Decision d, int by, bool byMaster, int level, int turn = 0) {
  d.here = false;
  d.by = by;
  d.byMaster = byMaster;
  d.level = level;
  d.turn = turn;
  return d;
}

Decision DealOf(rules::Deal roles) {
  Decision d{Decision::Kind::Deal};
  d.roles = std::move(roles);
  return d;
}

TEST_F(Flow, DecisionsGoThroughTheSinkAndTakeEffectOnlyWhenTheyComeBack) {
  std::vector<Decision> sent;
  flow.OnDecision([&](const Decision& d) { sent.push_back(d); });
  // As online, on a device that is not the master: the deal comes from the room.
  Begin({3, 3}, {person, remote, remote, remote}, {0, 1, 2, 3}, false, false);
  Run(2.0);
  ASSERT_TRUE(flow.DeckTapped());
  EXPECT_FALSE(flow.CardTapped(3)) << "no pick before the deal has come";
  flow.Apply(FromRoom(DealOf({"Thief", "Master", "Police", "Robber"}), 2, true, 1));
  ASSERT_TRUE(flow.Dealt());
  ASSERT_TRUE(flow.CardTapped(3));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].card, 3);
  EXPECT_EQ(sent[0].level, 1);
  EXPECT_EQ(sent[0].turn, 1);
  EXPECT_EQ(view.Count("take"), 0) << "nothing happens until the decision comes back";
  flow.Apply(FromRoom(sent[0], 0, false, 1, 1));
  EXPECT_EQ(view.Count("take 3"), 1);
  // The next pick comes while this device still shows the reveal: it waits for the reveal.
  flow.Apply(FromRoom({Decision::Kind::Pick, 0}, 1, false, 1, 2));
  EXPECT_EQ(view.Count("take"), 1);
  Run(1.4);
  EXPECT_EQ(view.Count("reveal 0 Thief up"), 1) << "the deal from elsewhere, the person's own face";
  EXPECT_EQ(view.Count("take 0"), 1) << "taken once the reveal is over";
  // The same turn decided twice (its player and the master's time-out): the second is
  // refused, and so are a pick by a seat whose turn it is not and a second deal.
  Run(1.4);
  flow.Apply(FromRoom({Decision::Kind::Pick, 1}, 1, true, 1, 2));
  flow.Apply(FromRoom({Decision::Kind::Pick, 1}, 3, false, 1, 3));
  flow.Apply(FromRoom(DealOf({"Master", "Police", "Robber", "Thief"}), 2, true, 1));
  EXPECT_EQ(view.Count("take"), 2);
  EXPECT_EQ(flow.state().randomindexgen, (rules::Deal{"Thief", "Master", "Police", "Robber"}));
  // The remote player's 20 s run out here; its own device or the master sends the pick.
  Run(30);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(flow.turnCount(), 2);
  // Once this device is the master, its timer plays the silent seat.
  isMaster = true;
  Run(0.5);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].kind, Decision::Kind::Pick);
  EXPECT_EQ(sent[1].turn, 3);
  // Not back yet: sent again, and both copies come back; the second is refused.
  Run(kResendSeconds + 0.1);
  ASSERT_EQ(sent.size(), 3u);
  flow.Apply(FromRoom(sent[1], 0, true, 1, 3));
  flow.Apply(FromRoom(sent[2], 0, true, 1, 3));
  EXPECT_EQ(view.Count("take"), 3);
}

TEST_F(Flow, EveryDeviceBooksTheLevelAndOnlyTheMastersCloseAndEndCount) {
  for (int v : {0, 0, 0, 0}) random.Queue(v);  // deal: Master, Police, Robber, Thief
  Begin({1, 2}, {passing, passing, passing, passing}, {0, 1, 2, 3}, true, false);
  Run(2.0);
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(flow.DeckTapped());
    ASSERT_TRUE(flow.CardTapped(k));
    Run(2.3);
  }
  ASSERT_TRUE(flow.DeckTapped());
  random.Queue(5);  // the suspect-hand draw
  ASSERT_TRUE(flow.BoxTapped(1));
  Run(20);
  EXPECT_EQ(view.Count("closed"), 0) << "the level stays open until the master closes it";
  EXPECT_EQ(flow.bookedLevel(), 1);
  // Thief sought, the Robber in box 1: wrong.
  EXPECT_EQ(flow.state().scoresheet, (std::array<int, 4>{100, 0, 60, 40})) << "booked here too";
  flow.Apply(FromRoom({Decision::Kind::CloseLevel}, 1, false, 1));
  EXPECT_EQ(view.Count("closed"), 0) << "a close by a member that is not the master";
  flow.Apply(FromRoom({Decision::Kind::CloseLevel}, 0, true, 2));
  EXPECT_EQ(view.Count("closed"), 0) << "a close for another level";
  flow.Apply(FromRoom({Decision::Kind::CloseLevel}, 0, true, 1));
  EXPECT_EQ(view.Count("closed"), 1);
  flow.Apply(FromRoom({Decision::Kind::CloseLevel}, 0, true, 1));
  EXPECT_EQ(view.Count("closed"), 1) << "a second close for one level";
  EXPECT_EQ(flow.phase(), MatchFlow::Phase::Shuffling);
  EXPECT_EQ(flow.level(), 2);
  // This device's clock reaching zero ends nothing while it is not the master.
  Run(100);
  EXPECT_EQ(flow.min() + flow.secs(), 0);
  EXPECT_EQ(view.over, 0);
  flow.Apply(FromRoom({Decision::Kind::TimeUp}, 1, false, 2));
  EXPECT_EQ(view.over, 0);
  flow.Apply(FromRoom({Decision::Kind::TimeUp}, 0, true, 2));
  EXPECT_EQ(view.over, 1);
  EXPECT_EQ(view.reason, "time");
}

TEST_F(Flow, ADepartedSeatIsPlayedAfterTwoSecondsEvenWhenItLeavesLateInItsTurn) {
  struct Gone : Remote {
    bool* gone;
    explicit Gone(bool* g) : gone(g) {}
    bool Departed() const override { return *gone; }
  };
  bool gone = false;
  std::vector<Decision> sent;
  flow.OnDecision([&](const Decision& d) { sent.push_back(d); });
  auto away = std::make_shared<Gone>(&gone);
  Begin({3, 3}, {away, remote, remote, remote}, {0, 1, 2, 3}, false, false);
  flow.Apply(FromRoom(DealOf({"Thief", "Master", "Police", "Robber"}), 0, true, 1));
  isMaster = true;
  Run(2.0);
  Run(15);
  EXPECT_TRUE(sent.empty() || sent.back().kind != Decision::Kind::Pick) << "a present player keeps its time";
  gone = true;
  Run(kDepartedSeconds + 0.5);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().kind, Decision::Kind::Pick);
  EXPECT_EQ(sent.back().turn, 1);
}

TEST_F(Flow, PassAndPlayWaitsForEveryTapAndAnUnansweredWindowIsAMiss) {
  using O = rules::Outcome;
  // Every level deals Master, Police, Robber, Thief; the Police is turn position 1.
  // Pass-and-play: nothing is picked for anyone; the unanswered window is a miss.
  for (int v : {0, 0, 0, 0}) random.Queue(v);
  Begin({3, 2}, {passing, passing, passing, passing});
  Run(2.0);
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(flow.DeckTapped()) << k;
    ASSERT_TRUE(flow.CardTapped(k));
    Run(2.3);
  }
  ASSERT_EQ(flow.phase(), MatchFlow::Phase::PoliceTurn);
  Run(120);
  EXPECT_EQ(flow.phase(), MatchFlow::Phase::PoliceTurn) << "the Police's turn waits for a tap";
  ASSERT_TRUE(flow.DeckTapped());
  EXPECT_EQ(flow.turnCount(), -1);
  EXPECT_EQ(flow.levelCount(), 2);
  random.Queue(5);  // the suspect-hand draw
  Run(15.9);
  EXPECT_EQ(view.Count("result"), 0);
  Run(0.1);
  EXPECT_EQ(view.Count("result " + std::to_string(static_cast<int>(O::Missed))), 1);

}

TEST_F(Flow, ComputerPoliceNamesBoxOneThenBoxTwoLevelAfterLevel) {
  view.flow = &flow;
  Begin({3, 3}, {computer, computer, computer, computer});
  ASSERT_TRUE(RunUntil(MatchFlow::Phase::Over, 3 * 90));
  EXPECT_EQ(view.guesses, (std::vector<std::array<int, 2>>{{1, 0}, {0, 1}, {1, 0}}));
}

TEST_F(Flow, TimeGoalEndsOnceInTheMiddleOfALevel) {
  for (int v : {5, 0, 0, 0, 0}) random.Queue(v);
  Begin({1, 2}, {computer, computer, computer, computer});
  EXPECT_EQ(flow.TOTAL_SECONDS(), 120);
  Run(119.9);
  EXPECT_EQ(view.over, 0);
  Run(0.2);
  EXPECT_EQ(view.over, 1);
  EXPECT_EQ(view.reason, "time");
  EXPECT_EQ(view.Count("time up"), 1);
  Run(10);
  EXPECT_EQ(view.over, 1);
}

}  // namespace
}  // namespace qv::match
