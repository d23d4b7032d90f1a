// Players whose ids run past 9: the match seats them by their ids as text, the wheel by
// their ids as numbers; and the start of a match whose seat-0 player is already gone.
#include <algorithm>

#include "online_match/match_fixture.h"

namespace qv::test {
namespace {

using P = match::MatchFlow::Phase;
size_t U(int i) { return static_cast<size_t>(i); }
const std::array<int, 4> kIds{2, 5, 10, 11};

TEST_F(OnlineMatchTest, IdsTwoFiveTenElevenSitAsTextInTheMatchAndAsNumbersOnTheWheel) {
  Seat(3, 2, "ids", kIds);
  ASSERT_TRUE(Net(Dev(0)).LoadLevel("SelectMultiplayerSerial"));
  ASSERT_TRUE(Until([&] { return AllIn("SelectMultiplayerSerial"); }));
  Frames(2);
  Dev(0).Rand().Queue(200);  // wheel seats 0-3 get the serials 1, 2, 3, 4
  Dev(0).CurrentScene()->Click(W(Dev(0), "SpinButton"));
  ASSERT_TRUE(Until([&] { return Visible(Dev(0), "startButton"); }, 20));
  Seconds(1);
  for (int d = 0; d < 4; ++d) {
    EXPECT_EQ(Wheel(Dev(d))->playerIndexes, kIds) << "device " << d;
    for (int id : kIds) {
      const net::Player p = Net(Dev(d)).CurrentRoom().GetPlayer(id);
      const int wheelSeat = static_cast<int>(std::find(kIds.begin(), kIds.end(), id) - kIds.begin());
      EXPECT_EQ(p.GetPlayerNumber(), wheelSeat + 1) << "id " << id << " on device " << d;
      EXPECT_EQ(p.GetScore(), wheelSeat + 1);
    }
  }
  Dev(0).CurrentScene()->Click(W(Dev(0), "startButton"));
  ASSERT_TRUE(Until([&] { return AllIn("MultiplayerGamePlay"); }, 20));
  Frames(2);
  // Match seats 0-3: ids 10, 11, 2, 5; devices 1-4 hold ids 2, 5, 10, 11.
  const std::array<int, 4> seatOfDevice{2, 3, 0, 1};
  for (int d = 0; d < 4; ++d) {
    TurnBasedGamePlay& g = *Game(Dev(d));
    EXPECT_EQ(g.actorOfSeat, (std::array<int, 4>{10, 11, 2, 5})) << "device " << d;
    EXPECT_EQ(g.LocalSeat(), seatOfDevice[U(d)]);
    EXPECT_EQ(g.pName, (std::array<std::string, 4>{"p3", "p4", "p1", "p2"}));
    EXPECT_EQ(g.scoresheet, (std::array<int, 4>{3, 4, 1, 2})) << "the wheel's serials, by match seat";
    // Numbers 1-4 belong to ids 2, 5, 10, 11: they pick from seats 2, 3, 0, 1.
    EXPECT_EQ(g.flow.state().serial, (std::array<int, 4>{2, 3, 0, 1}));
    EXPECT_EQ(g.playerActorNumber[0]->Text(), "10");
  }
  // Seat 0 (id 10, not the master client) starts the match.
  ASSERT_TRUE(Until([&] { return Game(Dev(0))->flow.phase() == P::Picking; }, 6));
  EXPECT_FALSE(Logged("only the player at seat 0 starts"));
}

TEST_F(OnlineMatchTest, WhenTheSeatZeroPlayerLeavesBeforeTheStartTheMasterStartsForIt) {
  Seat(3, 1, "gone0", kIds);
  SpinAndStart(200);
  ASSERT_EQ(Game(Dev(2))->LocalSeat(), 0);
  ASSERT_FALSE(Net(Dev(2)).IsMasterClient());
  Game(Dev(2))->exitYes();
  ASSERT_TRUE(Until([&] { return SceneOf(Dev(2)) == "Menu"; }, 2));
  paused_[2] = true;
  // The master keeps the start's own 3.5 s, then starts for the empty seat.
  Seconds(2.5);
  for (int d : {0, 1, 3}) EXPECT_EQ(Game(Dev(d))->flow.phase(), P::Waiting) << "device " << d;
  ASSERT_TRUE(Until(
      [&] {
        for (int d : {0, 1, 3})
          if (Game(Dev(d))->flow.phase() != P::Picking) return false;
        return true;
      },
      3));
  EXPECT_FALSE(Logged("only the player at seat 0 starts"));
  // The master's timers play seat 0 on to the end of the level and the match.
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return SceneOf(Dev(0)) == "ResultActivityOnline" && SceneOf(Dev(1)) == "ResultActivityOnline" &&
               SceneOf(Dev(3)) == "ResultActivityOnline";
      },
      200));
}

}  // namespace
}  // namespace qv::test
