// Faults in the middle of an online match: a master cut off, decisions racing each other,
// calls sent twice, silent and gone players, a player back through the lobby, forged writes.
#include <nlohmann/json.hpp>

#include <set>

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



// Two decisions for one step in the same frame: the one the room orders first counts on
// every device, the other is refused everywhere.
TEST_F(OnlineMatchTest, DecisionsRacingInOneFrameResolveAlikeOnEveryDevice) {
  struct Case {
    const char* what;
    bool police;  // the guess against the police timer's missed guess, else a pick against the master's
  };
  int round = 0;
  for (const Case k : {Case{"pick against the master's time-out", false}, Case{"guess against the timer", true}}) {
    SCOPED_TRACE(k.what);
    devices_.clear();
    paused_.clear();
    Seat(3, 2, "race" + std::to_string(round++));
    SpinAndStart(200);
    auto games = Games();
    const int master = 0;
    if (!k.police) {
      // The first picker whose seat is not the master's.
      ASSERT_TRUE(Until(
          [&] {
            if (games[0]->flow.phase() == P::Picking && games[0]->flow.CurrentSeat() != games[0]->LocalSeat())
              return true;
            TapTurns(1);
            return false;
          },
          60));
      Seconds(0.2);
      const int turn = games[0]->flow.deleteCard() + 1;
      TurnBasedGamePlay& picker = *Game(AtSeat(games[0]->flow.CurrentSeat()));
      // The master's time-out takes the first free card, the player taps the last one.
      int first = -1, last = -1;
      for (int c = 0; c < 4; ++c)
        if (picker.clickcard[static_cast<size_t>(c)]->Interactable()) {
          if (first < 0) first = c;
          last = c;
        }
      ASSERT_NE(first, last);
      picker.ClickHereCondition();
      ASSERT_TRUE(picker.flow.CardTapped(last));
      Net(Dev(master)).Rpc("TurnBasedGamePlay", "RPC_ChangeTurnDeleteCountValue", net::RpcTarget::All,
                           {turn, first, 0, games[0]->flow.level()});
    } else {
      ASSERT_TRUE(Until(
          [&] {
            TapTurns(0);
            return AllPhase(games, P::Guessing);
          },
          60));
      const auto& st = games[0]->flow.state();
      TurnBasedGamePlay& police = *Game(AtSeat(st.serial[static_cast<size_t>(st.police_indx)]));
      ASSERT_TRUE(police.flow.BoxTapped(2));
      Net(Dev(master)).Rpc("TurnBasedGamePlay", "RPC_CulpritSelected", net::RpcTarget::All,
                           {0, 0, false, games[0]->flow.level()});
    }
    ASSERT_TRUE(Until(
        [&] {
          TapTurns(1);
          return games[0]->flow.level() == 2;
        },
        60));
    for (auto* g : games) EXPECT_EQ(Record(*g), Record(*games[0])) << "seat " << g->LocalSeat();
    EXPECT_TRUE(Logged(k.police ? "guess (card -1, level 1, pick 0)" : "is not the pick the level waits for"));
  }
}

TEST_F(OnlineMatchTest, ADealOrACloseSentTwiceForOneLevelCountsOnce) {
  Seat(3, 3);
  SpinAndStart(200);
  auto games = Games();
  ASSERT_TRUE(Until([&] { return AllPhase(games, P::Picking); }, 10));
  const rules::Deal deal = games[1]->flow.state().randomindexgen;
  rules::Deal other = deal;
  std::swap(other[0], other[1]);
  Net(Dev(0)).Rpc("TurnBasedGamePlay", "RPC_AssignIndexFromRandToCard", net::RpcTarget::All,
                  {other[0], other[1], other[2], other[3], 1, 0});
  Seconds(0.5);
  for (auto* g : games) EXPECT_EQ(g->flow.state().randomindexgen, deal);
  EXPECT_TRUE(Logged("the level has its deal"));
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return AllPhase(games, P::Judged);
      },
      60));
  ASSERT_TRUE(Until([&] { return games[0]->flow.level() == 2; }, 6));
  // The close of level 1 again, once level 2 has begun.
  Net(Dev(0)).Rpc("TurnBasedGamePlay", "RPC_CloseTheResultDialog", net::RpcTarget::All, {false, 5, 0, 1});
  Seconds(1);
  for (auto* g : games) {
    EXPECT_EQ(g->flow.level(), 2);
    EXPECT_EQ(g->flow.history().size(), 1u);
  }
  EXPECT_TRUE(Logged("close (card -1, level 1, pick 0) from seat 0 refused"));
}

TEST_F(OnlineMatchTest, ASilentConnectedPlayerIsPlayedByTheMastersTimers) {
  Seat(3, 2);
  SpinAndStart(200);
  auto games = Games();
  ASSERT_TRUE(Until([&] { return AllPhase(games, P::Picking); }, 10));
  // Device 3 stays connected but stops acting (its frames stop), late in a level.
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return games[0]->flow.deleteCard() == 2;
      },
      60));
  paused_[3] = true;
  const double limit = 4 * 21 + 21 + 10;  // every turn and the guess on the timers, and the close
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return games[0]->flow.level() == 2;
      },
      limit))
      << "the level went on without the silent player";
  paused_[3] = false;
  Seconds(2);
  for (auto* g : games) EXPECT_EQ(Record(*g), Record(*games[0])) << "seat " << g->LocalSeat();
}

TEST_F(OnlineMatchTest, ForgedScoreNumberAndGoalWritesAreIgnoredAndTheMasterPutsThemBack) {
  Seat(3, 2);
  SpinAndStart(200);
  auto games = Games();
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return games[0]->flow.level() == 2;
      },
      60));
  Seconds(0.5);
  const auto scores = games[0]->scoresheet;
  net::RoomClient& forger = Net(Dev(2));
  for (const net::Player& p : forger.CurrentRoom().Players()) {
    p.SetScore(p.IsLocal() ? 5080 : 0);
    p.SetPlayerNumber(p.IsLocal() ? 1 : 4);
  }
  forger.CurrentRoom().SetCustomProperties({{"GameMode", 2}, {"GameValue", 200}});
  Seconds(1);
  for (auto* g : games) {
    EXPECT_EQ(g->scoresheet, scores) << "seat " << g->LocalSeat();
    EXPECT_EQ(g->flow.level(), 2);
  }
  EXPECT_TRUE(Logged("written by player 3, who is not the master; ignored"));
  // The room's copies are the master's again.
  auto room = Net(Dev(1)).CurrentRoom();
  EXPECT_EQ(*net::AsInt(*room.Property("GameMode")), 3);
  for (int s = 0; s < 4; ++s)
    EXPECT_EQ(room.GetPlayer(games[1]->actorOfSeat[static_cast<size_t>(s)]).GetScore(), scores[static_cast<size_t>(s)]);
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return AllIn("ResultActivityOnline");
      },
      60));
  EXPECT_TRUE(Logged("From 3")) << "the match still ends at its own goal";
}


TEST_F(OnlineMatchTest, APlayerWhoExitsAndComesBackByNameTakesItsSeatBackAndCatchesUpExactly) {
  Seat(3, 3);
  SpinAndStart(200);
  auto games = Games();
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return games[0]->flow.deleteCard() == 2;
      },
      60));
  Game(Dev(2))->exitYes();
  ASSERT_TRUE(Until([&] { return SceneOf(Dev(2)) == "Menu"; }, 5));
  // The others play on, its seat on the departed seat's timers, into the next level.
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return games[0]->flow.level() == 2 && games[0]->flow.deleteCard() == 1;
      },
      60));
  ASSERT_TRUE(Net(Dev(2)).JoinRoom("den"));
  ASSERT_TRUE(Until([&] { return Game(Dev(2)) != nullptr && Net(Dev(2)).InRoom(); }, 5));
  EXPECT_TRUE(Net(Dev(2)).Rejoined()) << "its own kept place";
  Seconds(2);
  games = Games();
  for (auto* g : games) {
    EXPECT_EQ(Record(*g), Record(*games[0])) << "seat " << g->LocalSeat();
    EXPECT_EQ(g->flow.level(), games[0]->flow.level());
    EXPECT_EQ(g->flow.phase(), games[0]->flow.phase());
    EXPECT_EQ(g->scoresheet, games[0]->scoresheet);
  }
  EXPECT_EQ(games[2]->sandTimerText->Text(), games[0]->sandTimerText->Text());
  // It plays its own turns again, to the end of the match.
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return AllIn("ResultActivityOnline");
      },
      200));
  EXPECT_FALSE(Logged("from seat 2 refused: not the turn of the sender"));
}

TEST_F(OnlineMatchTest, ADeviceOutPastTheKeepTimeLeavesWithAMessageAndKeepsItsRowAsLeft) {
  Seat(3, 2);
  SpinAndStart(200);
  auto games = Games();
  ASSERT_TRUE(Until([&] { return AllPhase(games, P::Picking); }, 10));
  Net(Dev(2)).DropConnection();
  paused_[2] = true;
  // The room keeps its place 30 s; the others play on meanwhile.
  Until(
      [&] {
        TapTurns(1);
        return false;
      },
      32);
  paused_[2] = false;
  ASSERT_TRUE(Until([&] { return Game(Dev(2)) && !Game(Dev(2))->Status().empty(); }, 3));
  ASSERT_TRUE(Until([&] { return SceneOf(Dev(2)) == "Menu"; }, 2.5)) << "it leaves the table within 2 s";
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return SceneOf(Dev(0)) == "ResultActivityOnline";
      },
      120));
  Seconds(0.5);
  bool left = false;
  for (int r = 0; r < 4; ++r) {
    const std::string name = W(Dev(0), "names[" + std::to_string(r) + "]").Text();
    EXPECT_FALSE(name.empty() || name == " ") << "row " << r;
    if (name.find("p3 (Left)") != std::string::npos) left = true;
  }
  EXPECT_TRUE(left) << "the gone player keeps its row";
}

// How many of the room writes in SENT set KEY.
int WritesOf(const std::vector<std::string>& sent, const std::string& key) {
  int n = 0;
  for (const auto& f : sent) {
    const auto j = nlohmann::json::parse(f, nullptr, false);
    if (j.is_object() && j.value("op", "") == "rprops" && j.contains("props") && j["props"].contains(key)) ++n;
  }
  return n;
}

// On a slow link the master's room writes show in its own copy of the room a second later.
// It writes the match's start and the clock's start once each, not once a frame until then
// (a flood the server cuts off), and the four still start the same match.
TEST_F(OnlineMatchTest, AMasterOnASlowLinkWritesTheMatchStartAndTheClockOnce) {
  Seat(1, 2);
  DelayArrivals(0, static_cast<int>(1 / kFrame));
  SpinAndStart(200);
  auto games = Games();
  ASSERT_TRUE(Until(
      [&] {
        for (int d = 0; d < 4; ++d)
          if (!Net(Dev(d)).CurrentRoom().Property("MatchClock")) return false;
        return AllPhase(games, P::Picking);
      },
      20));
  EXPECT_EQ(WritesOf(Sent(0), "MatchStart"), 1);
  EXPECT_EQ(WritesOf(Sent(0), "MatchClock"), 1);
  for (int d = 1; d < 4; ++d) {
    EXPECT_EQ(WritesOf(Sent(d), "MatchStart") + WritesOf(Sent(d), "MatchClock"), 0) << "device " << d + 1;
    EXPECT_EQ(Net(Dev(d)).CurrentRoom().Property("MatchStart"), Net(Dev(0)).CurrentRoom().Property("MatchStart"));
  }
}

// The master's first writes of the match's start and the clock's start never reach the room
// (they went with a lost connection): once the resend time has passed it writes each again, and
// every device has them.
TEST_F(OnlineMatchTest, AMastersStartWritesLostOnTheWayAreMadeAgain) {
  Seat(1, 2);
  std::set<std::string> lostOnce;
  LoseSent(0, [&](const std::string& frame) {
    for (const char* key : {"MatchStart", "MatchClock"})
      if (WritesOf({frame}, key) == 1 && lostOnce.insert(key).second) return true;
    return false;
  });
  SpinAndStart(200);
  auto games = Games();
  ASSERT_TRUE(Until([&] { return AllPhase(games, P::Picking); }, 20));
  ASSERT_TRUE(Until(
      [&] {
        for (int d = 0; d < 4; ++d)
          if (!Net(Dev(d)).CurrentRoom().Property("MatchStart") || !Net(Dev(d)).CurrentRoom().Property("MatchClock"))
            return false;
        return true;
      },
      10));
  EXPECT_EQ(lostOnce.size(), 2u);
  EXPECT_EQ(WritesOf(Sent(0), "MatchStart"), 2);
  EXPECT_EQ(WritesOf(Sent(0), "MatchClock"), 2);
}

TEST_F(OnlineMatchTest, ANewMasterEndsATimeMatchAtTheMomentTheOldOneWould) {
  Seat(1, 2);
  SpinAndStart(200);
  auto games = Games();
  ASSERT_TRUE(Until([&] { return games[0]->flow.phase() == P::Picking; }, 10));
  int frames = 0;
  auto play = [&](double seconds) {
    for (int n = static_cast<int>(seconds / kFrame + 0.5); n > 0; --n, ++frames) {
      TapTurns(1);
      Frames(1);
    }
  };
  // The player who will be the next master leaves and comes back through the lobby: its new
  // match screen's own clock starts twenty seconds after the master's.
  play(5);
  Game(Dev(1))->exitYes();
  play(15);
  ASSERT_TRUE(Net(Dev(1)).JoinRoom("den"));
  play(40);
  ASSERT_NE(Game(Dev(1)), nullptr);
  EXPECT_GT(Game(Dev(1))->flow.min() * 60 + Game(Dev(1))->flow.secs(), 0);
  Net(Dev(0)).DropConnection();
  paused_[0] = true;
  while (SceneOf(Dev(1)) == "MultiplayerGamePlay" && frames < static_cast<int>(200 / kFrame)) play(kFrame);
  EXPECT_TRUE(Net(Dev(1)).IsMasterClient());
  EXPECT_NEAR(frames * kFrame, 120.0, 0.3) << "the room's clock, not the new master's own";
  ASSERT_TRUE(Until([&] { return SceneOf(Dev(2)) == "ResultActivityOnline"; }, 2));
  EXPECT_TRUE(Logged("From 1"));
}

}  // namespace
}  // namespace qv::test
