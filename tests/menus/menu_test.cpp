// The main menu: routing, the online gate and its dialog, toasts, the leaderboard panel and exit.
#include <gtest/gtest.h>

#include "menus/menu_controller.h"
#include "services/accounts/accounts.h"
#include "services/handoff/match_handoff.h"
#include "profile/screen_fixture.h"
#include "settings/keys.h"

namespace qv::test {
namespace {

// The tests drive the menu as a player would: stored values are set first, OpenMenu writes the
// coin balance and opens the "Menu" scene, then taps, key presses and frames run, and widgets, the
// store, the online handoff and the scene name are read back. Anything the menu needs at opening,
// such as the language, must be in the store before OpenMenu. The fake account counts the calls
// that reach it and reports itself signed out after SignOut; only the leaderboard test installs
// it.
struct FakeGames : GamesServiceAccount {
  bool in = true;
  int boards = 0, achievements = 0, signOuts = 0;
  bool SignedIn() const override { return in; }
  std::string DisplayName() const override { return "Rafi K"; }
  void SignOut() override { ++signOuts, in = false; }
  void ShowLeaderboards() override { ++boards; }
  void ShowAchievements() override { ++achievements; }
};

struct MenuTest : ScreenTest {
  // The default of 500 is well above the 100-coin gate, so a test that isn't about the price
  // passes it. Each call overwrites the stored balance.
  void OpenMenu(int coins = 500) {
    Store().SetInt(keys::qor_coins, coins);
    Open("Menu");
  }
};

// The cases sit on the edge of the limit: 100 coins still pass and 99 don't. The offline case has
// 500 coins, so only the missing connection can refuse it.
TEST_F(MenuTest, OnlineGateNeedsInternetAndAHundredCoins) {
  struct Case {
    bool online;
    int coins;
    const char* toastKey;  // null: the room dialog opens
  } cases[] = {{true, 100, nullptr}, {true, 99, "menuenoughcoin"}, {false, 500, "internet_connection"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "online=" << c.online << " coins=" << c.coins);
    Fresh();
    // Starting from true makes both outcomes visible: an accepted tap has to clear the flag, a
    // refused one has to leave it set.
    HandoffOf(E()).online.isFriendsPlay = true;
    E().SetInternetReachable(c.online);
    OpenMenu(c.coins);
    Tap("GoToQuick");
    EXPECT_EQ(Visible("createOrJoinRoomCanvas"), c.toastKey == nullptr);
    EXPECT_EQ(Visible("messagePanel"), c.toastKey != nullptr);
    if (c.toastKey) {
      // The coin toast is compared with the finished English sentence, so its key in the table
      // only marks the case as refused; the offline toast is looked up by its key.
      EXPECT_EQ(W("messageText").Text(), c.online ? "You need at least 100 coins to play online." : Text(c.toastKey, 0));
      EXPECT_TRUE(HandoffOf(E()).online.isFriendsPlay) << "a refused gate changes nothing";
    } else {
      EXPECT_EQ(W("roomTitle").Text(), Text("menuroomTitle", 0));
      EXPECT_EQ(W("createroomTitle").Text(), Text("menucreateRoomTitle", 0));
      // What a room costs is said before the lobby takes anything.
      EXPECT_EQ(W("roomCostText").Text(), "Each try to enter a room costs 100 coins, even if it fails.");
      EXPECT_FALSE(HandoffOf(E()).online.isFriendsPlay);
    }
    EXPECT_EQ(Store().GetInt(keys::qor_coins), c.coins) << "the gate charges nothing";
  }
}

TEST_F(MenuTest, CreatingGoesToTheGoalFirstAndJoiningStraightToTheLobby) {
  struct Case {
    const char* button;
    bool host;
    const char* scene;
  } cases[] = {{"CreateRoomNow", true, "Game_Modes"}, {"JoinroomRoomNow", false, "GameLobby"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    Fresh();
    Store().SetInt(keys::mode, 2);
    // The flag starts as the opposite of what the button should set, so a value left untouched
    // fails the check.
    HandoffOf(E()).online.isHost = !c.host;
    OpenMenu();
    Tap("GoToQuick");
    Tap(c.button);
    Frames(1);
    EXPECT_EQ(SceneName(), c.scene);
    EXPECT_EQ(Store().GetInt(keys::mode, -1), keys::modeOnline);
    EXPECT_EQ(HandoffOf(E()).online.isHost, c.host);
  }
  // The loop ended in the lobby scene, so the menu is opened again to check that the dialog can
  // also be closed without choosing.
  OpenMenu();
  Tap("GoToQuick");
  Tap("CloseCreateOrJoinRoomPanel");
  EXPECT_FALSE(Visible("createOrJoinRoomCanvas"));
}

TEST_F(MenuTest, EveryOfflineScreenIsReachableFromTheMenuAndBack) {
  struct Case {
    const char* button;
    const char* scene;
    const char* back;  // the way back, null when the screen is not ours
  } cases[] = {{"GoToOffline", "Game_Modes", nullptr},
               {"GoForChestBoxOpen", "ChestBox", nullptr},
               {"GoToGameSettings", "Settings", "GoToMenu"},
               {"ShowInfo", "howtoplay", "GoToMenu"}};
  // There is no Fresh here, so the store carries over from one case to the next, and the mode is
  // checked once after all the visits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    OpenMenu();
    Tap(c.button);
    Frames(1);
    EXPECT_EQ(SceneName(), c.scene);
    if (!c.back) continue;
    Frames(1);
    Tap(c.back);
    Frames(1);
    EXPECT_EQ(SceneName(), "Menu");
  }
  EXPECT_EQ(Store().GetInt(keys::mode, -1), keys::modeOffline);
}

TEST_F(MenuTest, FriendsPlayIsComingSoonForTwoSeconds) {
  OpenMenu();
  Tap("GoToFriendsPlay");
  EXPECT_EQ(W("messageText").Text(), Text("menucomingsoon", 0));
  // The two waits bracket the two seconds: still shown at 1.9 s, gone by 1.9 + 0.2 = 2.1 s. The
  // 0.1 s on either side keeps the result from hanging on one exact frame.
  Seconds(1.9);
  EXPECT_TRUE(Visible("messagePanel"));
  Seconds(0.2);
  EXPECT_FALSE(Visible("messagePanel"));
  EXPECT_EQ(SceneName(), "Menu");
}

TEST_F(MenuTest, ExitDialogAsksThenQuits) {
  OpenMenu();
  Tap("ExitNow");
  ASSERT_TRUE(Visible("exitPanel"));
  EXPECT_EQ(W("exitLayoutText").Text(), Text("menuExitGameNow", 0));
  Tap("CloseExitPanel");
  EXPECT_FALSE(Visible("exitPanel"));
  // Closing the dialog must leave no quit request behind, or the check after ConfirmExit would
  // pass without that button doing anything.
  EXPECT_FALSE(E().QuitRequested());
  E().PressBack();
  Frames(1);
  EXPECT_TRUE(Visible("exitPanel")) << "the back key asks too";
  Tap("ConfirmExit");
  EXPECT_TRUE(E().QuitRequested());
}

TEST_F(MenuTest, BackKeyClosesTheProfileEditorBeforeItAsksToLeave) {
  OpenMenu();
  Tap("OpenProfileEditPanel");
  ASSERT_TRUE(Visible("updateProPanel"));
  E().PressBack();
  Frames(1);
  EXPECT_FALSE(Visible("updateProPanel"));
  EXPECT_FALSE(Visible("exitPanel")) << "the dialog would open under the editor's card";
  // The first press was used up by the editor, so the dialog needs a second one.
  E().PressBack();
  Frames(1);
  EXPECT_TRUE(Visible("exitPanel"));
}

TEST_F(MenuTest, LeaderboardPanelFollowsTheGamesServiceSignIn) {
  Store().SetInt(keys::qor_online2, 7);
  OpenMenu();
  Tap("OpenLeaderBoardPanel");
  EXPECT_EQ(W("gpgs").Text(), Text("menu_gpgps", 0));
  EXPECT_EQ(W("played[1]").Text(), "7");
  // The expected text is two table entries joined by literal markup, so the tags have to match
  // character for character.
  EXPECT_EQ(W("note_Text").Text(), Text("gminfoNote", 0) + "<color><size=12>" + Text("menu_notes", 0) + "</size></color>");
  Tap("ShowLB");  // no games service yet: logged, and the menu carries on
  Tap("CloseLeaderBoardPanel");
  EXPECT_FALSE(Visible("LeaderBoardPanel"));

  auto games = std::make_shared<FakeGames>();
  // The account is installed while the menu is already open, and the menu isn't reopened. The
  // panel therefore has to look the account up when it is opened, not when the menu is.
  AccountsOf(E()).games = games;
  Tap("OpenLeaderBoardPanel");
  EXPECT_EQ(W("gpgs").Text(), "Rafi K");
  EXPECT_EQ(W("gpgs").text->font, "en");
  Tap("ShowLB");
  Tap("ShowAM");
  EXPECT_EQ(games->boards, 1);
  EXPECT_EQ(games->achievements, 1);
}

TEST_F(MenuTest, BanglaMenuUsesTheBanglaLogoAndFontButNamesStayEnglish) {
  Store().SetInt(keys::langsys, 1);
  OpenMenu();
  EXPECT_EQ(W("GameLogo").image->Shown(), "logoBangla");
  EXPECT_EQ(W("offline").Text(), Text("menuOffline", 1));
  EXPECT_EQ(W("offline").text->font, "bn");
  EXPECT_EQ(W("userName1").text->font, "en");
  Tap("ExitNow");
  EXPECT_EQ(W("exitLayoutYes").Text(), Text("ofpgyes", 1));
  EXPECT_EQ(W("exitLayoutYes").text->font, "bn");
}

// Each round icon of the menu is named beneath it, in the player's language.
TEST_F(MenuTest, EveryRoundIconHasItsCaptionBeneathIt) {
  const struct {
    const char *button, *caption, *key;
  } icons[] = {
      {"GoToGameSettings", "setting", "menusettings"},
      {"ShowInfo", "helpCaption", "htpHeaderText"},
      {"OpenLeaderBoardPanel", "boardsCaption", "menu_leaderboard"},
      {"ExitNow", "exitText", "ofpgExit"},
  };
  for (int lang : {0, 1}) {
    Store().SetInt(keys::langsys, lang);
    OpenMenu();
    for (const auto& i : icons) {
      SCOPED_TRACE(std::string(i.caption) + (lang ? " in Bangla" : " in English"));
      const Rect& b = W(i.button).rect;
      const Rect& c = W(i.caption).rect;
      EXPECT_EQ(W(i.caption).Text(), Text(i.key, lang));
      EXPECT_EQ(W(i.caption).text->font, lang ? "bn" : "en");
      // Compares horizontal centres, so the widths may differ: a button at x 100, 80 wide, and a
      // caption at x 90, 100 wide, both centre on 140.
      EXPECT_FLOAT_EQ(c.x + c.w / 2, b.x + b.w / 2);
      // y grows downwards: for a button at y 20, 80 high, the caption may start at 100 or lower,
      // so touching is allowed and overlapping isn't.
      EXPECT_GE(c.y, b.y + b.h);
    }
  }
}

}  // namespace
}  // namespace qv::test
