// The settings screens: language arrows, the sound switch that silences every screen, the
// account buttons and the links.
#include <gtest/gtest.h>

#include <algorithm>

#include "services/accounts/accounts.h"
#include "profile/screen_fixture.h"
#include "settings/keys.h"

namespace qv::test {
namespace {

// The tests open the settings and language screens, press their buttons, and compare the stored
// language and sound values with what the widgets show and what the fixture's event list recorded.
// The two fake accounts count calls and turn signed out when told to, which is what lets a test
// see the sign-out buttons vanish. A test keeps its own pointer to each fake, so it can read the
// counters after the screen has used them.
struct FakeGames : GamesServiceAccount {
  bool in = true;
  int signOuts = 0;
  bool SignedIn() const override { return in; }
  std::string DisplayName() const override { return "Rafi"; }
  void SignOut() override { ++signOuts, in = false; }
  void ShowLeaderboards() override {}
  void ShowAchievements() override {}
};
struct FakeSocial : SocialAccount {
  bool in = true;
  int shares = 0, requests = 0, logouts = 0;
  bool LoggedIn() const override { return in; }
  void Share() override { ++shares; }
  void AppRequest() override { ++requests; }
  void Logout() override { ++logouts, in = false; }
};

using SettingsTest = ScreenTest;

TEST_F(SettingsTest, ArrowsCountFromZeroOnEveryVisit) {
  for (const char* screen : {"Settings", "LanguageChoice"}) {
    SCOPED_TRACE(screen);
    Fresh();
    const bool settings = std::string(screen) == "Settings";
    // Only Settings gets a stored language. LanguageChoice moves on to StarterMenu once one is
    // stored, so it has to start from an empty store.
    if (settings) Store().SetInt(keys::langsys, 1);  // Bangla stored
    Open(screen);
    if (settings) {
      EXPECT_EQ(W("langText").Text(), Text("language", 1));
    }
    // The arrows ignore the stored value at first: with Bangla (1) stored, the count still starts
    // at 0, so the presses give 0 to 1, then 1 back to 0, then 0 back to 1.
    Tap("NextLanguage");
    EXPECT_EQ(Store().GetInt(keys::langsys, -1), 1) << "the first press selects Bangla";
    EXPECT_EQ(W("langText").Text(), Text("language", 1));
    EXPECT_EQ(W("SettingsText").text->font, "bn");
    Tap("NextLanguage");
    EXPECT_EQ(Store().GetInt(keys::langsys, -1), 0);
    EXPECT_EQ(W("langText").Text(), Text("language", 0));
    EXPECT_EQ(W("SettingsText").text->font, "en");
    Tap("PreviousLanguage");
    EXPECT_EQ(Store().GetInt(keys::langsys, -1), 1) << "back from 0 wraps to Bangla";
  }
  // A fresh visit counts from 0 again: the first back press also selects Bangla.
  Store().SetInt(keys::langsys, 0);
  Open("Settings");
  Tap("PreviousLanguage");
  EXPECT_EQ(Store().GetInt(keys::langsys, -1), 1);
}

TEST_F(SettingsTest, LanguageScreenLogoFollowsTheChosenLanguage) {
  Open("LanguageChoice");
  EXPECT_EQ(W("logoImage").image->Shown(), "logo");
  Tap("NextLanguage");
  EXPECT_EQ(W("logoImage").image->Shown(), "logoBangla") << "the tagline under the name is in the picture";
  Tap("NextLanguage");
  EXPECT_EQ(W("logoImage").image->Shown(), "logo");
}

TEST_F(SettingsTest, LanguageScreenIsPassedOnceALanguageIsStored) {
  // 0 is English and still counts as a choice: what matters is that a value is stored, not that it
  // is non-zero.
  Store().SetInt(keys::langsys, 0);
  Open("LanguageChoice");
  Frames(1);
  EXPECT_EQ(SceneName(), "StarterMenu");
}

TEST_F(SettingsTest, SoundSwitchStopsTheMusicAndSilencesEveryScreen) {
  // Every scene of ours that can make a sound, prepared so that it would; no language is
  // stored, so the first-run language screen stays too.
  auto visitAll = [&] {
    events.clear();
    for (const char* scene : {"LanguageChoice", "Settings", "Menu", "howtoplay", "Greeting"}) {
      // Set back before every scene, so the second round meets the same state as the first and its
      // silence can only come from the sound switch.
      Store().SetInt(keys::hny2020, 0);
      Open(scene);
      EXPECT_EQ(SceneName(), scene);
      Seconds(0.5);
    }
    return Sounds();
  };
  auto heard = visitAll();
  // More than one screen plays this track, hence a lower bound; the greeting's own sound must be
  // heard exactly once.
  EXPECT_GE(std::count(heard.begin(), heard.end(), "settingsMusic"), 2);
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "hnym"), 1);

  Open("Settings");
  ASSERT_TRUE(W("soundToggle").toggle->isOn);
  // Refers to the source of the Settings screen now open, so it is read only before the next
  // screen is opened.
  auto& source = S().Controllers().front()->Source();
  EXPECT_TRUE(source.IsPlaying());
  S().Toggle(W("soundToggle"), false);
  EXPECT_EQ(Store().GetInt(keys::sound_on, -1), 0);
  EXPECT_FALSE(source.IsPlaying());
  EXPECT_EQ(W("messageText").Text(), Text("s_off", 0));
  Seconds(1.1);
  EXPECT_FALSE(Visible("messagePanel"));

  EXPECT_EQ(visitAll(), std::vector<std::string>{}) << "sound_on 0 silences every screen";
  Open("Settings");
  EXPECT_FALSE(W("soundToggle").toggle->isOn);
  S().Toggle(W("soundToggle"), true);
  EXPECT_EQ(Store().GetInt(keys::sound_on, -1), 1);
  // visitAll cleared the events and reopening Settings with the sound off added no sound, so this
  // single entry comes from the switch: the music starts at once, without a new visit.
  EXPECT_EQ(Sounds(), std::vector<std::string>{"settingsMusic"});
  EXPECT_EQ(W("messageText").Text(), Text("s_on", 0));
}

TEST_F(SettingsTest, AccountButtonsFollowTheSignedInState) {
  Open("Settings");
  EXPECT_FALSE(Visible("logout")) << "not signed in: no sign-out";
  EXPECT_FALSE(Visible("logoutFB"));
  for (const char* button : {"ShareSocial", "SocialAppRequest"}) {
    SCOPED_TRACE(button);
    // Blanked before each tap, so the second button has to write the message itself and can't pass
    // on the text left by the first.
    W("messageText").SetText("");
    Tap(button);  // not logged in to the social network: it says so, nothing breaks
    EXPECT_EQ(W("messageText").Text(), Text("fb_login_first", 0));
  }

  auto games = std::make_shared<FakeGames>();
  auto social = std::make_shared<FakeSocial>();
  AccountsOf(E()).games = games;
  AccountsOf(E()).social = social;
  // Opened again with the accounts in place, since the earlier visit had hidden both sign-out
  // buttons.
  Open("Settings");
  ASSERT_TRUE(Visible("logout"));
  ASSERT_TRUE(Visible("logoutFB"));
  EXPECT_EQ(W("logoutText").Text(), "Logout");
  EXPECT_EQ(W("appRequestText").Text(), Text("app_req", 0));
  EXPECT_EQ(W("fbLogoutText").Text(), Text("fb_logout", 0));
  Tap("ShareSocial");
  Tap("SocialAppRequest");
  EXPECT_EQ(social->shares, 1);
  EXPECT_EQ(social->requests, 1);

  E().SetInternetReachable(false);
  Tap("logout");
  Tap("logoutFB");
  EXPECT_TRUE(Visible("logout")) << "offline: the buttons stay";
  EXPECT_TRUE(Visible("logoutFB"));
  // Neither counter ever goes down, so a sum of 0 means that neither account was signed out.
  EXPECT_EQ(games->signOuts + social->logouts, 0);
  EXPECT_EQ(W("messageText").Text(), Text("internet_connection", 0));

  // The same screen stays open, so the buttons have to disappear as a result of the taps.
  E().SetInternetReachable(true);
  Tap("logout");
  Tap("logoutFB");
  EXPECT_FALSE(Visible("logout"));
  EXPECT_FALSE(Visible("logoutFB"));
  EXPECT_EQ(games->signOuts, 1);
  EXPECT_EQ(social->logouts, 1);
  EXPECT_EQ(W("messageText").Text(), Text("logout_message", 0));
}

TEST_F(SettingsTest, PrivacyPolicyOpensItsPage) {
  Open("Settings");
  Tap("OpenPP");
  // Stops the test here if nothing was recorded, because calling back() on an empty list is
  // undefined.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().value("event", ""), "url");
  EXPECT_EQ(events.back().value("address", ""), "https://qorvane.example/privacy");
}

}  // namespace
}  // namespace qv::test
