// Rewarded videos: loading with its delay and retries, the video panel, and paying only for
// a video watched to the end, once per reward.
#include "economy_fixture.h"

#include "economy/google_ads.h"
#include "services/ads/rewarded_video.h"
#include "settings/keys.h"
#include "settings/localisation.h"

namespace qv::test {
namespace {

struct AdsTest : EconomyTest {
  ads::RewardedVideoAd& ad() { return *engine->Service<ads::RewardedVideoAd>(); }
  void Menu() {
    engine->SetWallTicks(At(2024, 5, 1, 10, 0));
    Open("CoinMenu");
    engine->Frame(0);
  }
  int coins() { return engine->Store().GetInt(keys::qor_coins); }
};

TEST_F(AdsTest, LoadsAfterAShortDelayAndPaysFiftyWhenWatchedToTheEnd) {
  Menu();
  Run(1.0);
  EXPECT_FALSE(ad().IsLoaded());
  Run(1.2);
  ASSERT_TRUE(ad().IsLoaded());
  EXPECT_TRUE(Logged("HandleRewardBasedVideoLoaded event received"));
  ASSERT_TRUE(Tap("ShowRewardedBasedAds"));
  engine->Frame(0.1);
  EXPECT_TRUE(W("videoPanel").ActiveInHierarchy());
  EXPECT_TRUE(Logged("HandleRewardBasedVideoOpened event received"));
  EXPECT_TRUE(Logged("HandleRewardBasedVideoStarted event received"));
  Run(7.5);
  EXPECT_NEAR(W("videoGauge").image->fillAmount, 0.5, 0.02);
  EXPECT_EQ(W("videoCountdown").Text(), "8");
  EXPECT_EQ(coins(), 500);
  Run(7.6);
  EXPECT_TRUE(Logged("HandleRewardBasedVideoRewarded event received for 50 coins"));
  EXPECT_EQ(coins(), 550);
  EXPECT_TRUE(W("RewardedAdsWindow").ActiveInHierarchy());
  EXPECT_EQ(W("RewarededText").Text(), "You Got 50 Coins");
  EXPECT_EQ(W("coinAmount").Text(), "550");
  EXPECT_EQ(Count(sounds, "videoSound"), 1u);
  EXPECT_TRUE(W("videoDone").ActiveInHierarchy());
  ASSERT_TRUE(Tap("CloseVideoAd"));
  engine->Frame(0.1);
  EXPECT_TRUE(Logged("HandleRewardBasedVideoClosed event received"));
  EXPECT_FALSE(W("videoPanel").ActiveInHierarchy());
  EXPECT_EQ(coins(), 550);
  EXPECT_EQ(W("CoinAmount").Text(), "= 550") << "the panel's balance follows the wallet";
  Run(2.5);
  EXPECT_FALSE(W("RewardedAdsWindow").ActiveInHierarchy());
  EXPECT_TRUE(ad().IsLoaded()) << "closing asks for the next video";
}

TEST_F(AdsTest, ThePanelsWordsAreInThePlayersLanguage) {
  struct Case {
    int langsys;
    std::string learnMore, font;
  };
  const Case cases[] = {{0, "Learn more", "en"}, {1, "আরও জানুন", "bn"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.langsys);
    engine->Store().SetInt(keys::langsys, c.langsys);
    Menu();
    EXPECT_EQ(W("LearnMoreVideoAd").Text(), c.learnMore);
    EXPECT_EQ(W("LearnMoreVideoAd").text->font, c.font);
    EXPECT_NE(W("videoTitle").Text().find(c.langsys ? "গুপ্তধনের খোঁজ" : "Treasure Hunt"), std::string::npos);
  }
}

TEST_F(AdsTest, ABanglaGameSaysTheVideosMessagesInBanglaBelowTheFixedOnes) {
  engine->Store().SetInt(keys::langsys, 1);
  engine->SetInternetReachable(false);
  Menu();
  ASSERT_TRUE(Tap("ShowRewardedBasedAds"));
  EXPECT_EQ(W("RewarededText").Text(), "No ads avilable right now, try again later!\n<size=26>" +
                                           LocalisationSystem::GetLocalisedValue("adNoneNow") + "</size>");
  EXPECT_EQ(W("RewarededText").text->font, "bn");
  Run(2.6);
  ad().Dispatch({ads::AdEventKind::Rewarded, {}, 50, "coins"});
  engine->Frame(0.1);
  EXPECT_EQ(W("RewarededText").Text(), "You Got 50 Coins\n<size=26>আপনি 50 কয়েন পেয়েছেন</size>");
}

TEST_F(AdsTest, AVideoClosedEarlyPaysNothing) {
  Menu();
  Run(2.2);
  ASSERT_TRUE(Tap("ShowRewardedBasedAds"));
  Run(14.0);
  ASSERT_TRUE(Tap("CloseVideoAd"));
  Run(3.0);
  EXPECT_EQ(coins(), 500);
  EXPECT_FALSE(Logged("Rewarded event received"));
  EXPECT_EQ(Count(sounds, "videoSound"), 0u);
  EXPECT_TRUE(ad().IsLoaded());
}

TEST_F(AdsTest, FollowingTheVideosLinkOpensItAndTheVideoStillPays) {
  Menu();
  Run(2.2);
  ASSERT_TRUE(Tap("ShowRewardedBasedAds"));
  Run(3.0);
  ASSERT_TRUE(Tap("LearnMoreVideoAd"));
  engine->Frame(0.1);
  EXPECT_TRUE(Logged("HandleRewardBasedVideoLeftApplication event received"));
  EXPECT_EQ(urls, (std::vector<std::string>{ads::RewardedVideoAd::kClickUrl}));
  EXPECT_TRUE(W("videoPanel").ActiveInHierarchy());
  Run(12.5);
  EXPECT_EQ(coins(), 550);
}

TEST_F(AdsTest, TwoRewardEventsInOneFramePayOnce) {
  Menu();
  ad().Dispatch({ads::AdEventKind::Rewarded, {}, 50, "coins"});
  ad().Dispatch({ads::AdEventKind::Rewarded, {}, 50, "coins"});
  engine->Frame(0.1);
  engine->Frame(0.1);
  EXPECT_EQ(coins(), 550);
  EXPECT_EQ(Count(sounds, "videoSound"), 1u);
}

TEST_F(AdsTest, OfflineLoadsFailAndAreRetriedUntilOnline) {
  engine->SetInternetReachable(false);
  Menu();
  Run(4.5);
  size_t failures = 0;
  for (auto& l : logs)
    failures += l.rfind("HandleRewardBasedVideoFailedToLoad event received with message: ", 0) == 0;
  EXPECT_EQ(failures, 2u);
  ASSERT_TRUE(Tap("ShowRewardedBasedAds"));
  EXPECT_TRUE(W("RewardedAdsWindow").ActiveInHierarchy());
  EXPECT_EQ(W("RewarededText").Text(), "No ads avilable right now, try again later!");
  EXPECT_FALSE(W("videoPanel").ActiveInHierarchy());
  Run(2.5);
  EXPECT_FALSE(W("RewardedAdsWindow").ActiveInHierarchy());
  engine->SetInternetReachable(true);
  Run(4.5);  // the load under way still fails; the next one comes through
  EXPECT_TRUE(ad().IsLoaded());
}

TEST_F(AdsTest, LeavingTheScreenDuringAVideoClosesIt) {
  Menu();
  Run(2.2);
  ASSERT_TRUE(Tap("ShowRewardedBasedAds"));
  Run(5.0);
  Open("ChestBox");
  Run(12.0);
  EXPECT_EQ(ad().GetState(), ads::RewardedVideoAd::State::Empty);
  EXPECT_EQ(coins(), 500);
}

}  // namespace
}  // namespace qv::test
