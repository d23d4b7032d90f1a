// The menu's coin panel: start grant, daily bonus, countdown, reminder, medals, box icon, rate.
#include "economy_fixture.h"

#include "economy/coins_collect.h"
#include "services/notify/notifications.h"
#include "settings/keys.h"
#include "settings/localisation.h"

namespace qv::test {
namespace {

std::string L(const char* key) { return LocalisationSystem::GetLocalisedValue(key); }

struct CoinPanelTest : EconomyTest {
  SettingsStore& store() { return engine->Store(); }
  Scene& Menu(uint64_t wall) {
    engine->SetWallTicks(wall);
    auto& s = Open("CoinMenu");
    engine->Frame(0);  // Start
    return s;
  }
  std::string Countdown() { return W("dailyTime").Text(); }
};

TEST_F(CoinPanelTest, FirstStartGrantsFiveHundredAndTheBonusIsReady) {
  Menu(At(2024, 5, 1, 9, 0));
  EXPECT_EQ(store().GetInt(keys::qor_coins), 500);
  EXPECT_EQ(W("CoinAmount").Text(), "= 500");
  EXPECT_TRUE(W("Collectbutton").Interactable());
  EXPECT_EQ(W("dailyTime").Text(), "+250");
  EXPECT_EQ(Count(sounds, "menuMusic"), 1u);
  EXPECT_TRUE(W("treasureBox").animation->playing) << "a box never opened counts as ready";
  EXPECT_FALSE(W("AcievementUnlockWindow").ActiveSelf());
  EXPECT_FALSE(W("starUnlocked").ActiveSelf());
}

TEST_F(CoinPanelTest, CollectingAtTenLocksTheBonusForADayAndSchedulesTheReminder) {
  const uint64_t ten = At(2024, 5, 1, 10, 0);
  Menu(ten);
  ASSERT_TRUE(Tap("Collectbutton"));
  EXPECT_EQ(store().GetInt(keys::qor_coins), 750);
  EXPECT_EQ(W("CoinAmount").Text(), "= 750");
  EXPECT_EQ(store().GetString(keys::LastODailyBonuss), std::to_string(ten));
  EXPECT_FALSE(W("Collectbutton").Interactable());
  EXPECT_FALSE(Tap("Collectbutton"));
  EXPECT_EQ(Count(sounds, "dailyBonus"), 1u);

  engine->Frame(0.5);
  engine->Frame(0.5);
  EXPECT_EQ(Countdown(), "23" + L("hour") + " 59" + L("min") + " 59" + L("sec"));
  EXPECT_FALSE(W("bonusWindow").ActiveSelf());
  engine->Frame(0.5);  // 1.5 s after the tap: message and reminder
  EXPECT_TRUE(W("bonusWindow").ActiveSelf());
  EXPECT_EQ(W("msgText").Text(), L("menu_dailybonus"));
  auto pending = engine->Service<notify::Notifications>()->Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].channel, "qor_notif2");
  EXPECT_EQ(pending[0].title, "Have you played today?");
  EXPECT_EQ(pending[0].text, "Time to collect 250 coins.");
  EXPECT_EQ(pending[0].fireTicks, ten + Secs(86400 + 1.5));
  EXPECT_EQ(pending[0].smallIcon, "icon_1");
  EXPECT_EQ(pending[0].largeIcon, "icon_0");
  auto channel = engine->Service<notify::Notifications>()->FindChannel("qor_notif2");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->name, "Qorvane");
  EXPECT_EQ(channel->importance, notify::Importance::High);
  Run(3.0);
  EXPECT_FALSE(W("bonusWindow").ActiveSelf());

  // A later visit starts locked; exactly 24 hours is not enough, just after is.
  Menu(ten + Secs(3600));
  EXPECT_FALSE(W("Collectbutton").Interactable());
  engine->SetWallTicks(ten + Secs(86400 - 0.01));
  engine->Frame(0.01);
  EXPECT_FALSE(W("Collectbutton").Interactable());
  engine->Frame(0.01);
  EXPECT_TRUE(W("Collectbutton").Interactable());
  EXPECT_EQ(Countdown(), "+250");
}

TEST_F(CoinPanelTest, CountdownStartsOneSecondUnderADay) {
  Menu(At(2024, 5, 1, 10, 0));
  ASSERT_TRUE(Tap("Collectbutton"));
  engine->Frame(0.016);
  EXPECT_EQ(Countdown(), "23" + L("hour") + " 59" + L("min") + " 59" + L("sec"));
}

TEST_F(CoinPanelTest, ClockSetBackWhileTheMenuIsOpenKeepsTheCountdownRunning) {
  const uint64_t ten = At(2024, 5, 1, 10, 0);
  Menu(ten);
  ASSERT_TRUE(Tap("Collectbutton"));
  Run(2.0);
  const uint64_t yearBefore = At(2023, 5, 1, 10, 0);
  engine->SetWallTicks(yearBefore);
  engine->Frame(0);
  EXPECT_EQ(store().GetString(keys::LastODailyBonuss), std::to_string(yearBefore)) << "corrected when the clock is read";
  Run(10.0, 0.5);
  EXPECT_EQ(Countdown(), "23" + L("hour") + " 59" + L("min") + " 50" + L("sec"));
  EXPECT_FALSE(W("Collectbutton").Interactable());
}

TEST_F(CoinPanelTest, ClockSetBackWaitsAFullDayFromNow) {
  const uint64_t ten = At(2024, 5, 1, 10, 0);
  Menu(ten);
  ASSERT_TRUE(Tap("Collectbutton"));
  Run(2.0);
  const int coins = store().GetInt(keys::qor_coins);

  // The player turns the clock back an hour and comes back to the menu.
  const uint64_t nine = At(2024, 5, 1, 9, 0);
  Menu(nine);
  EXPECT_FALSE(W("Collectbutton").Interactable());
  EXPECT_FALSE(Tap("Collectbutton"));
  EXPECT_EQ(store().GetInt(keys::qor_coins), coins);
  EXPECT_EQ(store().GetString(keys::LastODailyBonuss), std::to_string(nine)) << "the wait counts from now";
  engine->Frame(0);
  EXPECT_EQ(Countdown(), "23" + L("hour") + " 59" + L("min") + " 59" + L("sec"));
  EXPECT_TRUE(Logged("LastODailyBonuss lies after the clock"));

  Menu(nine + Secs(86400.01));
  EXPECT_TRUE(W("Collectbutton").Interactable());
}

TEST_F(CoinPanelTest, ATimeStampThatIsNoNumberIsLoggedAndCountsFromNow) {
  const uint64_t now = At(2024, 5, 1, 10, 0);
  for (const char* text : {"abc", "-5", "18446744073709551616", ""}) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    logs.clear();
    store().SetString(keys::LastODailyBonuss, text);
    store().SetString(keys::LastOpenedBox, text);
    Menu(now);
    EXPECT_FALSE(W("Collectbutton").Interactable());
    EXPECT_FALSE(W("treasureBox").animation->playing);
    EXPECT_EQ(store().GetString(keys::LastODailyBonuss), std::to_string(now));
    EXPECT_EQ(store().GetString(keys::LastOpenedBox), std::to_string(now));
    EXPECT_TRUE(Logged(std::string("LastODailyBonuss holds \"") + text + "\", which is no time stamp"));
    EXPECT_TRUE(Logged(std::string("LastOpenedBox holds \"") + text + "\", which is no time stamp"));
  }
}

TEST_F(CoinPanelTest, HundredFiftyTimeMatchesAnnounceTheTimeMedalOnce) {
  store().SetInt(keys::qor_online1, 150);
  Menu(At(2024, 5, 1, 10, 0));
  EXPECT_TRUE(W("timeMedal").ActiveSelf());
  EXPECT_FALSE(W("ScoreMedal").ActiveSelf());
  EXPECT_TRUE(W("AcievementUnlockWindow").ActiveSelf());
  EXPECT_TRUE(W("burstEffect").ActiveSelf());
  EXPECT_EQ(W("unlockText").Text(), L("menu_atext") + ",\n" + L("menu_atext1"));
  EXPECT_EQ(W("achiTitle").Text(), L("menu_atitle"));
  EXPECT_EQ(store().GetInt(keys::timeOpen), 2);
  EXPECT_EQ(Count(sounds, "acievement"), 1u);
  ASSERT_TRUE(Tap("CloseAchievementUnlockedWindow"));
  EXPECT_FALSE(W("AcievementUnlockWindow").ActiveSelf());
  EXPECT_FALSE(W("burstEffect").ActiveSelf());

  Menu(At(2024, 5, 1, 11, 0));
  EXPECT_TRUE(W("timeMedal").ActiveSelf());
  EXPECT_FALSE(W("AcievementUnlockWindow").ActiveSelf());
  EXPECT_EQ(Count(sounds, "acievement"), 1u);
  EXPECT_FALSE(W("starUnlocked").ActiveSelf());
}

TEST_F(CoinPanelTest, ThreeMedalsAtOnceShowTheLastAndTheStar) {
  for (auto key : keys::qor_online) store().SetInt(key, 100);
  store().SetInt(keys::sound_on, 0);
  Menu(At(2024, 5, 1, 10, 0));
  EXPECT_EQ(W("unlockText").Text(), L("menu_atext") + ",\n" + L("menu_atext3"));
  EXPECT_TRUE(W("starUnlocked").ActiveSelf());
  EXPECT_TRUE(sounds.empty()) << "sound_on 0 keeps the menu silent";
}

TEST_F(CoinPanelTest, BoxIconAnimatesOnlyADayAfterTheLastOpening) {
  const uint64_t now = At(2024, 5, 1, 10, 0);
  store().SetString(keys::LastOpenedBox, std::to_string(now - Secs(2 * 3600)));
  Menu(now);
  EXPECT_FALSE(W("treasureBox").animation->playing);
  store().SetString(keys::LastOpenedBox, std::to_string(now - Secs(25 * 3600)));
  Menu(now);
  EXPECT_TRUE(W("treasureBox").animation->playing);
}

TEST_F(CoinPanelTest, RateButtonOpensTheStorePage) {
  Menu(At(2024, 5, 1, 10, 0));
  ASSERT_TRUE(Tap("PressedRateButton"));
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0], engine->CurrentScene()->Find<CoinsCollect>()->ANDROID_RATE_URL);
}

}  // namespace
}  // namespace qv::test
