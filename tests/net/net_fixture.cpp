/*
 * Runs room clients on the test thread, so reports arrive in an order a test can assert on.
 * NetTest connects them to a real server on loopback and waits in wall time; HubTest puts them on
 * a hub and moves time only by stepping it. In both, a client makes progress when it is polled, so
 * every wait is a loop that polls and then checks a predicate. Each client gets a recorder that
 * holds a reference to it and must be destroyed first.
 */
#include "net_fixture.h"

#include <thread>

#include "services/net/room_service.h"

namespace qv::net::test {

bool Recorder::Has(const std::string& line) const {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Matches by prefix, so "join-failed" counts every code, and "gone:2" counts both "gone:2" and
// "gone:2:inactive".
int Recorder::Count(const std::string& prefix) const {
  int n = 0;
  for (auto& l : lines)
    if (l.rfind(prefix, 0) == 0) ++n;
  return n;
}

void Recorder::OnRoomListUpdate(const std::vector<RoomInfo>& list) {
  for (auto& r : list) {
    rooms.push_back(r);
    // A removed room is written without a player count: "list:r1:removed", against "list:r1:1" for
    // a listed one.
    lines.push_back("list:" + r.name + (r.removedFromList ? ":removed" : ":" + std::to_string(r.playerCount)));
  }
}

void Recorder::OnPlayerLeftRoom(const Player& p) {
  lines.push_back("gone:" + std::to_string(p.ActorNumber()) + (p.IsInactive() ? ":inactive" : "") +
                  (p.IsMasterClient() ? ":was-master" : ""));
}

void Recorder::OnEvent(const NetEvent& e) {
  events.push_back(e);
  lines.push_back("event:" + std::to_string(e.code) + ":from" + std::to_string(e.sender.ActorNumber()));
}

void NetTest::SetUp() {
  // Port 0 lets the system pick a free port; Connect asks the server which one it got.
  config_.port = 0;
  config_.threads = 2;
  config_.lobbyFlush = std::chrono::milliseconds(10);
  server_ = std::make_unique<server::Server>(config_);
  ASSERT_TRUE(server_->Start());
  server_->RunInBackground();
}

void NetTest::TearDown() {
  // The recorder's destructor calls RemoveListener on its client, so recorders go while the
  // clients still exist.
  recorders_.clear();
  clients_.clear();
  server_.reset();
}

Client& NetTest::Connect(const std::string& nick, PropertyTable props) {
  ClientSettings s;
  s.host = "127.0.0.1";
  s.port = server_->Port();
  s.appId = "qorvane-test";
  s.gameVersion = "0.0.3";
  clients_.push_back(std::make_unique<Client>(s));
  Client& c = *clients_.back();
  // Attached before connecting, so the first "master-server" line is recorded too.
  recorders_.push_back(std::make_unique<Recorder>(c));
  c.SetNickName(nick);
  c.SetLocalPlayerProperties(props);
  c.SetAutomaticallySyncScene(true);
  c.SetCurrentScene("GameLobby");
  EXPECT_TRUE(c.ConnectUsingSettings());
  EXPECT_TRUE(PumpUntil([&] { return c.State() == ClientState::ConnectedToMaster; })) << nick << " did not connect";
  return c;
}

Recorder& NetTest::Rec(Client& c) {
  for (auto& r : recorders_)
    if (&r->client == &c) return *r;
  throw std::logic_error("no recorder for this client");
}

bool NetTest::PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (auto& c : clients_) c->Poll();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last poll and check after the deadline, so a predicate that came true during the final
  // sleep still counts, and a zero limit still polls once.
  for (auto& c : clients_) c->Poll();
  return pred();
}

void NetTest::PumpFor(std::chrono::milliseconds span) {
  PumpUntil([] { return false; }, span);
}

void NetTest::Enter(Client& c, const std::string& room, RoomOptions options) {
  ASSERT_TRUE(c.JoinOrCreateRoom(room, options));
  ASSERT_TRUE(PumpUntil([&] { return c.InRoom(); })) << c.NickName() << " did not enter " << room;
}

RoomOptions NetTest::FourPlayers() { return LobbyRoomOptions(); }

Client& HubTest::Add(const std::string& nick, int device) {
  // The vector holds pointers, so references handed out earlier stay valid as it grows.
  clients_.push_back(std::make_unique<Client>());
  Client& c = *clients_.back();
  c.SetTransportFactory(hub_.Device(device));
  c.SetClock([this] { return hub_.NowMs(); });  // as an engine's clock would, stepped with the hub
  c.SetNickName(nick);
  c.SetGameVersion("0.0.3");
  recorders_.push_back(std::make_unique<Recorder>(c));
  return c;
}

Recorder& HubTest::Rec(Client& c) {
  for (auto& r : recorders_)
    if (&r->client == &c) return *r;
  throw std::logic_error("no recorder for this client");
}

void HubTest::Frames(int n) {
  for (int i = 0; i < n; ++i) {
    // Clients poll before the step, so what a step delivers is seen at the next frame's poll.
    for (auto& c : clients_) c->Poll();
    hub_.Step(kFrame);
  }
}

bool HubTest::FramesUntil(const std::function<bool()>& pred, int limit) {
  // The predicate is checked before each frame, so one that already holds costs no virtual time.
  // The default limit of 120 frames is two seconds.
  for (int i = 0; i < limit && !pred(); ++i) Frames(1);
  return pred();
}

void HubTest::Enter(Client& c, const std::string& room) {
  if (c.State() == ClientState::Disconnected) {
    ASSERT_TRUE(c.ConnectUsingSettings());
    ASSERT_TRUE(FramesUntil([&] { return c.IsConnectedAndReady(); }));
  }
  ASSERT_TRUE(c.JoinOrCreateRoom(room, NetTest::FourPlayers()));
  ASSERT_TRUE(FramesUntil([&] { return c.InRoom(); })) << c.NickName();
}

}  // namespace qv::net::test
