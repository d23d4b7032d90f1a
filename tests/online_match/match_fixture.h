#pragma once
// Four devices, each an engine with its room client on one in-process hub of the server's
// rooms, in one room whose creator wrote the goal. Frames step every device, then the hub,
// on a virtual clock.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "online/select_multiplayer_serial.h"
#include "online/turn_based_game_play.h"
#include "server/loopback.h"
#include "services/net/client.h"
#include "services/net/transport.h"

namespace qv::test {

class OnlineMatchTest : public ::testing::Test {
 public:
  static constexpr double kFrame = 1.0 / 30.0;

  OnlineMatchTest();
  ~OnlineMatchTest() override;

  // Four devices "p1"… "p4" (avatars 1-4) in room "den" with goal MODE and VALUE; device 1
  // is the master client. The room shows the lobby scene. IDS are the four devices' player
  // ids, ascending: a passer-by who creates the room and comes and goes uses up the ids
  // between (so the first id is 2, unless the ids are 1-4).
  void Seat(int mode, int value, const std::string& room = "den", std::array<int, 4> ids = {1, 2, 3, 4});
  // Four fresh devices seated as Seat() does in room ROOM + the language's tag, every one
  // playing in language LANG; with NICK, named NICK's first 15 letters and the device's number.
  // Returns the tag ("en" or "bn"), for the pictures' names.
  std::string SeatInLanguage(int lang, int mode, int value, const std::string& room, const std::string& nick = {});
  void Frames(int n);
  void Seconds(double s) { Frames(static_cast<int>(s / kFrame + 0.5)); }
  bool Until(const std::function<bool()>& pred, double seconds = 10);
  // The master spins the wheel for RAND steps and starts; every device reaches the match.
  // DEAL: the master's draws for the first deal (index into the roles left, four times).
  void SpinAndStart(int rand, std::vector<int> deal = {});

  static net::RoomClient& Net(Engine& e);
  static std::string SceneOf(Engine& e);
  static Widget& W(Engine& e, const std::string& path);
  static bool Visible(Engine& e, const std::string& path) { return W(e, path).ActiveInHierarchy(); }
  static TurnBasedGamePlay* Game(Engine& e);
  static SelectMultiplayerSerial* Wheel(Engine& e);
  Engine& Dev(int i) { return *devices_[static_cast<size_t>(i)]; }
  // The device whose local player sits at SEAT of the match.
  Engine& AtSeat(int seat);
  bool AllIn(const std::string& scene);
  // Every device that may act taps: the picker the deck and its first free card, the
  // Police the deck and then box BOX (0: it lets its guess timer run out; -1: the Police
  // does nothing at all).
  void TapTurns(int box);
  // Every device's match.
  std::vector<TurnBasedGamePlay*> Games();
  bool Logged(const std::string& part) const;
  // While on, what the server sends device D reaches it one message per frame.
  void SplitArrivals(int d, bool on) { gates_[static_cast<size_t>(d)]->split = on; }
  // What the server sends device D reaches it FRAMES frames later (a slow link); 0: at once.
  void DelayArrivals(int d, int frames) { gates_[static_cast<size_t>(d)]->delay = frames; }
  // Every frame device D has sent since it was seated.
  const std::vector<std::string>& Sent(int d) const { return gates_[static_cast<size_t>(d)]->sent; }
  // What device D sends and LOST says yes to never reaches the room (it went with a lost
  // connection); it is still noted in Sent.
  void LoseSent(int d, std::function<bool(const std::string&)> lost) {
    gates_[static_cast<size_t>(d)]->lost = std::move(lost);
  }

  // Holds back what the server sends a device, to hand it over a message a frame or late, and
  // keeps what the device sends.
  struct Gate {
    struct Held {
      net::TransportSink sink;
      net::TransportEvent ev;
      long due = 0;  // the device's frame it may be handed over in
    };
    bool split = false;
    int delay = 0;
    long frame = 0;
    std::deque<Held> held;
    std::vector<std::string> sent;
    std::function<bool(const std::string&)> lost;
  };

  net::LoopbackHub hub_;
  std::unique_ptr<Engine> passerBy_;
  std::vector<std::unique_ptr<Engine>> devices_;
  std::vector<std::shared_ptr<Gate>> gates_;
  std::vector<bool> paused_;
  std::vector<std::string> logLines_;
};

}  // namespace qv::test
