// Three nodes and one Redis: one lobby, joins that find the room's node, a node that dies and
// a Redis that goes away and comes back.
#include <set>
#include <thread>

#include "cluster/cluster_fixture.h"
#include "server/cluster/redis.h"

namespace qv::cluster_test {
namespace {

using namespace std::chrono_literals;
using net::ClientState;
using Clock = std::chrono::steady_clock;

TEST(RedisUrl, ReadsHostAndPortAndRefusesTheRest) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"redis://127.0.0.1:6380", true, "127.0.0.1", 6380},
      {"redis://localhost", true, "localhost", 6379},
      {"redis://10.0.0.2:7000/0", true, "10.0.0.2", 7000},
      {"http://127.0.0.1:6379", false, "", 0},
      {"redis://:6379", false, "", 0},
      {"redis://127.0.0.1:99999", false, "", 0},
      {"redis://user:secret@127.0.0.1:6379", false, "", 0},
  };
  for (const auto& c : cases) {
    auto a = server::cluster::ParseRedisUrl(c.url);
    ASSERT_EQ(a.has_value(), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
  }
}

// A room made on A reaches a lobby on C through Redis, with the update the client already reads.
TEST_F(ClusterTest, ARoomMadeOnOneNodeIsInTheLobbyOfAnother) {
  InNode& a = AddNode();
  AddNode();
  InNode& c = AddNode(100ms);  // the lobby's usual gathering time
  net::Client& watcher = Connect(c.Port(), "watcher");
  watcher.JoinLobby();
  ASSERT_TRUE(PumpUntil([&] { return watcher.InLobby(); }));
  net::Client& host = Connect(a.Port(), "host");
  host.JoinOrCreateRoom("far-table", FourPlayers());
  ASSERT_TRUE(PumpUntil([&] { return host.InRoom(); }));
  const auto made = Clock::now();
  ASSERT_TRUE(PumpUntil([&] { return Listed(Rec(watcher), "far-table"); }));
  std::printf("room listed on another node %.1f ms after it was made\n",
              std::chrono::duration<double, std::milli>(Clock::now() - made).count());
  EXPECT_EQ(watcher.CountOfRooms(), 1);
  // A lobby entered later gets it in its snapshot.
  net::Client& late = Connect(c.Port(), "late");
  late.JoinLobby();
  EXPECT_TRUE(PumpUntil([&] { return Listed(Rec(late), "far-table"); }));
}

// Four players on three nodes meet in one room by name, from the list and at random; each
// join that reached the wrong node was sent on without the client reporting anything else.
TEST_F(ClusterTest, FourPlayersOnThreeNodesMeetInOneRoom) {
  InNode& a = AddNode();
  InNode& b = AddNode();
  InNode& c = AddNode();
  net::Client& p1 = Connect(a.Port(), "p1");
  p1.JoinOrCreateRoom("table", FourPlayers());
  ASSERT_TRUE(PumpUntil([&] { return p1.InRoom(); }));

  net::Client& p2 = Connect(b.Port(), "p2");  // by name
  p2.JoinRoom("table");
  net::Client& p3 = Connect(c.Port(), "p3");  // from the list
  p3.JoinLobby();
  ASSERT_TRUE(PumpUntil([&] { return Listed(Rec(p3), "table"); }));
  p3.JoinRoom(Rec(p3).rooms.back().name);
  ASSERT_TRUE(PumpUntil([&] { return p2.InRoom() && p3.InRoom(); }));
  net::Client& p4 = Connect(c.Port(), "p4");  // at random
  p4.JoinRandomRoom();
  // Each device hears of the fourth join in its own time: wait for all of them.
  ASSERT_TRUE(PumpUntil([&] {
    for (net::Client* p : {&p1, &p2, &p3, &p4})
      if (!p->InRoom() || p->CurrentRoom().PlayerCount() != 4) return false;
    return true;
  }));

  std::set<std::string> ids;
  for (net::Client* p : {&p1, &p2, &p3, &p4}) {
    EXPECT_EQ(p->CurrentRoom().Name(), "table");
    EXPECT_EQ(Rec(*p).Count("join-failed"), 0);
    EXPECT_EQ(Rec(*p).Count("disconnected"), 0) << "the move to the room's node is not a disconnect";
    EXPECT_EQ(Rec(*p).Count("master-server"), 1) << "one connection as far as the screen can tell";
    ids.insert(p->UserId());
  }
  EXPECT_EQ(ids.size(), 4u) << "user ids are unique across the nodes";

  // The room plays: an event to all reaches everybody in the room's order.
  p2.RaiseEvent(7, {net::Value(1)}, net::EventGroup::All);
  EXPECT_TRUE(PumpUntil([&] {
    for (net::Client* p : {&p1, &p2, &p3, &p4})
      if (Rec(*p).Count("event:7") != 1) return false;
    return true;
  }));

  // A create of a taken name is refused on another node; a second join-or-create enters.
  net::Client& p5 = Connect(b.Port(), "p5");
  p5.CreateRoom("table", FourPlayers());
  ASSERT_TRUE(PumpUntil([&] { return Rec(p5).Count("create-failed") == 1; }));
  EXPECT_TRUE(Rec(p5).Has("create-failed:23"));
}

// After a drop the rejoin goes to the configured node and is sent on to the room's.
TEST_F(ClusterTest, ARejoinAfterADropFindsTheRoomsNode) {
  InNode& a = AddNode();
  InNode& b = AddNode();
  net::Client& p1 = Connect(a.Port(), "p1");
  p1.JoinOrCreateRoom("kept", FourPlayers());
  ASSERT_TRUE(PumpUntil([&] { return p1.InRoom(); }));
  net::Client& p2 = Connect(b.Port(), "p2");
  p2.JoinRoom("kept");
  ASSERT_TRUE(PumpUntil([&] { return p2.InRoom(); }));
  const int actor = p2.LocalPlayer().ActorNumber();
  p2.DropConnection();
  ASSERT_TRUE(PumpUntil([&] { return p2.State() == ClientState::Disconnected; }));
  ASSERT_TRUE(p2.ReconnectAndRejoin());
  ASSERT_TRUE(PumpUntil([&] { return p2.InRoom(); }));
  EXPECT_TRUE(Rec(p2).Has("rejoined"));
  EXPECT_EQ(p2.LocalPlayer().ActorNumber(), actor);
  EXPECT_EQ(p2.Settings().port, b.Port()) << "the configured server stays the entry point";
}

// A node killed outright leaves the directory by expiry; its players lose their connection,
// and the other nodes' rooms play on.
TEST_F(ClusterTest, AKilledNodeVanishesAndTheOthersPlayOn) {
  InNode& a = AddNode();
  InNode& c = AddNode();
  NodeProcess doomed(dir_, redis_->Port());
  const int bPort = doomed.WaitForPort();
  ASSERT_GT(bPort, 0);

  net::Client& onB = Connect(bPort, "onB");
  onB.JoinOrCreateRoom("doomed-table", FourPlayers());
  ASSERT_TRUE(PumpUntil([&] { return onB.InRoom(); }));
  net::Client& p1 = Connect(a.Port(), "p1");
  p1.JoinOrCreateRoom("safe-table", FourPlayers());
  net::Client& p2 = Connect(c.Port(), "p2");
  p2.JoinRoom("safe-table");
  net::Client& watcher = Connect(c.Port(), "watcher");
  ASSERT_TRUE(PumpUntil([&] { return p1.InRoom() && p2.InRoom(); }));
  watcher.JoinLobby();
  ASSERT_TRUE(PumpUntil([&] { return Listed(Rec(watcher), "doomed-table"); }));

  const std::size_t seen = Rec(watcher).rooms.size();
  doomed.Kill();
  const auto killed = Clock::now();
  EXPECT_TRUE(PumpUntil([&] { return onB.State() == ClientState::Disconnected; }, 5s)) << "its players are told";
  auto removed = [&] {
    auto& r = Rec(watcher).rooms;
    for (std::size_t i = seen; i < r.size(); ++i)
      if (r[i].name == "doomed-table" && r[i].removedFromList) return true;
    return false;
  };
  ASSERT_TRUE(PumpUntil(removed, 10s));
  const double gone = std::chrono::duration<double>(Clock::now() - killed).count();
  // A key lives 2.5 s unless renewed and the others look every 0.5 s: gone well within five.
  EXPECT_LT(gone, 5.0);

  p1.RaiseEvent(9, {net::Value(2)}, net::EventGroup::All);
  EXPECT_TRUE(PumpUntil([&] { return Rec(p1).Count("event:9") == 1 && Rec(p2).Count("event:9") == 1; }));
  // Its name is free again for a new room.
  net::Client& p3 = Connect(c.Port(), "p3");
  p3.CreateRoom("doomed-table", FourPlayers());
  EXPECT_TRUE(PumpUntil([&] { return p3.InRoom(); }));
}

// Redis stopped and started mid-match: the rooms in play notice nothing, and the directory
// catches up with what changed meanwhile.
TEST_F(ClusterTest, RedisGoneAndBackChangesNothingForTheRoomsInPlay) {
  InNode& a = AddNode();
  InNode& c = AddNode();
  net::Client& p1 = Connect(a.Port(), "p1");
  p1.JoinOrCreateRoom("playing", FourPlayers());
  ASSERT_TRUE(PumpUntil([&] { return p1.InRoom(); }));
  net::Client& p2 = Connect(c.Port(), "p2");
  p2.JoinRoom("playing");
  ASSERT_TRUE(PumpUntil([&] { return p2.InRoom(); }));

  redis_->Stop();
  ASSERT_TRUE(PumpUntil([&] { return !a.node->Fresh() && !c.node->Fresh(); }, 10s));
  for (int i = 0; i < 5; ++i) p1.RaiseEvent(11, {net::Value(i)}, net::EventGroup::All);
  EXPECT_TRUE(PumpUntil([&] { return Rec(p2).Count("event:11") == 5; }));
  // A room made while Redis is away is served where it was made.
  net::Client& p3 = Connect(a.Port(), "p3");
  p3.JoinOrCreateRoom("made-offline", FourPlayers());
  ASSERT_TRUE(PumpUntil([&] { return p3.InRoom(); }));

  ASSERT_TRUE(redis_->Start());
  ASSERT_TRUE(PumpUntil([&] { return a.node->Fresh() && c.node->Fresh(); }, 10s));
  net::Client& watcher = Connect(c.Port(), "watcher");
  watcher.JoinLobby();
  EXPECT_TRUE(PumpUntil([&] { return Listed(Rec(watcher), "made-offline"); }));
  p2.RaiseEvent(12, {net::Value(1)}, net::EventGroup::All);
  EXPECT_TRUE(PumpUntil([&] { return Rec(p1).Count("event:12") == 1; }));
  for (net::Client* p : {&p1, &p2}) {
    EXPECT_TRUE(p->InRoom());
    EXPECT_EQ(Rec(*p).Count("disconnected"), 0);
  }
}

}  // namespace
}  // namespace qv::cluster_test
