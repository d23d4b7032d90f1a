// Reconnecting after a lost connection, on the hub's virtual clock: back-off, the end of the
// keep time, and the reasons a device is given when it cannot get back.
#include "net_fixture.h"

namespace qv::net::test {
namespace {

// Does what the match screen does on a lost connection: asks to reconnect, every time it is told.
class Screen : public NetListener {
 public:
  Screen(Client& c, LoopbackHub& hub) : client(c), hub(hub) { c.AddListener(this); }
  ~Screen() override { client.RemoveListener(this); }
  void OnDisconnected(DisconnectCause cause) override {
    if (cause == DisconnectCause::ClientDisconnect) return;
    ++disconnects;
    client.ReconnectAndRejoin();
  }
  void OnRejoinFailed(RejoinEnd, const std::string&) override { failedAtMs = hub.NowMs(); }
  Client& client;
  LoopbackHub& hub;
  int disconnects = 0;
  std::int64_t failedAtMs = -1;
};

class Reconnect : public HubTest {
 protected:
  // Devices 1..N in one room, each drawing the back-off's jitter as the fixed value RANDOM[d-1].
  void Seat(const std::vector<double>& random) {
    for (std::size_t i = 0; i < random.size(); ++i) {
      const int d = static_cast<int>(i) + 1;
      Client& c = Add("p" + std::to_string(d), d);
      const double r = random[i];
      c.SetRandom([r] { return r; });
      Enter(c, "kept");
      dev_.push_back(&c);
      screens_.push_back(std::make_unique<Screen>(c, hub_));
    }
    Frames(2);
  }
  int Attempts(int d) const { return hub_.ConnectionAttempts(d); }

  std::vector<Client*> dev_;
  std::vector<std::unique_ptr<Screen>> screens_;
};

TEST_F(Reconnect, TheServerDiesAndEveryDeviceBacksOffUntilTheKeepTimeThenStops) {
  const std::vector<double> random{0.0, 0.5, 1.0, 0.5};
  Seat(random);
  std::vector<int> before;
  for (int d = 1; d <= 4; ++d) before.push_back(Attempts(d));
  hub_.SetServerUp(false);
  const std::int64_t lost = hub_.NowMs();
  ASSERT_TRUE(FramesUntil([&] {
    for (auto& s : screens_)
      if (s->failedAtMs < 0) return false;
    return true;
  }, 40 * 60));

  for (int d = 1; d <= 4; ++d) {
    SCOPED_TRACE("device " + std::to_string(d));
    Client& c = *dev_[d - 1];
    Recorder& rec = Rec(c);
    EXPECT_EQ(screens_[d - 1]->disconnects, 1);  // told once; the retries are the client's
    EXPECT_EQ(rec.Count("rejoin-failed"), 1);
    EXPECT_TRUE(rec.Has("rejoin-failed:ServerGone"));
    // Given up when the room's 30 s keep time is over, not before and not much after.
    EXPECT_GE(screens_[d - 1]->failedAtMs - lost, 30000);
    EXPECT_LE(screens_[d - 1]->failedAtMs - lost, 30200);
    // 0.5 s doubling to 8 s, spread by the jitter: a handful of tries in 30 s, not 60 a second.
    const int attempts = Attempts(d) - before[d - 1];
    EXPECT_GE(attempts, 7);
    EXPECT_LE(attempts, 9);
    ASSERT_EQ(rec.delays.size(), static_cast<std::size_t>(attempts - 1));
    EXPECT_EQ(rec.Count("reconnecting"), attempts - 1);
    const double spread = 1.0 - kReconnectJitter + 2.0 * kReconnectJitter * random[d - 1];
    double step = kReconnectFirstDelaySeconds;
    for (std::size_t i = 0; i < rec.delays.size(); ++i) {
      const double expected = std::min(step * spread, kReconnectMaxDelaySeconds);
      // The last wait is cut short to fall on the end of the keep time.
      if (i + 1 < rec.delays.size()) {
        EXPECT_NEAR(rec.delays[i], expected, 0.002) << "delay " << i;
      } else {
        EXPECT_LE(rec.delays[i], expected + 0.002);
      }
      step = std::min(step * 2, kReconnectMaxDelaySeconds);
    }
    EXPECT_FALSE(c.Reconnecting());
    EXPECT_EQ(c.LastRejoinEnd(), RejoinEnd::ServerGone);
  }

  // Nothing more is tried once it has given up.
  std::vector<int> atEnd;
  for (int d = 1; d <= 4; ++d) atEnd.push_back(Attempts(d));
  Seconds(20);
  for (int d = 1; d <= 4; ++d) EXPECT_EQ(Attempts(d), atEnd[d - 1]) << "device " << d;
}

TEST_F(Reconnect, ARestartedServerHasNoRoomAndTheDeviceIsToldSoAndCanPlayOn) {
  Seat({0.5, 0.5, 0.5});
  Client& a = *dev_[0];
  Client& c = *dev_[2];
  hub_.SetServerUp(false);
  Seconds(2);
  ASSERT_TRUE(a.Reconnecting());
  EXPECT_GT(a.ReconnectFailures(), 0);
  EXPECT_GT(a.ReconnectDelaySeconds(), 0);
  // A device that gives up on its own (the player went to the menu) stops trying, untold.
  const int cAttempts = Attempts(3);
  c.Disconnect();
  EXPECT_FALSE(c.Reconnecting());

  hub_.SetServerUp(true);
  const std::int64_t up = hub_.NowMs();
  ASSERT_TRUE(FramesUntil([&] { return Rec(a).Count("rejoin-failed") == 1; }, 5 * 60));
  EXPECT_TRUE(Rec(a).Has("rejoin-failed:RoomGone"));
  EXPECT_LE(hub_.NowMs() - up, 2500);  // at the next try, not at the end of the keep time
  EXPECT_EQ(Rec(a).Count("join-failed"), 0);
  EXPECT_EQ(a.State(), ClientState::ConnectedToMaster);
  EXPECT_FALSE(a.ReconnectAndRejoin());  // no place to go back to

  // The connection it has is a usable one.
  ASSERT_TRUE(a.JoinLobby());
  ASSERT_TRUE(FramesUntil([&] { return a.InLobby(); }));
  Seconds(10);
  EXPECT_EQ(Attempts(3), cAttempts);
  EXPECT_EQ(Rec(c).Count("rejoin-failed"), 0);
}

TEST_F(Reconnect, ADeviceBackOnlineRejoinsAtItsNextTryAndOneOutPastTheKeepTimeIsToldItIsLost) {
  Seat({0.5, 0.5, 0.5});
  Client& a = *dev_[0];
  Client& b = *dev_[1];
  Client& c = *dev_[2];
  hub_.SetDeviceOnline(2, false);
  hub_.SetDeviceOnline(3, false);
  ASSERT_TRUE(FramesUntil([&] { return Rec(a).Has("gone:2:inactive") && Rec(a).Has("gone:3:inactive"); }));
  const std::int64_t lost = hub_.NowMs();
  Seconds(6);
  hub_.SetDeviceOnline(2, true);
  // Tries at about 0, 0.5, 1.5, 3.5 and 7.5 s: the one after the network is back gets through.
  ASSERT_TRUE(FramesUntil([&] { return b.InRoom(); }, 3 * 60));
  EXPECT_NEAR(static_cast<double>(hub_.NowMs() - lost), 7500, 200);
  EXPECT_TRUE(b.Rejoined());
  EXPECT_EQ(Rec(b).Count("rejoined"), 1);
  EXPECT_EQ(b.LocalPlayer().ActorNumber(), 2);
  ASSERT_TRUE(FramesUntil([&] { return !a.CurrentRoom().GetPlayer(2).IsInactive(); }));

  // Device 3 stays out: told when the keep time is over, as the room lets its place go.
  ASSERT_TRUE(FramesUntil([&] { return Rec(c).Count("rejoin-failed") == 1; }, 30 * 60));
  EXPECT_TRUE(Rec(c).Has("rejoin-failed:ServerGone"));
  EXPECT_NEAR(static_cast<double>(screens_[2]->failedAtMs - lost), 30000, 200);
  ASSERT_TRUE(FramesUntil([&] { return !a.CurrentRoom().GetPlayer(3).IsValid(); }));
  EXPECT_EQ(Rec(b).Count("rejoin-failed"), 0);
}

}  // namespace
}  // namespace qv::net::test
