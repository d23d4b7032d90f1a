// The room's order: calls to all come back to their sender in the server's order, numbered
// alike on every device, and every write names its writer.
#include "net_fixture.h"

namespace qv::net::test {
namespace {

class FourDevices : public HubTest {
 protected:
  void SetUp() override {
    for (int d = 1; d <= 4; ++d) {
      Client& c = Add(std::string(1, static_cast<char>('a' + d - 1)), d);
      c.SetCurrentScene("MultiplayerGamePlay");
      Enter(c, "order");
      dev_.push_back(&c);
    }
    ASSERT_TRUE(FramesUntil([&] { return dev_[0]->CurrentRoom().PlayerCount() == 4; }));
    for (std::size_t i = 0; i < dev_.size(); ++i) {
      regs_.push_back(dev_[i]->RegisterReceiver("MultiplayerGamePlay", "TurnBasedGamePlay", [this, i](const RemoteCall& c) {
        logs_[i].push_back(c.method + ToText(c.args) + "@" + std::to_string(c.sender.ActorNumber()) +
                           (c.sender.IsLocal() ? "(me)" : ""));
        seqs_[i].push_back(c.seq);
        masters_[i].push_back(c.master);
      }));
    }
  }
  Client& D(int d) { return *dev_[d - 1]; }

  std::vector<Client*> dev_;
  std::vector<Client::Registration> regs_;
  std::vector<std::string> logs_[4];
  std::vector<std::int64_t> seqs_[4];
  std::vector<int> masters_[4];
};

TEST_F(FourDevices, CallsSentInTheSameFrameRunInTheRoomsOrderOnEveryDeviceTheSendersToo) {
  // Device 3 sends first, but the server takes device 2's call first (the hub serves devices
  // in their order within a step): both senders must see the other's call before their own.
  ASSERT_TRUE(D(3).Rpc("TurnBasedGamePlay", "Pick", RpcTarget::All, {3}));
  ASSERT_TRUE(D(2).Rpc("TurnBasedGamePlay", "TimeOut", RpcTarget::All, {2}));
  for (Client* c : dev_) c->Poll();
  EXPECT_TRUE(logs_[1].empty() && logs_[2].empty()) << "a sender ran its own call before the server ordered it";

  ASSERT_TRUE(FramesUntil([&] {
    for (auto& l : logs_)
      if (l.size() < 2) return false;
    return true;
  }));
  Frames(5);
  for (int i = 0; i < 4; ++i) {
    const std::vector<std::string> expected{std::string("TimeOut[2]@2") + (i == 1 ? "(me)" : ""),
                                            std::string("Pick[3]@3") + (i == 2 ? "(me)" : "")};
    EXPECT_EQ(logs_[i], expected) << "device " << i + 1;
    EXPECT_EQ(seqs_[i], seqs_[0]) << "device " << i + 1;
  }
  EXPECT_GT(seqs_[0][0], 0);
  EXPECT_GT(seqs_[0][1], seqs_[0][0]);

  EXPECT_EQ(masters_[3], (std::vector<int>{1, 1}));

  // The master drops; the new one's call carries the new master.
  D(1).DropConnection();
  ASSERT_TRUE(FramesUntil([&] { return D(4).CurrentRoom().MasterClientId() == 2; }));
  ASSERT_TRUE(D(2).Rpc("TurnBasedGamePlay", "Deal", RpcTarget::All, {2}));
  ASSERT_TRUE(FramesUntil([&] { return logs_[3].size() == 3; }));
  EXPECT_EQ(masters_[3], (std::vector<int>{1, 1, 2}));

  // A rejoining device gets the buffer again with the numbers and the masters the calls had
  // the first time, so it tells the calls it has run and judges the rest as the others did.
  const auto firstSeqs = seqs_[3];
  const auto firstLog = logs_[3];
  D(4).DropConnection();
  ASSERT_TRUE(FramesUntil([&] { return D(4).State() == ClientState::Disconnected; }));
  ASSERT_TRUE(D(4).ReconnectAndRejoin());
  ASSERT_TRUE(FramesUntil([&] { return D(4).InRoom() && logs_[3].size() == 6; }));
  EXPECT_EQ(std::vector<std::int64_t>(seqs_[3].begin() + 3, seqs_[3].end()), firstSeqs);
  EXPECT_EQ(std::vector<std::string>(logs_[3].begin() + 3, logs_[3].end()), firstLog);
  EXPECT_EQ(std::vector<int>(masters_[3].begin() + 3, masters_[3].end()), (std::vector<int>{1, 1, 2}));
}

TEST_F(FourDevices, EveryWriteNamesItsWriterAndWhetherItWasTheMasterThen) {
  ASSERT_TRUE(D(1).IsMasterClient());
  struct Case {
    const char* what;
    int writer;
    std::function<void()> write;
    int target;  // 0: the room
    std::optional<std::int32_t> number, score;
  };
  const Case cases[] = {
      {"goal by the master", 1, [&] { D(1).CurrentRoom().SetCustomProperties({{"GameMode", 3}}); }, 0, {}, {}},
      {"goal by another", 3, [&] { D(3).CurrentRoom().SetCustomProperties({{"GameMode", 1}}); }, 0, {}, {}},
      {"number of another's player", 2, [&] { D(2).CurrentRoom().GetPlayer(4).SetPlayerNumber(1); }, 4, 1, {}},
      {"score set by the master", 1, [&] { D(1).CurrentRoom().GetPlayer(2).SetScore(100); }, 2, {}, 100},
      {"score added by another", 4, [&] { D(4).CurrentRoom().GetPlayer(2).AddScore(5000); }, 2, {}, 5100},
  };
  for (const Case& k : cases) {
    for (Client* c : dev_) Rec(*c).writes.clear();
    k.write();
    ASSERT_TRUE(FramesUntil([&] {
      for (Client* c : dev_)
        if (Rec(*c).writes.empty()) return false;
      return true;
    })) << k.what;
    for (Client* c : dev_) {
      ASSERT_EQ(Rec(*c).writes.size(), 1u) << k.what;
      const PropertyWrite& w = Rec(*c).writes[0];
      EXPECT_EQ(w.writer, k.writer) << k.what;
      EXPECT_EQ(w.writerWasMaster, k.writer == 1) << k.what;
      EXPECT_EQ(w.IsRoom(), k.target == 0) << k.what;
      EXPECT_EQ(k.target ? w.target.ActorNumber() : 0, k.target) << k.what;
      EXPECT_EQ(w.number, k.number) << k.what;
      EXPECT_EQ(w.score, k.score) << k.what;
    }
  }

  // The master is a live question: once the room has a new one, its writes count as the master's.
  D(1).DropConnection();
  ASSERT_TRUE(FramesUntil([&] { return D(3).CurrentRoom().MasterClientId() == 2; }));
  Rec(D(3)).writes.clear();
  D(2).CurrentRoom().GetPlayer(3).SetScore(7);
  ASSERT_TRUE(FramesUntil([&] { return !Rec(D(3)).writes.empty(); }));
  EXPECT_EQ(Rec(D(3)).writes[0].writer, 2);
  EXPECT_TRUE(Rec(D(3)).writes[0].writerWasMaster);
}

}  // namespace
}  // namespace qv::net::test
