// The online seating wheel on four devices: one step count, the same serials everywhere.
#include "online_match/match_fixture.h"
#include "settings/keys.h"

namespace qv::test {
namespace {

TEST_F(OnlineMatchTest, EveryDeviceSpinsTheMastersStepsToTheSameSerialsAndTakesItsLanguage) {
  struct Case {
    int rand;
    std::array<int, 4> serials;  // by wheel seat
  };
  for (const Case& k : {Case{200, {1, 2, 3, 4}}, Case{203, {3, 4, 1, 2}}}) {
    SCOPED_TRACE(k.rand);
    devices_.clear();
    paused_.clear();
    Seat(3, 2, "den" + std::to_string(k.rand));
    Dev(3).Store().SetInt(keys::langsys, keys::langsysBangla);
    ASSERT_TRUE(Net(Dev(0)).LoadLevel("SelectMultiplayerSerial"));
    // The fourth device is busy while the master spins: its wheel screen comes later.
    paused_[3] = true;
    ASSERT_TRUE(Until([&] { return AllIn("SelectMultiplayerSerial"); }));
    Frames(2);
    // A tap on another device's spin button does nothing.
    Dev(1).CurrentScene()->Click(W(Dev(1), "SpinButton"));
    Frames(5);
    EXPECT_TRUE(Wheel(Dev(0))->spinAllowed);
    Dev(0).Rand().Queue(k.rand);
    Dev(0).CurrentScene()->Click(W(Dev(0), "SpinButton"));
    Frames(3);
    EXPECT_TRUE(Logged("Random value: " + std::to_string(k.rand)));
    ASSERT_TRUE(Until([&] { return Visible(Dev(0), "startButton"); }, 20));
    paused_[3] = false;
    ASSERT_TRUE(Until([&] { return Wheel(Dev(3)) && Wheel(Dev(3))->final_serials[0] != 0; }, 20));
    Seconds(1);
    for (int d = 0; d < 4; ++d) {
      EXPECT_EQ(Wheel(Dev(d))->final_serials, k.serials) << "device " << d;
      EXPECT_EQ(Visible(Dev(d), "startButton"), d == 0);
      // Every device sees every player's number and score set to its serial.
      for (const net::Player& p : Net(Dev(d)).CurrentRoom().Players()) {
        const int seat = p.ActorNumber() - 1;  // ids 1-4 sit in id order on the wheel
        EXPECT_EQ(p.GetPlayerNumber(), k.serials[static_cast<size_t>(seat)]);
        EXPECT_EQ(p.GetScore(), k.serials[static_cast<size_t>(seat)]);
      }
    }
    EXPECT_EQ(W(Dev(2), "seat1/playerName[1]").Text(), "p2");
    Dev(0).CurrentScene()->Click(W(Dev(0), "startButton"));
    Frames(3);
    EXPECT_EQ(Dev(3).Store().GetInt(keys::langsys, -1), keys::langsysEnglish) << "the master's language";
    ASSERT_TRUE(Until([&] { return AllIn("MultiplayerGamePlay"); }, 20));
  }
}

TEST_F(OnlineMatchTest, BackKeyOnTheWheelLeavesLikeItsBackButton) {
  Seat(keys::goalLevels, 2);
  ASSERT_TRUE(Net(Dev(0)).LoadLevel("SelectMultiplayerSerial"));
  ASSERT_TRUE(Until([&] { return AllIn("SelectMultiplayerSerial"); }));
  Dev(2).PressBack();
  ASSERT_TRUE(Until([&] { return SceneOf(Dev(2)) == "Menu"; }));
  EXPECT_FALSE(Net(Dev(2)).InRoom());
  EXPECT_EQ(SceneOf(Dev(1)), "SelectMultiplayerSerial");
}

}  // namespace
}  // namespace qv::test
