// Rooms, lobby list, master client and rejoin against a live server; expiry on the hub.
#include "net_fixture.h"
#include "services/net/protocol.h"

namespace qv::net::test {
namespace {

using namespace std::chrono_literals;
namespace proto = net::proto;

TEST_F(NetTest, CreateJoinRandomJoinAndEveryRefusal) {
  Client& a = Connect("ana");
  Client& b = Connect("bo");
  Client& c = Connect("cy");
  Client& d = Connect("di");
  RoomOptions three = FourPlayers();
  three.maxPlayers = 3;
  Enter(a, "alpha", three);
  EXPECT_TRUE(Rec(a).Has("created"));
  EXPECT_EQ(a.LocalPlayer().ActorNumber(), 1);
  EXPECT_TRUE(a.IsMasterClient());

  // Join by name; the joiner sees both members with their nicknames.
  ASSERT_TRUE(b.JoinRoom("alpha"));
  ASSERT_TRUE(PumpUntil([&] { return b.InRoom() && a.CurrentRoom().PlayerCount() == 2; }));
  EXPECT_FALSE(Rec(b).Has("created"));
  EXPECT_EQ(b.LocalPlayer().ActorNumber(), 2);
  EXPECT_EQ(b.CurrentRoom().GetPlayer(1).NickName(), "ana");
  EXPECT_TRUE(b.CurrentRoom().GetPlayer(1).IsMasterClient());
  EXPECT_TRUE(Rec(a).Has("enter:2"));

  struct Refusal {
    const char* what;
    std::function<bool()> attempt;
    std::string report;
  };
  auto expectRefused = [&](const Refusal& r) {
    const int before = static_cast<int>(Rec(c).lines.size());
    ASSERT_TRUE(r.attempt()) << r.what;
    ASSERT_TRUE(PumpUntil([&] { return static_cast<int>(Rec(c).lines.size()) > before; })) << r.what;
    EXPECT_EQ(Rec(c).lines.back(), r.report) << r.what;
    EXPECT_EQ(c.State(), ClientState::ConnectedToMaster) << r.what;
  };
  expectRefused({"no such room", [&] { return c.JoinRoom("nowhere"); }, "join-failed:" + std::to_string(proto::kNoSuchRoom)});
  expectRefused({"name in use", [&] { return c.CreateRoom("alpha", three); }, "create-failed:" + std::to_string(proto::kNameInUse)});

  a.CurrentRoom().SetIsOpen(false);
  ASSERT_TRUE(PumpUntil([&] { return !b.CurrentRoom().IsOpen(); }));
  expectRefused({"closed", [&] { return c.JoinRoom("alpha"); }, "join-failed:" + std::to_string(proto::kRoomClosed)});
  expectRefused({"random, none open", [&] { return c.JoinRandomRoom(); }, "random-failed:" + std::to_string(proto::kNoMatch)});

  // A non-master may not reopen the room.
  b.CurrentRoom().SetIsOpen(true);
  ASSERT_TRUE(PumpUntil([&] { return Rec(b).Has("error:" + std::to_string(proto::kNotMaster)); }));

  a.CurrentRoom().SetIsOpen(true);
  ASSERT_TRUE(PumpUntil([&] { return b.CurrentRoom().IsOpen(); }));
  ASSERT_TRUE(c.JoinRandomRoom());
  ASSERT_TRUE(PumpUntil([&] { return c.InRoom(); }));
  EXPECT_EQ(c.CurrentRoom().Name(), "alpha");
  EXPECT_EQ(c.LocalPlayer().ActorNumber(), 3);

  ASSERT_TRUE(d.JoinOrCreateRoom("alpha", three));
  ASSERT_TRUE(PumpUntil([&] { return Rec(d).Count("join-failed") == 1; }));
  EXPECT_TRUE(Rec(d).Has("join-failed:" + std::to_string(proto::kRoomFull)));
}

// A join the server turns away as busy goes again by itself: the screen sees the room, or a
// single failure with the busy code once the server stays busy through every try.
TEST_F(NetTest, AJoinRefusedAsBusyIsTriedAgainAndFailsOnceIfTheServerStaysBusy) {
  auto busy = [&](bool b) { return PumpUntil([&] { return server_->Stats().busy == b; }); };
  Client& a = Connect("a");
  server_->SetBusyLag(0ms);  // any lateness at all is past it
  ASSERT_TRUE(busy(true));
  a.JoinOrCreateRoom("r", FourPlayers());
  ASSERT_TRUE(PumpUntil([&] { return server_->Stats().joinsRefusedBusy >= 1; }));
  server_->SetBusyLag(10min);
  ASSERT_TRUE(PumpUntil([&] { return a.InRoom(); }));
  EXPECT_EQ(Rec(a).Count("create-failed"), 0);
  EXPECT_EQ(Rec(a).Count("join-failed"), 0);

  Client& b = Connect("b");
  ASSERT_TRUE(busy(false));
  server_->SetBusyLag(0ms);
  ASSERT_TRUE(busy(true));
  const auto before = server_->Stats().joinsRefusedBusy;
  b.JoinRoom("r");
  ASSERT_TRUE(PumpUntil([&] { return Rec(b).Count("join-failed") > 0; }));
  PumpFor(300ms);
  EXPECT_EQ(Rec(b).lines.back(), "join-failed:27");
  EXPECT_EQ(Rec(b).Count("join-failed"), 1);
  EXPECT_EQ(server_->Stats().joinsRefusedBusy - before, 4u) << "the join and its three tries";
  EXPECT_FALSE(b.InRoom());
}

// A connection cut while a busy join waits for its next try: the screen hears of the cut, and
// nothing is sent again on a later connection as if the join still stood.
TEST_F(NetTest, ACutWhileABusyJoinWaitsEndsTheJoin) {
  Client& a = Connect("a");
  server_->SetBusyLag(0ms);
  ASSERT_TRUE(PumpUntil([&] { return server_->Stats().busy; }));
  a.JoinOrCreateRoom("cut", FourPlayers());
  ASSERT_TRUE(PumpUntil([&] { return server_->Stats().joinsRefusedBusy >= 1; }));
  const auto refused = server_->Stats().joinsRefusedBusy;
  a.DropConnection();
  ASSERT_TRUE(PumpUntil([&] { return Rec(a).Count("disconnected") == 1; }));
  server_->SetBusyLag(10min);
  ASSERT_TRUE(a.ConnectUsingSettings());
  ASSERT_TRUE(PumpUntil([&] { return Rec(a).Count("master-server") == 2; }));
  PumpFor(3s);  // past every try the busy join could still have had
  EXPECT_FALSE(a.InRoom());
  EXPECT_EQ(Rec(a).Count("joined"), 0);
  EXPECT_EQ(server_->Stats().joinsRefusedBusy, refused);
}

TEST_F(NetTest, LobbyListShowsRoomsAppearingChangingAndLeaving) {
  Client& l = Connect("watcher");
  ASSERT_TRUE(l.JoinLobby());
  ASSERT_TRUE(PumpUntil([&] { return l.InLobby(); }));
  Client& a = Connect("ana");
  Client& b = Connect("bo");
  RoomOptions two = FourPlayers();
  two.maxPlayers = 2;
  two.emptyRoomTtlMs = 0;
  two.playerTtlMs = 0;
  Enter(a, "r1", two);

  // Forgets what the watcher saw, does WHAT, then waits for LINE: a report that arrives while
  // WHAT is still pumping counts.
  auto after = [&](auto what, const std::string& line) {
    Rec(l).lines.clear();
    what();
    return PumpUntil([&] { return Rec(l).Has(line); });
  };
  ASSERT_TRUE(PumpUntil([&] { return Rec(l).Has("list:r1:1"); }));
  EXPECT_EQ(l.CountOfRooms(), 1);

  EXPECT_TRUE(after([&] { Enter(b, "r1", two); }, "list:r1:removed"));  // full: leaves the list
  EXPECT_TRUE(after([&] { ASSERT_TRUE(b.LeaveRoom(false)); }, "list:r1:1"));
  EXPECT_TRUE(after([&] { a.CurrentRoom().SetIsVisible(false); }, "list:r1:removed"));
  EXPECT_TRUE(after([&] { a.CurrentRoom().SetIsVisible(true); }, "list:r1:1"));
  EXPECT_TRUE(after([&] { a.CurrentRoom().SetIsOpen(false); }, "list:r1:removed"));
  EXPECT_TRUE(after([&] { a.CurrentRoom().SetIsOpen(true); }, "list:r1:1"));
  // Last member, no empty-room time: gone.
  EXPECT_TRUE(after([&] { ASSERT_TRUE(a.LeaveRoom(false)); }, "list:r1:removed"));
  EXPECT_TRUE(PumpUntil([&] { return l.CountOfRooms() == 0; }));

  // A later lobby member gets a snapshot of listed rooms only.
  Enter(a, "visible", two);
  RoomOptions hidden = two;
  hidden.isVisible = false;
  Enter(b, "hidden", hidden);
  Client& late = Connect("late");
  ASSERT_TRUE(late.JoinLobby());
  ASSERT_TRUE(PumpUntil([&] { return Rec(late).Has("list:visible:1"); }));
  EXPECT_FALSE(Rec(late).Has("list:hidden:1"));
  EXPECT_EQ(late.CountOfRooms(), 2);
}

TEST_F(NetTest, MasterPassesToLowestActiveMemberAndEveryoneIsTold) {
  Client& a = Connect("ana");
  Client& b = Connect("bo");
  Client& c = Connect("cy");
  Client& d = Connect("di");
  for (Client* x : {&a, &b, &c, &d}) Enter(*x, "m");
  ASSERT_TRUE(PumpUntil([&] { return d.CurrentRoom().PlayerCount() == 4 && a.CurrentRoom().PlayerCount() == 4; }));

  // Master leaves for good: the others learn it left while it was master, then who took over.
  ASSERT_TRUE(a.LeaveRoom(false));
  // Each member hears of it in its own time: wait for all three.
  ASSERT_TRUE(PumpUntil([&] {
    for (Client* x : {&b, &c, &d})
      if (x->CurrentRoom().MasterClientId() != 2 || !Rec(*x).Has("gone:1:was-master")) return false;
    return true;
  }));
  EXPECT_TRUE(b.IsMasterClient());
  for (Client* x : {&b, &c, &d}) {
    auto& lines = Rec(*x).lines;
    auto gone = std::find(lines.begin(), lines.end(), "gone:1:was-master");
    auto master = std::find(lines.begin(), lines.end(), "master:2");
    ASSERT_NE(gone, lines.end());
    EXPECT_LT(gone, master);
  }
  EXPECT_TRUE(PumpUntil([&] { return Rec(a).Has("left") && Rec(a).Has("master-server"); }));

  // Master drops its connection: it stays as an inactive member, and 3 takes over.
  b.Disconnect();
  ASSERT_TRUE(PumpUntil([&] { return c.IsMasterClient() && d.CurrentRoom().MasterClientId() == 3; }));
  EXPECT_TRUE(Rec(c).Has("gone:2:inactive:was-master"));
  EXPECT_EQ(c.CurrentRoom().PlayerCount(), 3);  // the inactive member keeps its place
}

TEST_F(NetTest, RejoinWithinTimeToLiveKeepsIdAndReplaysBufferedCalls) {
  Client& a = Connect("ana");
  Client& b = Connect("bo");
  Enter(a, "re");
  Enter(b, "re");
  std::vector<std::string> got;
  auto reg = b.RegisterReceiver("GameLobby", "View", [&](const RemoteCall& call) { got.push_back(call.method); });
  auto regA = a.RegisterReceiver("GameLobby", "View", [](const RemoteCall&) {});
  ASSERT_TRUE(a.Rpc("View", "RPC_One", RpcTarget::All, {1}));
  ASSERT_TRUE(a.Rpc("View", "RPC_Two", RpcTarget::All, {2}));
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 2; }));

  b.Disconnect();
  ASSERT_TRUE(PumpUntil([&] { return Rec(a).Has("gone:2:inactive") && b.State() == ClientState::Disconnected; }));
  // A newcomer may not take the kept place.
  Client& c = Connect("cy");
  RoomOptions two = FourPlayers();
  Enter(c, "re", two);
  EXPECT_EQ(c.LocalPlayer().ActorNumber(), 3);

  got.clear();
  ASSERT_TRUE(b.ReconnectAndRejoin());
  ASSERT_TRUE(PumpUntil([&] { return b.InRoom() && got.size() == 2; }));
  EXPECT_EQ(b.LocalPlayer().ActorNumber(), 2);
  EXPECT_EQ(got, (std::vector<std::string>{"RPC_One", "RPC_Two"}));
  EXPECT_TRUE(PumpUntil([&] { return Rec(a).Has("enter:2") && !a.CurrentRoom().GetPlayer(2).IsInactive(); }));
}

// On the real server's clock: the kept place expires with a removal, never before its time.
// Reports are read as they were made, so a slow poll that takes both departures at once
// still sees the place kept first.
TEST_F(NetTest, InactivePlayerIsRemovedWhenItsTimeToLiveEnds) {
  Client& a = Connect("ana");
  Client& b = Connect("bo");
  RoomOptions shortTtl = FourPlayers();
  shortTtl.playerTtlMs = 150;
  Enter(a, "ttl", shortTtl);
  Enter(b, "ttl", shortTtl);
  const auto leaving = std::chrono::steady_clock::now();
  ASSERT_TRUE(b.LeaveRoom(true));
  ASSERT_TRUE(PumpUntil([&] { return Rec(a).Has("gone:2:inactive"); }));
  ASSERT_TRUE(PumpUntil([&] { return a.CurrentRoom().PlayerCount() == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - leaving, 150ms);
  EXPECT_FALSE(a.CurrentRoom().GetPlayer(2).IsValid());
  EXPECT_EQ(Rec(a).Count("gone:2"), 1);  // the expiry removes a member that already left

  ASSERT_TRUE(PumpUntil([&] { return b.State() == ClientState::ConnectedToMaster; }));
  ASSERT_TRUE(b.RejoinRoom("ttl"));
  ASSERT_TRUE(PumpUntil([&] { return Rec(b).Count("join-failed") == 1; }));
  EXPECT_TRUE(Rec(b).Has("join-failed:" + std::to_string(proto::kRejoinDenied)));
}

// Expiry of kept places and empty rooms is room logic: on the hub's virtual clock the times
// are exact and a loaded machine cannot make them run out early.
class ExpiryTest : public HubTest {
 protected:
  Client& Connected(const std::string& nick, int device) {
    Client& c = Add(nick, device);
    EXPECT_TRUE(c.ConnectUsingSettings());
    EXPECT_TRUE(FramesUntil([&] { return c.IsConnectedAndReady(); })) << nick;
    return c;
  }
  Client& Watcher(int device) {
    Client& l = Connected("watcher", device);
    EXPECT_TRUE(l.JoinLobby());
    EXPECT_TRUE(FramesUntil([&] { return l.InLobby(); }));
    return l;
  }
  void EnterWith(Client& c, const std::string& room, const RoomOptions& o) {
    ASSERT_TRUE(c.JoinOrCreateRoom(room, o));
    ASSERT_TRUE(FramesUntil([&] { return c.InRoom(); })) << c.NickName();
  }
  void LeaveFor(Client& c, bool inactive) {
    ASSERT_TRUE(c.LeaveRoom(inactive));
    ASSERT_TRUE(FramesUntil([&] { return c.State() == ClientState::ConnectedToMaster; }));
  }
};

TEST_F(ExpiryTest, KeptPlaceCountsUntilItsTimeToLiveEndsThenTheRejoinIsDenied) {
  Client& a = Connected("ana", 1);
  Client& b = Connected("bo", 2);
  RoomOptions o = NetTest::FourPlayers();
  o.playerTtlMs = 1500;
  EnterWith(a, "ttl", o);
  EnterWith(b, "ttl", o);
  LeaveFor(b, true);
  ASSERT_TRUE(a.CurrentRoom().GetPlayer(2).IsInactive());
  const std::int64_t left = hub_.NowMs();
  while (hub_.NowMs() - left < 1400) Frames(1);
  EXPECT_EQ(a.CurrentRoom().PlayerCount(), 2);
  EXPECT_TRUE(a.CurrentRoom().GetPlayer(2).IsInactive());
  Seconds(0.2);
  EXPECT_EQ(a.CurrentRoom().PlayerCount(), 1);
  EXPECT_FALSE(a.CurrentRoom().GetPlayer(2).IsValid());
  ASSERT_TRUE(b.RejoinRoom("ttl"));
  ASSERT_TRUE(FramesUntil([&] { return Rec(b).Count("join-failed") == 1; }));
  EXPECT_TRUE(Rec(b).Has("join-failed:" + std::to_string(proto::kRejoinDenied)));
}

TEST_F(ExpiryTest, EmptyRoomLivesForItsTimeToLiveThenGoes) {
  Client& a = Connected("ana", 1);
  Client& b = Connected("bo", 2);
  Client& l = Watcher(3);
  RoomOptions o = NetTest::FourPlayers();
  o.playerTtlMs = 0;
  o.emptyRoomTtlMs = 600;
  EnterWith(a, "empty", o);
  a.CurrentRoom().SetCustomProperties({{"GameMode", 2}});
  ASSERT_TRUE(FramesUntil([&] { return a.CurrentRoom().Property("GameMode").has_value(); }));
  LeaveFor(a, false);

  // Still there, with its properties, while the time runs; the newcomer is its master.
  Seconds(0.5);
  ASSERT_TRUE(b.JoinRoom("empty"));
  ASSERT_TRUE(FramesUntil([&] { return b.InRoom(); }));
  EXPECT_EQ(b.CurrentRoom().Property("GameMode"), std::optional<Value>(2));
  EXPECT_TRUE(b.IsMasterClient());
  LeaveFor(b, false);

  // The time starts again from the last departure; the lobby hears of the end.
  const std::int64_t emptied = hub_.NowMs();
  while (hub_.NowMs() - emptied < 550) Frames(1);
  EXPECT_FALSE(Rec(l).Has("list:empty:removed"));
  ASSERT_TRUE(FramesUntil([&] { return Rec(l).Has("list:empty:removed"); }));
  EXPECT_GE(hub_.NowMs() - emptied, 600);
  ASSERT_TRUE(a.JoinRoom("empty"));
  ASSERT_TRUE(FramesUntil([&] { return Rec(a).Has("join-failed:" + std::to_string(proto::kNoSuchRoom)); }));
}

TEST_F(ExpiryTest, RoomOfDroppedMembersLivesUntilTheirPlacesExpireThenForItsEmptyTimeToLive) {
  Client& a = Connected("ana", 1);
  Client& b = Connected("bo", 2);
  Client& l = Watcher(3);
  RoomOptions o = NetTest::FourPlayers();  // equal times, as the lobby's rooms have
  o.playerTtlMs = 500;
  o.emptyRoomTtlMs = 500;
  EnterWith(a, "dropped", o);
  EnterWith(b, "dropped", o);
  ASSERT_TRUE(FramesUntil([&] { return Rec(l).Has("list:dropped:2"); }));
  a.DropConnection();
  b.DropConnection();
  ASSERT_TRUE(FramesUntil([&] { return a.State() == ClientState::Disconnected && b.State() == ClientState::Disconnected; }));
  const std::int64_t dropped = hub_.NowMs();

  // The kept places expire; the room stays, listed as empty.
  ASSERT_TRUE(FramesUntil([&] { return Rec(l).Has("list:dropped:0") || Rec(l).Has("list:dropped:removed"); }));
  EXPECT_GE(hub_.NowMs() - dropped, 500);
  EXPECT_FALSE(Rec(l).Has("list:dropped:removed")) << "the room went when the places expired";
  const std::int64_t expired = hub_.NowMs();

  // A returning player finds its place gone, not the room, and is told so once.
  ASSERT_TRUE(a.ReconnectAndRejoin());
  ASSERT_TRUE(FramesUntil([&] { return Rec(a).Count("rejoin-failed") == 1; }));
  EXPECT_TRUE(Rec(a).Has("rejoin-failed:KeepTimeOver"));
  EXPECT_EQ(Rec(a).Count("join-failed"), 0);
  EXPECT_FALSE(a.Reconnecting());

  // Then the empty-room time runs from the expiry.
  ASSERT_TRUE(FramesUntil([&] { return Rec(l).Has("list:dropped:removed"); }));
  EXPECT_GE(hub_.NowMs() - expired, 400);  // the lobby hears of both within its 100 ms gathering
  EXPECT_LE(hub_.NowMs() - dropped, 1000 + 150);
}

TEST_F(NetTest, PropertiesNumbersAndScoresReachEveryMember) {
  Client& a = Connect("ana", {{"PlayerImgPro", 4}});
  Client& b = Connect("bo", {{"PlayerImgPro", 1}});
  Client& c = Connect("cy");
  for (Client* x : {&a, &b, &c}) Enter(*x, "props");
  ASSERT_TRUE(PumpUntil([&] { return a.CurrentRoom().PlayerCount() == 3; }));
  // The table set before connecting is there from the moment of entry.
  EXPECT_EQ(c.CurrentRoom().GetPlayer(1).Property("PlayerImgPro"), std::optional<Value>(4));
  EXPECT_EQ(a.CurrentRoom().GetPlayer(2).Property("PlayerImgPro"), std::optional<Value>(1));

  a.CurrentRoom().SetCustomProperties({{"GameMode", 3}, {"GameValue", 2}});
  a.CurrentRoom().SetCustomProperties({{"GameValue", 7}});
  ASSERT_TRUE(PumpUntil([&] {
    for (Client* x : {&a, &b, &c})
      if (x->CurrentRoom().Property("GameValue") != std::optional<Value>(7)) return false;
    return true;
  }));
  EXPECT_EQ(c.CurrentRoom().Property("GameMode"), std::optional<Value>(3));

  // Any member writes any member's number and score; additions never lose each other.
  Player aSeenByB = b.CurrentRoom().GetPlayer(1);
  Player aSeenByC = c.CurrentRoom().GetPlayer(1);
  aSeenByB.SetPlayerNumber(3);
  aSeenByB.SetScore(10);
  ASSERT_TRUE(PumpUntil([&] { return aSeenByC.GetScore() == 10; }));
  for (int i = 0; i < 5; ++i) {
    aSeenByB.AddScore(100);
    aSeenByC.AddScore(-50);
  }
  ASSERT_TRUE(PumpUntil([&] {
    for (Client* x : {&a, &b, &c}) {
      Player p = x->CurrentRoom().GetPlayer(1);
      if (p.GetScore() != 260 || p.GetPlayerNumber() != 3) return false;
    }
    return true;
  }));
  EXPECT_EQ(c.CurrentRoom().GetPlayer(2).GetPlayerNumber(), -1);

  // Custom tables are written by their owners only.
  b.SendRawFrameForTests(R"({"op":"pprops","actor":1,"props":{"PlayerImgPro":9}})");
  ASSERT_TRUE(PumpUntil([&] { return Rec(b).Has("error:" + std::to_string(proto::kBadValue)); }));
  b.SetLocalPlayerProperties({{"PlayerImgPro", 6}});
  ASSERT_TRUE(PumpUntil([&] { return a.CurrentRoom().GetPlayer(2).Property("PlayerImgPro") == std::optional<Value>(6); }));
  EXPECT_EQ(c.CurrentRoom().GetPlayer(1).Property("PlayerImgPro"), std::optional<Value>(4));

  a.SetNickName("ana-renamed");
  EXPECT_TRUE(PumpUntil([&] { return c.CurrentRoom().GetPlayer(1).NickName() == "ana-renamed"; }));
}

TEST_F(NetTest, StoppingTheServerClosesEveryConnectionPolitely) {
  Client& a = Connect("ana");
  Client& b = Connect("bo");
  Enter(a, "stop");
  server_->Stop();
  ASSERT_TRUE(PumpUntil([&] { return a.State() == ClientState::Disconnected && b.State() == ClientState::Disconnected; }));
  EXPECT_TRUE(Rec(a).Has("disconnected:DisconnectByServer"));
  EXPECT_TRUE(Rec(b).Has("disconnected:DisconnectByServer"));
}

}  // namespace
}  // namespace qv::net::test
