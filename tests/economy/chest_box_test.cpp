// The treasure box screen: readiness, the opening sequence and its outcomes, the stamp, the
// countdown and reminder, and the clock.
#include "economy_fixture.h"

#include "economy/chest_box.h"
#include "services/notify/notifications.h"
#include "settings/keys.h"
#include "settings/localisation.h"

namespace qv::test {
namespace {

std::string L(const char* key) { return LocalisationSystem::GetLocalisedValue(key); }

struct ChestBoxTest : EconomyTest {
  SettingsStore& store() { return engine->Store(); }
  ChestBoxController& box() { return *engine->CurrentScene()->Find<ChestBoxController>(); }
  void OpenBoxScreen(uint64_t wall) {
    engine->SetWallTicks(wall);
    Open("ChestBox");
    engine->Frame(0);
  }
};

TEST_F(ChestBoxTest, OpenedAtTenCountsDownFromFiftyNineAndRemindsAtEleven) {
  const uint64_t ten = At(2024, 5, 1, 10, 0);
  OpenBoxScreen(ten - Secs(5));  // the sequence takes 5 s, so the stamp lands on 10:00
  EXPECT_EQ(W("CoinAmount").Text(), "= 500");
  EXPECT_TRUE(W("BoxButton").Interactable());
  EXPECT_EQ(W("TimeLine").Text(), L("tbReadyOpen"));
  engine->Rand().Queue(150);
  ASSERT_TRUE(Tap("BoxButton"));
  Run(5.0, 0.5);
  EXPECT_EQ(store().GetString(keys::LastOpenedBox), std::to_string(ten));
  EXPECT_FALSE(W("BoxButton").Interactable());
  EXPECT_TRUE(W("movingBanner").animation->playing);

  engine->Frame(1.0);
  EXPECT_EQ(W("TimeLine").Text(), "59" + L("min") + " 59" + L("sec"));
  auto pending = engine->Service<notify::Notifications>()->Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].channel, "qor_notif1");
  EXPECT_EQ(pending[0].title, "Treasure Box Remainder");
  EXPECT_EQ(pending[0].text, "Reminds: Time to open the Treasure Box.");
  EXPECT_EQ(pending[0].fireTicks, At(2024, 5, 1, 11, 0));
  EXPECT_EQ(pending[0].smallIcon, "icon_1");
  EXPECT_EQ(pending[0].largeIcon, "icon_0");
  auto channel = engine->Service<notify::Notifications>()->FindChannel("qor_notif1");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->name, "Qorvane");
  EXPECT_EQ(channel->description, "Have you played today!");

  // Coming back later: locked with the countdown in the message, then ready just after 11:00.
  OpenBoxScreen(At(2024, 5, 1, 10, 30));
  EXPECT_FALSE(W("BoxButton").Interactable());
  EXPECT_EQ(W("msgText").Text(), "30" + L("min") + " 00" + L("sec") + " " + L("tbwarnMsg"));
  EXPECT_FALSE(W("shiningEffect").ActiveSelf());
  engine->SetWallTicks(At(2024, 5, 1, 11, 0) - Secs(0.01));
  engine->Frame(0.01);
  EXPECT_FALSE(W("BoxButton").Interactable()) << "11:00 on the dot is not yet after the hour";
  EXPECT_TRUE(notifications.empty());
  engine->Frame(0.01);
  EXPECT_TRUE(W("BoxButton").Interactable());
  EXPECT_TRUE(box().openAllowed);
  EXPECT_FALSE(W("movingBanner").animation->playing);
  EXPECT_EQ(W("TimeLine").Text(), L("tbReadyOpen"));
  ASSERT_EQ(notifications.size(), 1u) << "the reminder is delivered when 11:00 has come";
  EXPECT_EQ(notifications[0]["title"], "Treasure Box Remainder");
}

TEST_F(ChestBoxTest, DrawnValueDecidesTheOutcome) {
  struct Case {
    int v;
    const char* flag;
    std::string message;
    const char* sound;
    int coins;
  } cases[] = {
      {0, "win", L("tbGot") + " 0 " + L("coins"), "win", 500},
      {99, "noWin", L("tbNoWin"), "nothing", 500},
      {100, "win", L("tbGot") + " 100 " + L("coins"), "win", 600},
      {300, "win", L("tbGot") + " 300 " + L("coins"), "win", 800},
      {301, "win", L("tbWowWin") + " 301 " + L("coins"), "jakcpot", 801},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.v);
    Boot();
    sounds.clear();
    OpenBoxScreen(At(2024, 5, 1, 10, 0));
    engine->Rand().Queue(c.v);
    ASSERT_TRUE(Tap("BoxButton"));
    const std::string flag = c.flag;
    EXPECT_TRUE(box().animator[flag]);
    EXPECT_TRUE(W("brust").ActiveSelf());
    EXPECT_EQ(W("NormalBox").image->Shown(), flag == "win" ? "chestOpen" : "chestClosed");
    Run(1.5, 0.5);
    EXPECT_TRUE(W("msgPanel").ActiveSelf());
    EXPECT_EQ(W("msgText").Text(), c.message);
    EXPECT_EQ(sounds, (std::vector<std::string>{"openSound", c.sound}));
    EXPECT_EQ(store().GetInt(keys::qor_coins), c.coins);
    EXPECT_EQ(W("CoinAmount").Text(), "= 500") << "the balance is shown once the box closes";
    Run(1.5, 0.5);
    EXPECT_FALSE(box().animator[flag]);
    EXPECT_FALSE(W("brust").ActiveSelf());
    EXPECT_EQ(W("CoinAmount").Text(), "= " + std::to_string(c.coins));
  }
}

TEST_F(ChestBoxTest, TwoQuickPressesOpenOnce) {
  OpenBoxScreen(At(2024, 5, 1, 10, 0));
  engine->Rand().Queue(150);
  engine->Rand().Queue(200);
  ASSERT_TRUE(Tap("BoxButton"));
  EXPECT_TRUE(Tap("BoxButton")) << "the button still takes the tap; the box ignores it";
  Run(6.0, 0.5);
  EXPECT_EQ(store().GetInt(keys::qor_coins), 650);
  EXPECT_EQ(engine->Rand().QueuedCount(), 1u);
  EXPECT_EQ(Count(sounds, "openSound"), 1u);
  EXPECT_EQ(engine->Service<notify::Notifications>()->Pending().size(), 1u);
}

TEST_F(ChestBoxTest, LeavingDuringTheSequenceKeepsTheCoinsAndNoStamp) {
  OpenBoxScreen(At(2024, 5, 1, 10, 0));
  engine->Rand().Queue(400);
  ASSERT_TRUE(Tap("BoxButton"));
  Run(3.5, 0.5);
  EXPECT_EQ(store().GetInt(keys::qor_coins), 900);
  OpenBoxScreen(At(2024, 5, 1, 10, 1));
  EXPECT_FALSE(store().HasKey(keys::LastOpenedBox));
  EXPECT_TRUE(W("BoxButton").Interactable());
  EXPECT_TRUE(engine->Service<notify::Notifications>()->Pending().empty());
}

TEST_F(ChestBoxTest, ClockSetBackOrADamagedStampLocksTheBoxForAnHourFromNow) {
  const uint64_t ten = At(2024, 5, 1, 10, 0);
  for (std::string stamp : {std::to_string(ten + Secs(1800)), std::string("abc"), std::string("-5")}) {
    SCOPED_TRACE(stamp);
    Boot();
    store().SetString(keys::LastOpenedBox, stamp);
    OpenBoxScreen(ten);
    EXPECT_FALSE(W("BoxButton").Interactable());
    EXPECT_FALSE(box().openAllowed);
    EXPECT_EQ(W("msgText").Text(), "59" + L("min") + " 59" + L("sec") + " " + L("tbwarnMsg"));
    EXPECT_EQ(store().GetString(keys::LastOpenedBox), std::to_string(ten));
    engine->SetWallTicks(ten + Secs(3600.02));
    engine->Frame(0);
    EXPECT_TRUE(W("BoxButton").Interactable());
  }
}

TEST_F(ChestBoxTest, CountdownStartsAtFiftyNineAndRunsOnWhenTheClockIsSetBack) {
  const uint64_t ten = At(2024, 5, 1, 10, 0);
  OpenBoxScreen(ten);
  engine->Rand().Queue(150);
  ASSERT_TRUE(Tap("BoxButton"));
  Run(5.0, 0.5);
  engine->Frame(0.016);
  EXPECT_EQ(W("TimeLine").Text(), "59" + L("min") + " 59" + L("sec")) << "right after the opening";

  const uint64_t yearBefore = At(2023, 5, 1, 10, 0);
  engine->SetWallTicks(yearBefore);
  engine->Frame(0);
  EXPECT_EQ(store().GetString(keys::LastOpenedBox), std::to_string(yearBefore));
  Run(10.0, 0.5);
  EXPECT_EQ(W("TimeLine").Text(), "59" + L("min") + " 50" + L("sec"));
  EXPECT_FALSE(W("BoxButton").Interactable());
}

TEST_F(ChestBoxTest, ClockRunsADayEveryThirtySeconds) {
  OpenBoxScreen(At(2024, 5, 1, 10, 0));
  engine->Frame(7.5);
  EXPECT_FLOAT_EQ(W("hourHand").rotation, -90.0f);
  EXPECT_FLOAT_EQ(W("minHand").rotation, -90.0f * 24);
  EXPECT_EQ(W("timeText").Text(), "06:00");
  engine->Frame(3.75 + 30.0);
  EXPECT_EQ(W("timeText").Text(), "09:00");
}

}  // namespace
}  // namespace qv::test
