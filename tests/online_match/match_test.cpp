// The online match on four devices: the master deals and books, each device plays its own
// turns, and every device shows the same table.
#include "online_match/match_fixture.h"
#include "settings/keys.h"

namespace qv::test {
namespace {

using P = match::MatchFlow::Phase;
size_t U(int i) { return static_cast<size_t>(i); }

bool AllPhase(const std::vector<TurnBasedGamePlay*>& games, P phase) {
  for (auto* g : games)
    if (!g || g->flow.phase() != phase) return false;
  return true;
}

// What a device's table shows at SEAT's card.
std::string CardShown(TurnBasedGamePlay& g, int seat) { return g.cardImgeHolder[U(seat)]->image->Shown(); }

TEST_F(OnlineMatchTest, ATwoLevelMatchShowsTheSameTableOnEveryDeviceAndEndsOnTheResultScreen) {
  Seat(3, 2);
  SpinAndStart(203);
  auto games = Games();
  // Serials 3, 4, 1, 2 at seats 0-3: seats 2, 3, 0, 1 pick in that order.
  for (auto* g : games) {
    EXPECT_EQ(g->flow.state().serial, (std::array<int, 4>{2, 3, 0, 1}));
    EXPECT_EQ(g->scoresheet, (std::array<int, 4>{3, 4, 1, 2})) << "the wheel's scores";
    EXPECT_EQ(g->sandTimerText->Text(), "Level: 1");
  }
  const auto deal1 = games[0]->flow.state().randomindexgen;
  for (auto* g : games) EXPECT_EQ(g->flow.state().randomindexgen, deal1) << "the master's deal reached everybody";

  for (int level = 1; level <= 2; ++level) {
    SCOPED_TRACE(level);
    ASSERT_TRUE(Until(
        [&] {
          TapTurns(-1);
          return AllPhase(games, P::PoliceTurn);
        },
        60));
    Seconds(1);
    const auto& st = games[0]->flow.state();
    for (auto* g : games) {
      EXPECT_EQ(g->flow.state().randomindexgen, st.randomindexgen);
      for (int t = 0; t < 4; ++t) {
        const int seat = st.serial[U(t)];
        const std::string role = st.randomindexgen[U(t)];
        const CardModel& m = *g->cardModel[U(seat)];
        const bool culprit = role == "Robber" || role == "Thief";
        const std::string expected =
            culprit && seat != g->LocalSeat() ? m.cardWho : m.Face(rules::FaceIndex(role));
        EXPECT_EQ(CardShown(*g, seat), expected) << "seat " << seat << " " << role << " on seat " << g->LocalSeat();
      }
    }
    if (level == 2) break;
    ASSERT_TRUE(Until(
        [&] {
          TapTurns(1);
          return AllPhase(games, P::Shuffling);
        },
        30));
    for (auto* g : games) {
      EXPECT_EQ(g->flow.state().serial, games[0]->flow.state().serial);
      EXPECT_EQ(g->scoresheet, games[0]->scoresheet);
      EXPECT_EQ(g->flow.state().scoresheet, games[0]->flow.state().scoresheet);
    }
    // The new turn order is the order of the scores.
    const auto& s2 = games[1]->flow.state();
    for (int t = 0; t < 3; ++t) EXPECT_GE(s2.scoresheet[U(t)], s2.scoresheet[U(t + 1)]);
    EXPECT_NE(games[0]->scoresheet, (std::array<int, 4>{3, 4, 1, 2})) << "points were booked";
  }
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(2);
        return AllIn("ResultActivityOnline");
      },
      30));
  EXPECT_TRUE(Logged("From 3"));
  Seconds(0.5);
  EXPECT_EQ(W(Dev(2), "sNo[0]").Text().empty(), false) << "the ranking is shown";
}

TEST_F(OnlineMatchTest, ForgedCallsChangeNothingOnAnyDevice) {
  Seat(3, 2);
  SpinAndStart(200);
  auto games = Games();
  ASSERT_TRUE(Until([&] { return AllPhase(games, P::Picking); }, 10));
  const auto deal = games[0]->flow.state().randomindexgen;
  const int picker = games[0]->flow.CurrentSeat();
  Engine& other = AtSeat((picker + 1) % 4);
  Engine& notMaster = Net(Dev(1)).IsMasterClient() ? Dev(2) : Dev(1);
  // Another player's pick, and a deal by a member that is not the master client.
  Net(other).Rpc("TurnBasedGamePlay", "RPC_ChangeTurnDeleteCountValue", net::RpcTarget::All, {1, 0, 0});
  Net(notMaster).Rpc("TurnBasedGamePlay", "RPC_AssignIndexFromRandToCard", net::RpcTarget::All,
                     {std::string("Thief"), std::string("Robber"), std::string("Police"), std::string("Master")});
  Seconds(1);
  for (auto* g : games) {
    EXPECT_EQ(g->flow.deleteCard(), 0);
    EXPECT_EQ(g->flow.phase(), P::Picking);
    EXPECT_EQ(g->flow.state().randomindexgen, deal);
  }
  EXPECT_TRUE(Logged("not the turn of the sender"));
  EXPECT_TRUE(Logged("only the master deals"));

  // A guess by a player who is not the Police.
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(0);
        return AllPhase(games, P::Guessing);
      },
      60));
  const auto& st = games[0]->flow.state();
  const int police = st.serial[U(st.police_indx)];
  Net(AtSeat((police + 1) % 4)).Rpc("TurnBasedGamePlay", "RPC_CulpritSelected", net::RpcTarget::All, {1, 0, false});
  Net(AtSeat((police + 2) % 4)).Rpc("TurnBasedGamePlay", "RPC_CloseTheResultDialog", net::RpcTarget::All, {false, 5, 0});
  Seconds(1);
  for (auto* g : games) EXPECT_EQ(g->flow.phase(), P::Guessing);
  EXPECT_TRUE(Logged("only the police player names the culprit"));
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// The four players' scores by turn position of the first level, as the room holds them.
std::array<int, 4> ScoresByTurn(net::RoomClient& c, const std::array<int, 4>& actorByTurn) {
  std::array<int, 4> out{};
  for (size_t t = 0; t < 4; ++t) out[t] = c.CurrentRoom().GetPlayer(actorByTurn[t]).GetScore();
  return out;
}

TEST_F(OnlineMatchTest, TheMasterBooksTheGuessAndRenumbersByScore) {
  struct Case {
    int box;  // the police's tap; 0: its timer runs out
    std::array<int, 4> points;  // by turn position: Master, Robber, Police, Thief
    std::array<int, 4> numbers;
  };
  // Deal by turn position: Master, Robber, Police, Thief. The Thief is sought; the first
  // candidate is the Robber, the lower turn position of the two.
  const Case cases[] = {{1, {100, 60, 0, 40}, {1, 2, 4, 3}}, {0, {100, 0, -50, 0}, {1, 3, 4, 2}}};
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.box);
    devices_.clear();
    paused_.clear();
    Seat(3, 2, "book" + std::to_string(round++));
    SpinAndStart(200, {0, 1, 0, 0});
    auto games = Games();
    const auto& st = games[0]->flow.state();
    ASSERT_EQ(st.randomindexgen, (rules::Deal{"Master", "Robber", "Police", "Thief"}));
    std::array<int, 4> actors{};
    for (size_t t = 0; t < 4; ++t) actors[t] = games[0]->actorOfSeat[U(st.serial[t])];
    const auto before = ScoresByTurn(Net(Dev(1)), actors);
    EXPECT_EQ(before, (std::array<int, 4>{1, 2, 3, 4}));
    ASSERT_TRUE(Until(
        [&] {
          TapTurns(k.box == 0 ? 0 : -1);
          return AllPhase(games, P::Guessing);
        },
        60));
    if (k.box == 0) {
      // The police timer: twenty seconds counted, one showing the time is up.
      Seconds(20.5);
      for (auto* g : games) EXPECT_EQ(g->flow.phase(), P::Guessing);
      Seconds(1);
    } else {
      TapTurns(k.box);
    }
    ASSERT_TRUE(Until([&] { return AllPhase(games, P::Judged); }, 3));
    const int code = k.box == 0 ? 2 : 0;  // missed, or wrong
    for (auto* g : games) {
      EXPECT_EQ(g->flow.state().theif_caught, code);
      EXPECT_EQ(g->flow.state().robber_caught, code);
    }
    ASSERT_TRUE(Until([&] { return AllPhase(games, P::Shuffling); }, 6));
    for (int d = 0; d < 4; ++d) {
      const auto after = ScoresByTurn(Net(Dev(d)), actors);
      for (size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(after[t] - before[t], k.points[t]) << "turn position " << t << " on device " << d;
        EXPECT_EQ(Net(Dev(d)).CurrentRoom().GetPlayer(actors[t]).GetPlayerNumber(), k.numbers[t]);
      }
      // The next level seeks the Robber, whatever the outcome.
      EXPECT_FALSE(games[U(d)]->flow.state().detect_culprit);
    }
  }
}

}  // namespace
}  // namespace qv::test
