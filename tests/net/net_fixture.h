#pragma once
// An in-process server on an ephemeral loopback port and any number of room
// clients, pumped by the test thread as the game's frame loop would.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/server.h"
#include "services/net/client.h"
#include "server/loopback.h"

namespace qv::net::test {

// Writes every report as a short line, so tests can assert on sequences.
class Recorder : public NetListener {
 public:
  explicit Recorder(Client& c) : client(c) { c.AddListener(this); }
  ~Recorder() override { client.RemoveListener(this); }
  bool Has(const std::string& line) const;
  int Count(const std::string& prefix) const;

  void OnConnectedToMaster() override { lines.push_back("master-server"); }
  void OnDisconnected(DisconnectCause c) override { lines.push_back(std::string("disconnected:") + CauseName(c)); }
  void OnJoinedLobby() override { lines.push_back("lobby"); }
  void OnRoomListUpdate(const std::vector<RoomInfo>& list) override;
  void OnCreatedRoom() override { lines.push_back("created"); }
  void OnCreateRoomFailed(int code, const std::string&) override { lines.push_back("create-failed:" + std::to_string(code)); }
  void OnJoinedRoom() override { lines.push_back("joined"); }
  void OnJoinRoomFailed(int code, const std::string&) override { lines.push_back("join-failed:" + std::to_string(code)); }
  void OnJoinRandomFailed(int code, const std::string&) override { lines.push_back("random-failed:" + std::to_string(code)); }
  void OnLeftRoom() override { lines.push_back("left"); }
  void OnPlayerEnteredRoom(const Player& p) override { lines.push_back("enter:" + std::to_string(p.ActorNumber())); }
  void OnPlayerLeftRoom(const Player& p) override;
  void OnMasterClientSwitched(const Player& p) override { lines.push_back("master:" + std::to_string(p.ActorNumber())); }
  void OnRoomPropertiesUpdate(const PropertyTable&) override { lines.push_back("room-props"); }
  void OnPlayerPropertiesUpdate(const Player& p, const PropertyTable&) override { lines.push_back("player-props:" + std::to_string(p.ActorNumber())); }
  void OnEvent(const NetEvent& e) override;
  void OnServerError(int code, const std::string&) override { lines.push_back("error:" + std::to_string(code)); }
  void OnPropertiesWritten(const PropertyWrite& w) override { writes.push_back(w); }
  void OnReconnecting(int attempts, double next) override {
    lines.push_back("reconnecting:" + std::to_string(attempts));
    delays.push_back(next);
  }
  void OnRejoined() override { lines.push_back("rejoined"); }
  void OnRejoinFailed(RejoinEnd e, const std::string&) override { lines.push_back(std::string("rejoin-failed:") + RejoinEndName(e)); }

  Client& client;
  std::vector<std::string> lines;
  std::vector<RoomInfo> rooms;  // every entry of every list report, in order
  std::vector<NetEvent> events;
  std::vector<PropertyWrite> writes;
  std::vector<double> delays;  // of every reconnecting report
};

class NetTest : public ::testing::Test {
 public:
  // The lobby's options: four players, 30 s kept places and empty rooms, user ids published.
  static RoomOptions FourPlayers();

 protected:
  void SetUp() override;
  void TearDown() override;

  // A client connected to the master server (not yet in the lobby).
  Client& Connect(const std::string& nick, PropertyTable props = {});
  Recorder& Rec(Client& c);
  // Polls every client until pred holds or the time is up. The limit only bounds a wait for
  // what must come; it is wide for a loaded machine running the sanitizer build.
  bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::milliseconds(15000));
  void PumpFor(std::chrono::milliseconds span);
  // Creates (or joins) a room and waits until the client is in it.
  void Enter(Client& c, const std::string& room, RoomOptions options = FourPlayers());

  server::ServerConfig config_;
  std::unique_ptr<server::Server> server_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<std::unique_ptr<Recorder>> recorders_;
};

// Bare clients on an in-process hub, pumped frame by frame on its virtual clock: no sockets,
// no threads, no wall time.
class HubTest : public ::testing::Test {
 protected:
  static constexpr double kFrame = 1.0 / 60.0;
  Client& Add(const std::string& nick, int device);
  Recorder& Rec(Client& c);
  void Frames(int n);
  void Seconds(double s) { Frames(static_cast<int>(s / kFrame + 0.5)); }
  bool FramesUntil(const std::function<bool()>& pred, int limit = 120);
  // Connects if need be, then joins or creates ROOM with the four-player options.
  void Enter(Client& c, const std::string& room);

  LoopbackHub hub_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<std::unique_ptr<Recorder>> recorders_;
};

}  // namespace qv::net::test
