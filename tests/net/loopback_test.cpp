// The room client over the in-memory transport: the in-process hub on its virtual clock, and
// the client as an engine service (polled by the frame, following the master client's scene).
#include <gtest/gtest.h>

#include <sstream>

#include "engine/driver.h"

#include "net_fixture.h"
#include "server/loopback.h"
#include "services/net/protocol.h"
#include "services/net/room_service.h"

namespace qv::net::test {
namespace {

namespace proto = net::proto;
constexpr double kEngineFrame = 1.0 / 60.0;

TEST_F(HubTest, KeptPlacesAndEmptyRoomsExpireOnTheHubsClock) {
  Client& a = Add("ana", 1);
  Client& b = Add("bo", 2);
  Enter(a, "den");
  Enter(b, "den");
  a.CurrentRoom().SetCustomProperties({{"GameMode", 3}});
  Frames(2);

  // A cut connection keeps its place for the player time-to-live, then loses it.
  b.DropConnection();
  ASSERT_TRUE(FramesUntil([&] { return Rec(a).Has("gone:2:inactive"); }));
  EXPECT_TRUE(Rec(b).Has("disconnected:ConnectionLost"));
  const std::int64_t droppedAt = hub_.NowMs();
  while (hub_.NowMs() - droppedAt < 29900) Frames(1);
  EXPECT_EQ(a.CurrentRoom().PlayerCount(), 2);
  EXPECT_TRUE(a.CurrentRoom().GetPlayer(2).IsInactive());
  Seconds(0.2);
  EXPECT_EQ(a.CurrentRoom().PlayerCount(), 1);

  // The empty room keeps its properties for the empty-room time-to-live, then it is gone.
  ASSERT_TRUE(a.LeaveRoom(false));
  ASSERT_TRUE(FramesUntil([&] { return a.IsConnectedAndReady() && !a.InRoom(); }));
  Seconds(29.5);
  Client& c = Add("cy", 3);
  ASSERT_TRUE(c.ConnectUsingSettings());
  ASSERT_TRUE(FramesUntil([&] { return c.IsConnectedAndReady(); }));
  ASSERT_TRUE(c.JoinRoom("den"));
  ASSERT_TRUE(FramesUntil([&] { return c.InRoom(); }));
  EXPECT_EQ(c.CurrentRoom().Property("GameMode"), Value(3));
  ASSERT_TRUE(c.LeaveRoom(false));
  Seconds(30.1);
  ASSERT_TRUE(c.JoinRoom("den"));
  ASSERT_TRUE(FramesUntil([&] { return Rec(c).Has("join-failed:" + std::to_string(proto::kNoSuchRoom)); }));
}

// One kept place per player: joining the room again by name takes it back on the connection
// that left it, and is refused on any other connection that only names the same user id.
TEST_F(HubTest, AKeptPlaceIsTakenBackByNameAndNeverDoubled) {
  Client& a = Add("ana", 1);
  Client& b = Add("bo", 2);
  ClientSettings same = b.Settings();
  same.userId = "bo-id";
  b.SetSettings(same);
  Enter(a, "den");
  Enter(b, "den");
  EXPECT_FALSE(b.Rejoined());
  // A call of the room's buffer, seen by b as a line among its reports.
  auto reg = b.RegisterReceiver("", "V", [&](const RemoteCall& c) { Rec(b).lines.push_back("call:" + c.method); });
  ASSERT_TRUE(a.Rpc("V", "Deal", RpcTarget::All, {1}));
  ASSERT_TRUE(FramesUntil([&] { return Rec(b).Has("call:Deal"); }));
  auto leave = [&] {
    ASSERT_TRUE(b.LeaveRoom(true));
    ASSERT_TRUE(FramesUntil([&] { return b.State() == ClientState::ConnectedToMaster && a.CurrentRoom().GetPlayer(2).IsInactive(); }));
  };
  auto expectBack = [&] {
    ASSERT_TRUE(FramesUntil([&] { return b.InRoom() && !a.CurrentRoom().GetPlayer(2).IsInactive(); }));
    EXPECT_EQ(b.LocalPlayer().ActorNumber(), 2);
    EXPECT_EQ(b.CurrentRoom().PlayerCount(), 2);
    EXPECT_EQ(a.CurrentRoom().PlayerCount(), 2);
    // Reported as a rejoin, so the lobby charges nothing, and caught up as one: the buffer follows.
    EXPECT_TRUE(b.Rejoined());
    auto& l = Rec(b).lines;
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(l.end() - 3, l.end()), (std::vector<std::string>{"joined", "rejoined", "call:Deal"}));
  };
  leave();
  ASSERT_TRUE(b.JoinRoom("den"));
  expectBack();
  leave();
  ASSERT_TRUE(b.JoinOrCreateRoom("den", NetTest::FourPlayers()));
  expectBack();

  // Another device claiming the same user id gets no place while the kept one lasts.
  leave();
  Client& other = Add("impostor", 3);
  other.SetSettings(same);
  ASSERT_TRUE(other.ConnectUsingSettings());
  ASSERT_TRUE(FramesUntil([&] { return other.IsConnectedAndReady(); }));
  ASSERT_TRUE(other.JoinRoom("den"));
  ASSERT_TRUE(FramesUntil([&] { return Rec(other).Count("join-failed") == 1; }));
  EXPECT_TRUE(Rec(other).Has("join-failed:" + std::to_string(proto::kBusy)));
  ASSERT_TRUE(other.JoinRandomRoom());
  ASSERT_TRUE(FramesUntil([&] { return Rec(other).Count("random-failed") == 1; }));
  EXPECT_TRUE(Rec(other).Has("random-failed:" + std::to_string(proto::kNoMatch)));
  EXPECT_EQ(a.CurrentRoom().PlayerCount(), 2);
  EXPECT_FALSE(a.CurrentRoom().GetPlayer(3).IsValid());

  // The owner still comes back, and stays past the kept place's time.
  ASSERT_TRUE(b.JoinRoom("den"));
  expectBack();
  Seconds(31);
  EXPECT_FALSE(a.CurrentRoom().GetPlayer(2).IsInactive());
  EXPECT_EQ(a.CurrentRoom().PlayerCount(), 2);
}

TEST_F(HubTest, ADroppedDeviceTakesItsPlaceBackWithinTheTimeToLive) {
  Client& a = Add("ana", 1);
  Client& b = Add("bo", 2);
  Enter(a, "den");
  Enter(b, "den");
  b.DropConnection();
  Seconds(10);
  EXPECT_FALSE(b.RealTimeServer());
  EXPECT_FALSE(b.IsConnected());
  ASSERT_TRUE(b.ReconnectAndRejoin());
  ASSERT_TRUE(FramesUntil([&] { return b.InRoom(); }));
  EXPECT_EQ(b.LocalPlayer().ActorNumber(), 2);
  EXPECT_TRUE(b.Rejoined());
  EXPECT_EQ(Rec(b).Count("rejoined"), 1);
  EXPECT_EQ(Rec(b).Count("reconnecting"), 0);  // the first try got through
  ASSERT_TRUE(FramesUntil([&] { return !a.CurrentRoom().GetPlayer(2).IsInactive(); }));
  EXPECT_EQ(a.CurrentRoom().PlayerCount(), 2);
}

// A join the server cannot even read (a room name beyond its 64 bytes) is answered with an
// error, not a failure: the client reports the join as failed with the server's code and is
// back where it started, still in the lobby when it was there, and can join again.
TEST_F(HubTest, AJoinTheServerCannotReadFailsAndTheClientIsBackWhereItWas) {
  Client& c = Add("cy", 1);
  ASSERT_TRUE(c.ConnectUsingSettings());
  ASSERT_TRUE(FramesUntil([&] { return c.IsConnectedAndReady(); }));
  const std::string tooLong(proto::kMaxRoomNameBytes + 1, 'r');
  const std::string bad = std::to_string(proto::kBadValue);
  struct Case {
    const char* what;
    bool inLobby;
    std::function<bool()> attempt;
    std::string report;
  };
  const Case cases[] = {
      {"join from the lobby", true, [&] { return c.JoinRoom(tooLong); }, "join-failed:" + bad},
      {"create from the lobby", true, [&] { return c.CreateRoom(tooLong, NetTest::FourPlayers()); }, "create-failed:" + bad},
      {"join or create, connected", false, [&] { return c.JoinOrCreateRoom(tooLong, NetTest::FourPlayers()); }, "create-failed:" + bad},
      {"join, connected", false, [&] { return c.JoinRoom(tooLong); }, "join-failed:" + bad},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.inLobby && !c.InLobby()) {
      ASSERT_TRUE(c.JoinLobby());
      ASSERT_TRUE(FramesUntil([&] { return c.InLobby(); }));
    } else if (!k.inLobby && c.InLobby()) {
      ASSERT_TRUE(c.LeaveLobby());
      ASSERT_TRUE(FramesUntil([&] { return c.State() == ClientState::ConnectedToMaster; }));
    }
    const ClientState before = c.State();
    Rec(c).lines.clear();
    ASSERT_TRUE(k.attempt());
    EXPECT_EQ(c.State(), ClientState::Joining);
    ASSERT_TRUE(FramesUntil([&] { return !Rec(c).lines.empty(); }));
    EXPECT_EQ(Rec(c).lines, std::vector<std::string>{k.report});
    EXPECT_EQ(c.State(), before);
  }
  // Not stuck: the next join goes through.
  ASSERT_TRUE(c.JoinOrCreateRoom("den", NetTest::FourPlayers()));
  EXPECT_TRUE(FramesUntil([&] { return c.InRoom(); }));
}

// Whatever order the calls are made in within one frame, devices are served in their order.
TEST_F(HubTest, ActorNumbersFollowTheDevicesNotTheCallOrder) {
  std::vector<Client*> devices;
  for (int i = 1; i <= 4; ++i) devices.push_back(&Add("p" + std::to_string(i), i));
  for (int i = 3; i >= 0; --i) ASSERT_TRUE(devices[i]->ConnectUsingSettings());
  ASSERT_TRUE(FramesUntil([&] {
    return std::all_of(devices.begin(), devices.end(), [](Client* c) { return c->IsConnectedAndReady(); });
  }));
  for (int i : {2, 0, 3, 1}) ASSERT_TRUE(devices[i]->JoinOrCreateRoom("den", NetTest::FourPlayers()));
  ASSERT_TRUE(FramesUntil([&] {
    return std::all_of(devices.begin(), devices.end(), [](Client* c) { return c->CurrentRoom().PlayerCount() == 4; });
  }));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(devices[i]->LocalPlayer().ActorNumber(), i + 1);
    EXPECT_EQ(devices[i]->UserId(), "u" + std::to_string(i + 1));
  }
  EXPECT_TRUE(devices[0]->IsMasterClient());
}

TEST_F(HubTest, AClientThatGoesAwayWithoutAWordLosesItsConnection) {
  Client& a = Add("ana", 1);
  Enter(a, "den");
  {
    Client& b = Add("bo", 2);
    Enter(b, "den");
    EXPECT_EQ(hub_.Connections(), 2);
  }
  recorders_.pop_back();
  clients_.pop_back();  // destroys b with its transport
  ASSERT_TRUE(FramesUntil([&] { return Rec(a).Has("gone:2:inactive"); }));
  EXPECT_EQ(hub_.Connections(), 1);
}

// Engines with the room client as their service, on one hub.
class EngineHubTest : public ::testing::Test {
 protected:
  Engine& AddEngine(int device) {
    EngineOptions o;
    o.assetsDir = QV_NET_TEST_ASSETS;
    engines_.push_back(std::make_unique<Engine>(o));
    Engine& e = *engines_.back();
    auto* c = e.Service<RoomClient>();
    EXPECT_NE(c, nullptr);
    if (c) c->SetTransportFactory(hub_.Device(device));
    return e;
  }
  static RoomClient& Net(Engine& e) { return *e.Service<RoomClient>(); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      for (auto& e : engines_) e->Frame(kEngineFrame);
      hub_.Step(kEngineFrame);
    }
  }
  bool FramesUntil(const std::function<bool()>& pred, int limit = 120) {
    for (int i = 0; i < limit && !pred(); ++i) Frames(1);
    return pred();
  }
  void Join(Engine& e) {
    RoomClient& c = Net(e);
    c.SetAutomaticallySyncScene(true);
    ASSERT_TRUE(c.ConnectUsingSettings());
    ASSERT_TRUE(FramesUntil([&] { return c.IsConnectedAndReady(); }));
    ASSERT_TRUE(c.JoinOrCreateRoom("den", NetTest::FourPlayers()));
    ASSERT_TRUE(FramesUntil([&] { return c.InRoom(); }));
  }
  static std::string SceneOf(Engine& e) { return e.CurrentScene() ? e.CurrentScene()->Name() : ""; }

  LoopbackHub hub_;
  std::vector<std::unique_ptr<Engine>> engines_;
};

TEST_F(EngineHubTest, EveryMemberFollowsTheSceneTheMasterClientLoads) {
  Engine& host = AddEngine(1);
  Engine& guest = AddEngine(2);
  ASSERT_TRUE(host.LoadSceneNow("GameLobby"));
  ASSERT_TRUE(guest.LoadSceneNow("GameLobby"));
  EXPECT_EQ(Net(host).CurrentScene(), "GameLobby");  // the engine tells its client what it loaded
  Join(host);
  Join(guest);

  ASSERT_TRUE(Net(host).LoadLevel("MultiplayerGamePlay"));
  ASSERT_TRUE(FramesUntil([&] { return SceneOf(host) == "MultiplayerGamePlay" && SceneOf(guest) == "MultiplayerGamePlay"; }));

  // A member who joins later opens the room's scene on joining.
  Engine& late = AddEngine(3);
  ASSERT_TRUE(late.LoadSceneNow("GameLobby"));
  Join(late);
  Frames(1);
  EXPECT_EQ(SceneOf(late), "MultiplayerGamePlay");
}

TEST_F(EngineHubTest, ServerTimeMovesWithTheEnginesClock) {
  Engine& e = AddEngine(1);
  Join(e);
  const std::int64_t before = Net(e).ServerTimeMs();
  Frames(600);  // ten seconds of game time, however fast the machine runs them
  EXPECT_NEAR(static_cast<double>(Net(e).ServerTimeMs() - before), 10000.0, 20.0);
  EXPECT_NEAR(static_cast<double>(hub_.NowMs() - Net(e).ServerTimeMs()), 0.0, 50.0);
}

// The driver's net commands on one device whose frames step the hub.
class NetCommandsTest : public ::testing::Test {
 protected:
  NetCommandsTest() : engine_(EngineOptions{}), driver_(engine_, out_, err_, kEngineFrame) {
    engine_.Service<RoomClient>()->SetTransportFactory(hub_.Device(1));
    engine_.AddFramePoller([this] { hub_.Step(kEngineFrame); });
  }
  int Run(const std::string& script) {
    std::istringstream in(script);
    return driver_.RunScript(in);
  }
  std::vector<nlohmann::json> Statuses() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.value("event", "") == "net") out.push_back(j);
    }
    return out;
  }

  LoopbackHub hub_;
  Engine engine_;
  std::ostringstream out_, err_;
  Driver driver_;
};

TEST_F(NetCommandsTest, ADeviceGoesOnlineAndReportsItsRoom) {
  engine_.Store().SetString("QorNickName", "ana");
  engine_.Store().SetInt("QorImageId", 5);
  // Alone in the room, this device is its master: only the `master` line runs.
  ASSERT_EQ(Run("net connect\nnet await connected\nnet join den\nnet await joined\nnet status\n"
                "net if other net status\nnet if master net status\n"),
            0)
      << err_.str();
  auto st = Statuses();
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[1], st[0]);
  EXPECT_EQ(st[0]["room"], "den");
  EXPECT_EQ(st[0]["actor"], 1);
  EXPECT_EQ(st[0]["players"][0]["nick"], "ana");
  EXPECT_EQ(st[0]["players"][0]["props"]["PlayerImgPro"], 5);
}

// A cut and a return, then a server that dies on cue: the status tells each stage.
TEST_F(NetCommandsTest, DropRejoinAndAServerThatDiesAreSeenInTheStatus) {
  SetCueHandler([this](Engine&, const std::string& name) {
    if (name == "server-down") hub_.SetServerUp(false);
  });
  const int status = Run(
      "net connect\nnet await connected\nnet join den\nnet await joined\n"
      "net drop\nnet await disconnected\nnet rejoin\nnet await rejoined\nnet status\n"
      "net cue server-down\nnet await disconnected\nnet rejoin\nnet await reconnecting\nnet status\n"
      "net await lost 40\nnet status\n");
  SetCueHandler({});
  ASSERT_EQ(status, 0) << err_.str();
  auto st = Statuses();
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(st[0]["state"], "Joined");
  EXPECT_EQ(st[0]["actor"], 1);
  EXPECT_EQ(st[0]["rejoined"], true);
  EXPECT_EQ(st[0]["attempts"], 2);
  EXPECT_EQ(st[1]["state"], "Disconnected");
  EXPECT_EQ(st[1]["reconnect"]["failures"], 1);
  EXPECT_GT(st[1]["reconnect"]["next"].get<double>(), 0.3);
  EXPECT_EQ(st[2]["rejoinEnd"], "ServerGone");
  EXPECT_FALSE(st[2].contains("reconnect"));
  EXPECT_LE(st[2]["attempts"].get<int>(), 12);
}

TEST_F(NetCommandsTest, AnAwaitThatTimesOutEndsTheScriptWithStatusThree) {
  EXPECT_EQ(Run("net await joined 0.5\nnet status\n"), 3);
  EXPECT_NE(err_.str().find("net await joined: not reached within 0.5 s"), std::string::npos) << err_.str();
  ASSERT_EQ(Statuses().size(), 1u);  // how things stood, and nothing after the failed line
  EXPECT_EQ(Statuses()[0]["state"], "Disconnected");
  EXPECT_NEAR(engine_.UnscaledTime(), 0.5, 2 * kEngineFrame);
}

TEST_F(NetCommandsTest, BadLinesAreRefusedWithStatusTwo) {
  const char* lines[] = {"net join",       "net props Key int x", "net props bad-key int 1", "net await soon",
                         "net await players", "net await props 4", "net leave now",      "net drop",      "net drop all",
                         "net idle later", "net status now", "net cue", "net if master",
                         "net if boss net status"};
  for (const char* line : lines) {
    err_.str("");
    EXPECT_EQ(Run(std::string(line) + "\n"), 2) << line;
    EXPECT_NE(err_.str().find("line 1:"), std::string::npos) << line;
  }
}

TEST(ServerAddress, ParsesWhatTheFlagAndTheSettingTake) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"127.0.0.1:7412", true, "127.0.0.1", 7412}, {"localhost", true, "localhost", kDefaultServerPort},
      {"[::1]:7350", true, "::1", 7350},           {"[::1]", true, "::1", kDefaultServerPort},
      {"::1", true, "::1", kDefaultServerPort},    {"host:0", false, "", 0},
      {"host:65536", false, "", 0},                {"host:", false, "", 0},
      {":7350", false, "", 0},                     {"[::1]7350", false, "", 0},
      {"a b:1", false, "", 0},                     {"", false, "", 0},
      {"host:+80", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host;
    std::uint16_t port = 0;
    EXPECT_EQ(ParseServerAddress(c.text, host, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

TEST(ServerAddress, TheFlagOverridesTheStoredSetting) {
  Engine e(EngineOptions{});
  auto& c = *e.Service<RoomClient>();
  std::string error;
  ASSERT_TRUE(ConfigureServer(e, "", error));
  EXPECT_EQ(c.Settings().host, kDefaultServerHost);
  e.Store().SetString(kServerAddressKey, "127.0.0.2:7000");
  ASSERT_TRUE(ConfigureServer(e, "", error));
  EXPECT_EQ(c.Settings().host, "127.0.0.2");
  EXPECT_EQ(c.Settings().port, 7000);
  ASSERT_TRUE(ConfigureServer(e, "[::1]:7351", error));
  EXPECT_EQ(c.Settings().host, "::1");
  EXPECT_EQ(c.Settings().port, 7351);
  EXPECT_FALSE(ConfigureServer(e, "nope:x", error));
  EXPECT_NE(error.find("--server"), std::string::npos);
}

}  // namespace
}  // namespace qv::net::test
