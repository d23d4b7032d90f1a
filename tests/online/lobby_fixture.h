#pragma once
// Devices running the real "GameLobby" scene, each an engine of its own with its room client on
// one in-process hub of the server's rooms. Frames step every device, then the hub, on a
// virtual clock: a 30-second kept place takes 30 s of stepped time, not of the wall.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "services/net/client.h"
#include "server/loopback.h"

namespace qv::test {

class LobbyTest : public ::testing::Test {
 public:
  static constexpr double kFrame = 1.0 / 60.0;

  LobbyTest();
  ~LobbyTest() override;

  // Device N on the hub with COINS and, with PROFILE, nickname "pN" and avatar N, opening the
  // lobby as host or joiner.
  Engine& AddDevice(bool host, int coins = 500, bool openLobby = true, bool profile = true);
  void Frames(int n);
  void Seconds(double s) { Frames(static_cast<int>(s / kFrame + 0.5)); }
  bool Until(const std::function<bool()>& pred, int limit = 240);

  static net::RoomClient& Net(Engine& e);
  static std::string SceneOf(Engine& e);
  static Widget& W(Engine& e, const std::string& path);
  static bool Visible(Engine& e, const std::string& path) { return W(e, path).ActiveInHierarchy(); }
  static void Tap(Engine& e, const std::string& path);
  static void Type(Engine& e, const std::string& path, const std::string& text);
  static int Coins(Engine& e);
  // The room rows and member rows the device shows, in order.
  static std::vector<std::string> RoomRows(Engine& e);
  static std::vector<std::string> MemberRows(Engine& e);
  static bool InLobby(Engine& e);
  static bool RoomPanelShown(Engine& e);
  // Taps the room row showing "#NAME" (moving the list window to it).
  static bool TapRoomRow(Engine& e, const std::string& name);
  // The log lines the process wrote since the fixture started.
  bool Logged(const std::string& part) const;

  // A host creates ROOM and waits in it.
  Engine& Host(const std::string& room);
  // A joiner types ROOM and waits until it is in.
  Engine& JoinByName(const std::string& room);

  net::LoopbackHub hub_;
  std::vector<std::unique_ptr<Engine>> devices_;
  std::vector<std::string> logLines_;
};

}  // namespace qv::test
