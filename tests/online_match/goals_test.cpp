// The three goals of an online match, and players who leave, send emoji or lose the
// connection in the middle of it.
#include "online_match/match_fixture.h"

namespace qv::test {
namespace {

using P = match::MatchFlow::Phase;
// Seats, devices and cards are plain ints in these tests, while the arrays and vectors they index
// take size_t.
size_t U(int i) { return static_cast<size_t>(i); }

// A null entry, a device that shows no match, counts as not in the phase, so Until steps on
// instead of reading through it.
bool AllPhase(const std::vector<TurnBasedGamePlay*>& games, P phase) {
  for (auto* g : games)
    if (!g || g->flow.phase() != phase) return false;
  return true;
}

TEST_F(OnlineMatchTest, TheMastersClockEndsATimeMatchOnceFiveMinutesAfterItsFirstShuffle) {
  Seat(1, 5);
  SpinAndStart(200);
  TurnBasedGamePlay* master = Game(Dev(0));
  TurnBasedGamePlay* other = Game(Dev(2));
  ASSERT_TRUE(Until([&] { return master->flow.phase() == P::Picking; }, 10));
  EXPECT_EQ(master->sandTimerText->Text(), "5: 0");
  Seconds(1);
  EXPECT_EQ(master->sandTimerText->Text(), "4: 59");
  // Nobody taps: the timers pick, and the clock runs out in the middle of a level.
  int frames = static_cast<int>(1 / kFrame + 0.5);
  int ends = 0;
  // The count already holds the 30 frames of Seconds(1), so it runs from the moment Picking was
  // seen, and the 0.2 s tolerance below allows 6 frames either way. The 400 s cap, about 12,000
  // frames, ends the loop if the clock never does.
  while (SceneOf(Dev(0)) == "MultiplayerGamePlay" && frames < static_cast<int>(400 / kFrame)) {
    Frames(1);
    ++frames;
    // The pointer belongs to the scene, so it is read only while Dev(2) still shows the match;
    // ends keeps the last count seen before the scene changes.
    if (SceneOf(Dev(2)) == "MultiplayerGamePlay") ends = other->matchEnds();
  }
  EXPECT_NEAR(frames * kFrame, 300.0, 0.2);
  ASSERT_TRUE(Until([&] { return AllIn("ResultActivityOnline"); }, 3));
  EXPECT_EQ(ends, 1) << "the match ends once";
  EXPECT_TRUE(Logged("From 1"));
}

// The score is read from the room as the master sees it, the end of the match from the scenes. The
// gap between them is bounded on both sides: at 3.5 s every device is still in the match, and by 5
// s all must have left it.
TEST_F(OnlineMatchTest, AScoreMatchEndsWhenTheCloseOfTheLevelThatReachedTheTargetArrives) {
  Seat(2, 200);
  SpinAndStart(200);
  auto games = Games();
  auto reached = [&] {
    for (const net::Player& p : Net(Dev(0)).CurrentRoom().Players())
      if (p.GetScore() >= 200) return true;
    return false;
  };
  ASSERT_TRUE(Until(
      [&] {
        // Tapping inside the predicate lets Until play the match, with a round of taps before each
        // frame.
        TapTurns(1);
        return reached();
      },
      400));
  Seconds(3.5);
  EXPECT_TRUE(AllIn("MultiplayerGamePlay")) << "the level is still closing";
  ASSERT_TRUE(Until([&] { return AllIn("ResultActivityOnline"); }, 1.5));
  EXPECT_TRUE(Logged("From 2"));
}

TEST_F(OnlineMatchTest, AnEmojiShowsAtTheSendersSeatOnEveryDeviceAndOtherEventsDoNothing) {
  Seat(3, 2);
  SpinAndStart(200);
  auto games = Games();
  ASSERT_TRUE(Until([&] { return AllPhase(games, P::Picking); }, 10));
  const auto set = Dev(0).Res().SpriteSet("emoj");
  ASSERT_GT(set.size(), 4u);
  // The picker's box stays shut while its card panel is open.
  TurnBasedGamePlay& picker = *Game(AtSeat(games[0]->flow.CurrentSeat()));
  picker.ClickHereCondition();
  picker.OpenEmoMessageBox(picker.LocalSeat());
  EXPECT_FALSE(picker.emoBox->ActiveSelf());

  TurnBasedGamePlay& two = *Game(AtSeat(2));
  // If seat 2 is itself the picker, its box would stay shut as just checked, so the handler is
  // called directly. Both branches send picture 4 from seat 2.
  if (&two != &picker) {
    two.OpenEmoMessageBox(2);
    ASSERT_TRUE(two.emoBox->ActiveSelf());
    ASSERT_GE(two.contentView->Children().size(), 5u);
    // The box's pictures are buttons calling CallEmoNow with their index.
    Widget* fifth = two.contentView->Child("emoji4");
    ASSERT_NE(fifth, nullptr);
    fifth->button->onClickCode();
    EXPECT_FALSE(two.emoBox->ActiveSelf());
  } else {
    two.CallEmoNow(4);
  }
  Frames(3);
  for (auto* g : games) {
    EXPECT_TRUE(g->MessagePop[2]->ActiveSelf()) << "seat " << g->LocalSeat();
    EXPECT_EQ(g->emojPop[2]->image->Shown(), set[4]);
  }
  // Code 2, and an emoji for a seat that is not the sender's, show nothing.
  Net(AtSeat(1)).RaiseEvent(2, {1, 4}, net::EventGroup::All);
  // The payload is a seat and then a picture index. Seat 1 names seat 3 here, so neither bubble 1
  // nor bubble 3 may open.
  Net(AtSeat(1)).RaiseEvent(1, {3, 4}, net::EventGroup::All);
  Frames(3);
  for (auto* g : games) {
    EXPECT_FALSE(g->MessagePop[1]->ActiveSelf());
    EXPECT_FALSE(g->MessagePop[3]->ActiveSelf());
  }
  // With the two waits of 3 frames this makes 111 frames, 3.7 s since the emoji was sent, which
  // leaves 0.2 s for it to have travelled.
  Seconds(3.5);
  for (auto* g : games) EXPECT_FALSE(g->MessagePop[2]->ActiveSelf()) << "the bubble goes after 3.5 s";
}

TEST_F(OnlineMatchTest, WhenTheMasterLeavesEveryoneElseGoesToTheMenuOutOfTheRoom) {
  Seat(3, 2);
  SpinAndStart(200);
  auto games = Games();
  ASSERT_TRUE(Until([&] { return AllPhase(games, P::Picking); }, 10));
  // ExitFromGame opens the panel and exitYes does the leaving. The pointers in games are not used
  // after that, because the menu replaces the scenes that own them.
  games[0]->ExitFromGame();
  EXPECT_TRUE(games[0]->exitGamePanel->ActiveSelf());
  games[0]->exitYes();
  ASSERT_TRUE(Until([&] { return AllIn("Menu"); }, 5));
  for (int d = 0; d < 4; ++d) EXPECT_FALSE(Net(Dev(d)).InRoom()) << d;
  EXPECT_TRUE(Logged("Other player disconnected!"));
}

TEST_F(OnlineMatchTest, APlayerWhoLeavesIsPlayedByTheMastersTimersToTheEndOfTheMatch) {
  Seat(3, 2);
  SpinAndStart(200);
  auto games = Games();
  ASSERT_TRUE(Until([&] { return AllPhase(games, P::Picking); }, 10));
  Game(Dev(2))->exitYes();
  ASSERT_TRUE(Until([&] { return SceneOf(Dev(2)) == "Menu"; }, 5));
  // Frames, TapTurns and AllIn now pass over the leaver, whose menu scene would otherwise keep the
  // last AllIn false for good.
  paused_[2] = true;
  Frames(3);
  for (int d : {0, 1, 3}) {
    EXPECT_EQ(Game(Dev(d))->warnMessage->Text(), "p3 has left the room.");
    EXPECT_TRUE(Game(Dev(d))->MessagePanel->ActiveSelf());
    EXPECT_TRUE(Game(Dev(d))->leftBadge[2]->ActiveSelf()) << "ids 1-4 sit at seats 0-3";
  }
  Seconds(3);
  EXPECT_FALSE(Game(Dev(1))->MessagePanel->ActiveSelf()) << "the toast shows for 3 s";
  // The three others play; the master's timers play seat 2 (turns, and the window and guess).
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return AllIn("ResultActivityOnline");
      },
      400));
  EXPECT_TRUE(Logged("From 3"));
}

// What the table shows, to compare devices.
std::string TableOf(TurnBasedGamePlay& g);

TEST_F(OnlineMatchTest, AMatchScreenCreatedLateGetsEveryCallAndCatchesUp) {
  Seat(3, 2);
  // The steps of SpinAndStart are written out because it waits until all four devices show the
  // match, and Dev(3) has to be paused as soon as the master is there.
  ASSERT_TRUE(Net(Dev(0)).LoadLevel("SelectMultiplayerSerial"));
  ASSERT_TRUE(Until([&] { return AllIn("SelectMultiplayerSerial"); }));
  Frames(2);
  Dev(0).Rand().Queue(200);
  Dev(0).CurrentScene()->Click(W(Dev(0), "SpinButton"));
  ASSERT_TRUE(Until([&] { return Visible(Dev(0), "startButton"); }, 20));
  Seconds(1);
  Dev(0).CurrentScene()->Click(W(Dev(0), "startButton"));
  ASSERT_TRUE(Until([&] { return SceneOf(Dev(0)) == "MultiplayerGamePlay"; }, 20));
  // The fourth device is busy while the others deal, start and pick twice.
  paused_[3] = true;
  std::vector<TurnBasedGamePlay*> three;
  // AllIn skips the paused device, so this waits for the first three alone.
  ASSERT_TRUE(Until([&] { return AllIn("MultiplayerGamePlay"); }, 5));
  for (int d = 0; d < 3; ++d) three.push_back(Game(Dev(d)));
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return three[0]->flow.deleteCard() == 2;
      },
      30));
  Seconds(1.5);
  paused_[3] = false;
  ASSERT_TRUE(Until([&] { return Game(Dev(3)) != nullptr; }, 3));
  Seconds(2);
  for (auto* g : Games()) EXPECT_EQ(TableOf(*g), TableOf(*three[0])) << "seat " << g->LocalSeat();
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return AllIn("ResultActivityOnline");
      },
      200));
}

// Nothing that depends on who is looking, such as LocalSeat(), goes into the string, so two
// devices in step give equal text. A field added here is compared in every catch-up test.
std::string TableOf(TurnBasedGamePlay& g) {
  const auto& st = g.flow.state();
  std::string s = "level " + std::to_string(g.flow.levelCount()) + " phase " +
                  std::to_string(static_cast<int>(g.flow.phase())) + " seat " + std::to_string(g.flow.CurrentSeat()) +
                  " taken " + std::to_string(g.flow.deleteCard()) + " culprit " + std::to_string(st.detect_culprit) +
                  " scores";
  for (int x : g.scoresheet) s += " " + std::to_string(x);
  s += " order";
  for (int x : st.serial) s += " " + std::to_string(x);
  for (int c = 0; c < 4; ++c) s += g.clickcard[U(c)]->Interactable() ? " on" : " off";
  return s;
}

TEST_F(OnlineMatchTest, ADeviceCutOffMidLevelOrInThePolicePhaseCatchesUpOnRejoining) {
  struct Case {
    bool police;  // cut off in the police phase, else after the first pick
    bool split;   // what the room sends again reaches it a message per frame
  };
  int round = 0;
  for (const Case& k : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    const bool police = k.police;
    SCOPED_TRACE(std::string(police ? "police phase" : "mid-level") + (k.split ? ", split" : ""));
    // Seat appends to both lists, so they are emptied first; it shrinks gates_ itself. The hub
    // lives on through the rounds, hence a new room name for each, cut0 to cut3.
    devices_.clear();
    paused_.clear();
    Seat(3, 4, "cut" + std::to_string(round++));
    SpinAndStart(200);
    auto games = Games();
    int cut = 2;
    if (police) {
      ASSERT_TRUE(Until(
          [&] {
            // With -1 the Police does not tap, so no tap ends the phase before all four games show
            // it.
            TapTurns(-1);
            return AllPhase(games, P::PoliceTurn);
          },
          60));
      games[0]->ClickHereCondition();
      const auto& st = games[0]->flow.state();
      // police_indx is a place in serial, not a seat. With serial 0, 1, 2, 3 and place 3, seat 3
      // is cut off; place 0 would give the master, so the next place gives seat 1. The remainder
      // wraps place 3 round to 0.
      cut = st.serial[U(st.police_indx)];
      if (cut == 0) cut = st.serial[U((st.police_indx + 1) % 4)];  // the master stays
    } else {
      ASSERT_TRUE(Until(
          [&] {
            TapTurns(1);
            return games[0]->flow.deleteCard() == 1;
          },
          30));
    }
    Net(Dev(cut)).DropConnection();
    // Paused at once, the device runs no frame in which it could notice the loss, so the table
    // saved next is the one from the moment of the cut.
    paused_[U(cut)] = true;
    const std::string before = TableOf(*games[U(cut)]);
    // Long enough for the master's timers to act for the absent seat, within the kept 30 s.
    Until(
        [&] {
          // This predicate is never true: Until serves to tap through about 360 frames, and its
          // result is not used.
          TapTurns(1);
          return false;
        },
        12);
    // Set before the device runs again, so that the answer to its rejoining already passes through
    // the gate.
    SplitArrivals(cut, k.split);
    paused_[U(cut)] = false;
    Frames(1);  // it sees its connection gone and asks to rejoin
    ASSERT_TRUE(Until([&] { return Net(Dev(cut)).InRoom(); }, 3));
    if (k.split) {
      ASSERT_TRUE(Until([&] { return gates_[U(cut)]->held.empty(); }, 10));
      SplitArrivals(cut, false);
    }
    Seconds(2);
    const std::string now = TableOf(*games[0]);
    // Without this check the comparison below would also pass if nothing had happened while the
    // device was away.
    EXPECT_NE(TableOf(*games[U(cut)]), before) << "it missed something";
    // The pointers date from before the cut, so this relies on the device keeping its match scene
    // through the rejoin.
    for (auto* g : games) EXPECT_EQ(TableOf(*g), now) << "seat " << g->LocalSeat();
    ASSERT_TRUE(Until(
        [&] {
          TapTurns(1);
          return AllIn("ResultActivityOnline");
        },
        200));
  }
}

}  // namespace
}  // namespace qv::test
