// Hostile and broken input: every bad frame gets a reply or a disconnect, the
// room carries on, and a flooding client is cut off alone.
#include <chrono>

#include "net_fixture.h"
#include "services/net/protocol.h"

namespace qv::net::test {
namespace {

using namespace std::chrono_literals;
namespace proto = net::proto;

// Clients join a room on the fixture's server, one of them sends bad input as raw frames, and the
// test pumps until the expected error or disconnect is recorded. Three tests then call
// RoomStillWorks, which needs the sender in the room and a receiver for view "V" that raises the
// shared counter. The last test replaces the server to check the application id instead.
class DefenceTest : public NetTest {
 protected:
  // True when the member counting calls still hears a call from a.
  bool RoomStillWorks(Client& a, int n) {
    // Cleared first, so a call heard earlier can't satisfy the wait. The receivers ignore n; only
    // the arrival counts.
    got = 0;
    a.Rpc("V", "Ping", RpcTarget::All, {n});
    return PumpUntil([&] { return got > 0; });
  }
  int got = 0;
};

TEST_F(DefenceTest, MalformedFramesGetAnErrorAndTheConnectionStays) {
  Client& a = Connect("ana");
  Client& b = Connect("bo");
  Enter(a, "safe");
  Enter(b, "safe");
  auto rb = b.RegisterReceiver("GameLobby", "V", [&](const RemoteCall&) { ++got; });
  // Fifty opening and fifty closing brackets are valid JSON, so it is the depth that gets refused,
  // not the syntax.
  const std::string deep = std::string(50, '[') + std::string(50, ']');
  const std::pair<const char*, std::string> frames[] = {
      {"not JSON", "{\"op\":"},
      {"not an object", "[1,2,3]"},
      {"nested too deep", deep},
      {"unknown op", R"({"op":"explode"})"},
      {"op of the wrong type", R"({"op":5})"},
      {"float argument", R"({"op":"rpc","view":"V","name":"X","args":[1.5]})"},
      {"integer beyond 32 bits", R"({"op":"rpc","view":"V","name":"X","args":[4294967296]})"},
      {"object argument", R"({"op":"rpc","view":"V","name":"X","args":[{"a":1}]})"},
      {"call name with a space", R"({"op":"rpc","view":"V","name":"RPC X","args":[]})"},
      {"unknown target", R"({"op":"rpc","to":"everyone","view":"V","name":"X"})"},
      {"bad property key", R"({"op":"rprops","props":{"bad key":1}})"},
      {"event code out of range", R"({"op":"ev","code":300,"data":[]})"},
      {"room name with a control character", "{\"op\":\"join\",\"room\":\"a\\u0001b\"}"},
      {"second hello", R"({"op":"hello","app":"x","ver":"1"})"},
      {"non-master scene load", R"({"op":"scene","name":"Menu"})"},
  };
  int errors = 0;
  for (auto& [what, frame] : frames) {
    b.SendRawFrameForTests(frame);
    ++errors;
    // Waits for the exact total, so the third frame must bring it to 3. A frame without a reply
    // fails here under its own name, before it can shift the later counts.
    ASSERT_TRUE(PumpUntil([&, n = errors] { return Rec(b).Count("error:") == n; })) << what;
  }
  EXPECT_TRUE(b.InRoom());
  EXPECT_TRUE(RoomStillWorks(a, 1));
}

TEST_F(DefenceTest, OversizedFrameCutsOffOnlyItsSender) {
  Client& a = Connect("ana");
  Client& b = Connect("bo");
  Client& x = Connect("big");
  for (Client* c : {&a, &b, &x}) Enter(*c, "size");
  auto rb = b.RegisterReceiver("GameLobby", "V", [&](const RemoteCall&) { ++got; });
  // The padding alone fills the limit, so the JSON around it pushes the frame over, whatever the
  // limit is.
  x.SendRawFrameForTests(R"({"op":"rpc","view":"V","name":"X","args":[")" + std::string(proto::kMaxFrameBytes, 'x') + "\"]}");
  ASSERT_TRUE(PumpUntil([&] { return x.State() == ClientState::Disconnected; }));
  EXPECT_EQ(Rec(x).Count("disconnected:"), 1);
  // The oversized sender entered third and so is player 3. The others still find it in the room,
  // marked inactive.
  EXPECT_TRUE(PumpUntil([&] { return a.CurrentRoom().GetPlayer(3).IsInactive(); }));
  EXPECT_TRUE(RoomStillWorks(a, 2));
}

TEST_F(DefenceTest, FloodingClientIsCutOffWithoutHurtingOthers) {
  Client& a = Connect("ana");
  Client& b = Connect("bo");
  Client& f = Connect("flood");
  for (Client* c : {&a, &b, &f}) Enter(*c, "flood");
  auto rb = b.RegisterReceiver("GameLobby", "V", [&](const RemoteCall&) { ++got; });
  // Taken before the first send, so the time allowance covers the whole flood.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 2000; ++i) f.SendRawFrameForTests(R"({"op":"ev","code":1,"to":"others","data":[1]})");
  ASSERT_TRUE(PumpUntil([&] { return f.State() == ClientState::Disconnected; }));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(Rec(f).Has("disconnected:DisconnectByServer"));
  // Others got at most what the limit lets through in that time (the burst plus the
  // sustained rate; a slow machine spends longer flooding), and the room still serves them.
  const double allowed = config_.rateBurst + config_.rateMessagesPerSecond * elapsed + 5;
  // With a burst of 100 and a rate of 50 per second, for example, a flood of 2 s would allow 100 +
  // 50 * 2 + 5 = 205 events.
  EXPECT_LE(static_cast<double>(Rec(b).events.size()), allowed);
  // The allowance above grows with the elapsed time, so on a slow machine it could exceed the
  // whole flood; this fixed bound of 1000 still holds then.
  EXPECT_LT(Rec(b).events.size(), 2000u / 2) << "the flood was not cut off";
  EXPECT_TRUE(RoomStillWorks(a, 3));
}

TEST_F(DefenceTest, RefusedApplicationIdIsDisconnected) {
  // The accepted ids are handed over when a server is constructed, so the running one is dropped
  // and a new one built from the changed config.
  server_.reset();
  config_.appIds = {"qorvane"};
  server_ = std::make_unique<server::Server>(config_);
  ASSERT_TRUE(server_->Start());
  server_->RunInBackground();
  ClientSettings s;
  s.port = server_->Port();
  s.appId = "someone-else";
  s.gameVersion = "1";
  clients_.push_back(std::make_unique<Client>(s));
  Client& c = *clients_.back();
  // Attached before connecting, so the refusal is recorded.
  recorders_.push_back(std::make_unique<Recorder>(c));
  ASSERT_TRUE(c.ConnectUsingSettings());
  ASSERT_TRUE(PumpUntil([&] { return c.State() == ClientState::Disconnected; }));
  EXPECT_TRUE(Rec(c).Has("error:" + std::to_string(proto::kBadApp)));
  EXPECT_FALSE(Rec(c).Has("master-server"));
}

}  // namespace
}  // namespace qv::net::test
