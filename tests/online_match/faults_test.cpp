// Faults in the middle of an online match: a master cut off, decisions racing each other,
// calls sent twice, silent and gone players, a player back through the lobby, forged writes.
#include "online_match/match_fixture.h"
#include "services/net/room_service.h"

namespace qv::test {
namespace {

using P = match::MatchFlow::Phase;

bool AllPhase(const std::vector<TurnBasedGamePlay*>& games, P phase) {
  for (auto* g : games)
    if (!g || g->flow.phase() != phase) return false;
  return true;
}

// What every device must agree on: each level's deal, picks, guess and points.
std::string Record(const TurnBasedGamePlay& g) {
  std::string s;
  for (const auto& r : g.flow.history()) {
    s += "L" + std::to_string(r.level) + ":";
    for (const auto& role : r.deal) s += role.substr(0, 2);
    for (int c : r.cards) s += std::to_string(c);
    s += " g" + std::to_string(r.guess.box1) + std::to_string(r.guess.box2) + " p";
    for (int p : r.points) s += std::to_string(p) + ",";
    s += " ";
  }
  return s;
}

TEST_F(OnlineMatchTest, AMasterCutOffBetweenTheDealAndTheFirstPickIsReplacedAndCatchesUpOnItsReturn) {
  Seat(3, 3);
  SpinAndStart(200);
  auto games = Games();
  ASSERT_TRUE(Until([&] { return AllPhase(games, P::Picking); }, 10));
  for (auto* g : games) ASSERT_TRUE(g->flow.Dealt());
  ASSERT_EQ(games[0]->flow.deleteCard(), 0);
  Net(Dev(0)).DropConnection();
  paused_[0] = true;
  // The three others play on; the new master plays the old one's seat after 2 s a turn.
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return games[1]->flow.level() == 2;
      },
      40));
  int newMaster = -1;
  for (int d = 1; d < 4; ++d)
    if (Net(Dev(d)).IsMasterClient()) newMaster = d;
  ASSERT_GE(newMaster, 1) << "the room has a new master";
  EXPECT_TRUE(games[1]->departed[0]) << "the old master's seat is a departed seat";
  // Back within the room's 30 s: it takes its seat back as an ordinary player and catches up.
  paused_[0] = false;
  ASSERT_TRUE(Until([&] { return Net(Dev(0)).InRoom(); }, 5));
  Seconds(2);
  EXPECT_FALSE(Net(Dev(0)).IsMasterClient());
  for (auto* g : games) EXPECT_EQ(Record(*g), Record(*games[1])) << "seat " << g->LocalSeat();
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return AllIn("ResultActivityOnline");
      },
      200));
  EXPECT_TRUE(Logged("From 3"));
}

}  // namespace
}  // namespace qv::test
