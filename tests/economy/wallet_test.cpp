// The coin wallet on its own, and through the real screens that pay into it: the start grant
// on the first-run path, balances at the top of the int range, and the back key on the
// screens around the wallet.
#include <climits>

#include "economy_fixture.h"
#include "engine/settings_store.h"
#include "services/ads/rewarded_video.h"
#include "settings/keys.h"
#include "settings/wallet.h"
#include "services/handoff/match_handoff.h"

namespace qv::test {
namespace {

// The grant of 500 is what an absent key reads as; Open is the call that stores it, and it leaves
// a stored 20 alone.
TEST(WalletTest, AbsentWalletHoldsTheStartGrantAndOpenWritesIt) {
  MemorySettingsStore store;
  Wallet wallet(store);
  EXPECT_EQ(wallet.Balance(), 500);
  EXPECT_FALSE(store.HasKey(keys::qor_coins)) << "reading writes nothing";
  wallet.Open();
  EXPECT_EQ(store.GetInt(keys::qor_coins), 500);
  store.SetInt(keys::qor_coins, 20);
  wallet.Open();
  EXPECT_EQ(wallet.Balance(), 20) << "an existing wallet is kept";
}

TEST(WalletTest, CreditsSaturateAndChargesNeedTheCoins) {
  struct Case {
    const char* what;
    int before;  // INT_MIN: no wallet yet
    bool charge;
    int amount;
    bool ok;
    int after;
  } cases[] = {
      {"credit into an absent wallet starts from the grant", INT_MIN, false, 40, true, 540},
      {"credit", 100, false, 250, true, 350},
      {"credit at the top stops there", INT_MAX - 10, false, 250, true, INT_MAX},
      {"credit at the top, exactly", INT_MAX, false, 1, true, INT_MAX},
      {"credit of nothing", 7, false, 0, true, 7},
      {"negative credit is refused", 100, false, -50, false, 100},
      {"charge", 150, true, 100, true, 50},
      {"charge of the whole balance", 100, true, 100, true, 0},
      {"charge short of one coin", 99, true, 100, false, 99},
      {"charge from an absent wallet", INT_MIN, true, 100, true, 400},
      {"charge from a negative balance", -20, true, 100, false, -20},
      {"negative charge is refused", 100, true, -100, false, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySettingsStore store;
    Wallet wallet(store);
    if (c.before != INT_MIN) store.SetInt(keys::qor_coins, c.before);
    // No case ends at INT_MIN, so finding it here afterwards means the listener was not called.
    int told = INT_MIN;
    auto sub = wallet.OnChange([&](int balance) { told = balance; });
    if (c.charge) {
      EXPECT_EQ(wallet.Charge(c.amount), c.ok);
    } else {
      // Credit returns the balance it leaves, so a refused credit of -50 on 100 returns 100, while
      // Charge returns whether it was accepted.
      EXPECT_EQ(wallet.Credit(c.amount), c.after);
    }
    EXPECT_EQ(wallet.Balance(), c.after);
    // An accepted call is reported even if the balance stays where it was: a credit of 0 on 7
    // tells 7, and a credit at INT_MAX tells INT_MAX.
    EXPECT_EQ(told, c.ok ? c.after : INT_MIN) << "listeners hear of every change, and only of changes";
  }
}

TEST(WalletTest, AListenerGoneHearsNothing) {
  MemorySettingsStore store;
  Wallet wallet(store);
  int first = 0, second = 0;
  // Declared before the first listener, whose lambda resets it, and filled in once the second has
  // subscribed.
  Subscription later;
  // The earlier listener sends the later one away during the change: it is not called.
  auto earlier = wallet.OnChange([&](int) {
    ++first;
    later.Reset();
  });
  later = wallet.OnChange([&](int) { ++second; });
  wallet.Credit(1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  earlier.Reset();
  wallet.Credit(1);
  EXPECT_EQ(first, 1);
}

struct WalletScreens : EconomyTest {
  SettingsStore& store() { return engine->Store(); }
  void Go(const std::string& scene) {
    Open(scene);
    // A frame of zero length lets the scene run without moving game time.
    engine->Frame(0);
  }
  // The person's score after a single-player match, as the match leaves it.
  void FinishedSinglePlay(int personScore) {
    // The match's origin is set in the handoff and in the store, then four seats get a serial and
    // a score; seat 0 is the person.
    HandoffOf(*engine).next.comefrom = 0;
    store().SetString(keys::comes_from, keys::comes_fromSinglePlay);
    const int scores[4] = {personScore, 10, 5, 0};
    for (int k = 0; k < 4; ++k) {
      store().SetInt(keys::serial[k], k);
      store().SetInt(keys::score[k], scores[k]);
    }
  }
  std::string SceneName() { return engine->CurrentScene()->Name(); }
  // A failed ASSERT returns from this helper alone, and the caller goes on to its own checks.
  void WatchVideo() {
    Run(2.2);
    ASSERT_TRUE(Tap("ShowRewardedBasedAds"));
    Run(15.2);
    ASSERT_TRUE(Tap("CloseVideoAd"));
    engine->Frame(0.1);
  }
};

TEST_F(WalletScreens, FirstGuidedMatchAddsItsPointsToTheStartGrant) {
  // The first-run path reaches the result screen before any screen has shown the wallet.
  ASSERT_FALSE(store().HasKey(keys::qor_coins));
  FinishedSinglePlay(40);
  Go("ResultActivity");
  // 500 from the grant plus the score of 40: the credit must count the grant although the wallet
  // key was still absent.
  EXPECT_EQ(store().GetInt(keys::qor_coins), 540);
  Go("Menu");
  EXPECT_EQ(W("CoinAmount").Text(), "= 540");
}

TEST_F(WalletScreens, EveryRewardStopsAtTheLargestBalance) {
  // Each starting balance leaves a small gap below INT_MAX. With 5 coins of room and a score of
  // 340, a plain int sum would overflow; the stored balance must read INT_MAX instead.
  const int top = INT_MAX;
  struct Case {
    const char* what;
    int before;
    std::function<void()> pay;
  } cases[] = {
      {"daily bonus", top - 100, [&] {
         Go("Menu");
         ASSERT_TRUE(Tap("Collectbutton"));
         EXPECT_EQ(W("CoinAmount").Text(), "= " + std::to_string(top));
       }},
      {"treasure box jackpot", top - 10, [&] {
         Go("ChestBox");
         // Queued before the tap, so the draw the box makes takes 450 rather than a random value.
         engine->Rand().Queue(450);
         ASSERT_TRUE(Tap("BoxButton"));
         Run(3.5, 0.5);
         EXPECT_EQ(W("CoinAmount").Text(), "= " + std::to_string(top));
       }},
      {"rewarded video", top - 1, [&] {
         Go("Menu");
         WatchVideo();
         // This widget's name begins with a small c and it shows the bare number, unlike
         // CoinAmount with its leading equals sign.
         EXPECT_EQ(W("coinAmount").Text(), std::to_string(top));
       }},
      {"result screen", top - 5, [&] {
         FinishedSinglePlay(340);
         Go("ResultActivity");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new engine for each case; the clock and the balance belong to it, so they are set after
    // Boot.
    Boot();
    engine->SetWallTicks(At(2024, 5, 1, 10, 0));
    store().SetInt(keys::qor_coins, c.before);
    c.pay();
    EXPECT_EQ(store().GetInt(keys::qor_coins), top);
  }
}

TEST_F(WalletScreens, BackKeyOnTheTreasureBoxGoesToTheMenu) {
  Go("ChestBox");
  engine->PressBack();
  engine->Frame(0.1);
  engine->Frame(0.1);
  EXPECT_EQ(SceneName(), "Menu");
}

TEST_F(WalletScreens, BackKeyDuringAVideoLeavesTheExitDialogClosed) {
  Go("Menu");
  Run(2.2);
  ASSERT_TRUE(Tap("ShowRewardedBasedAds"));
  Run(3.0);
  ASSERT_TRUE(W("videoPanel").ActiveInHierarchy());
  // The same key press is tried twice: while the video plays it must not open the exit dialog, and
  // after the close it must.
  engine->PressBack();
  engine->Frame(0.1);
  EXPECT_FALSE(W("exitPanel").ActiveInHierarchy());
  EXPECT_TRUE(W("videoPanel").ActiveInHierarchy()) << "the video plays on";
  ASSERT_TRUE(Tap("CloseVideoAd"));
  engine->Frame(0.1);
  engine->PressBack();
  engine->Frame(0.1);
  EXPECT_TRUE(W("exitPanel").ActiveInHierarchy()) << "with the video closed the back key asks to exit";
}

}  // namespace
}  // namespace qv::test
