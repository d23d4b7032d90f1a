// The WebSocket transport against a live server: a cut connection is a lost one.
#include "net_fixture.h"

namespace qv::net::test {
namespace {

TEST_F(NetTest, ACutConnectionKeepsThePlaceAndTheDeviceTakesItBack) {
  Client& a = Connect("ana");
  Client& b = Connect("bo");
  Enter(a, "den");
  Enter(b, "den");
  b.DropConnection();
  ASSERT_TRUE(PumpUntil([&] { return Rec(a).Has("gone:2:inactive") && Rec(b).Has("disconnected:ConnectionLost"); }));
  EXPECT_TRUE(b.RealTimeServer());
  ASSERT_TRUE(b.ReconnectAndRejoin());
  ASSERT_TRUE(PumpUntil([&] { return b.InRoom() && !a.CurrentRoom().GetPlayer(2).IsInactive(); }));
  EXPECT_EQ(b.LocalPlayer().ActorNumber(), 2);
}

}  // namespace
}  // namespace qv::net::test
