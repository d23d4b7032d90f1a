// The first-run chain, the profile screen's routing and checks, and the seasonal greeting.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "profile/screen_fixture.h"
#include "profile/starting_menu.h"
#include "settings/keys.h"

namespace qv::test {
namespace {

using ProfileTest = ScreenTest;

// Takes the start scene from the same asset folder that the fixture uses. Parsing runs with
// exceptions off, so a missing file or broken JSON gives a value that is not an object and the
// result is an empty name.
std::string EntryScene() {
  const char* env = std::getenv("QV_ASSETS");
  std::ifstream in(std::string(env ? env : QV_DEFAULT_ASSETS) + "/scenes/build.json");
  auto j = nlohmann::json::parse(in, nullptr, false);
  return j.is_object() ? j.value("first", "") : "";
}

TEST_F(ProfileTest, FirstRunChainFromAnEmptyStoreThenLaterStartsGoStraightToTheMenu) {
  Open(EntryScene());
  ASSERT_EQ(SceneName(), "LanguageChoice") << "a new player chooses the language first";
  // One step from English reaches Bangla, and the tap itself stores the choice, before the screen
  // is left.
  Tap("NextLanguage");
  EXPECT_EQ(Store().GetInt(keys::langsys, -1), keys::langsysBangla);
  Tap("GoToStarterMenu");
  Frames(1);
  ASSERT_EQ(SceneName(), "StarterMenu");
  Frames(2);
  EXPECT_EQ(SceneName(), "StarterMenu") << "without a profile the screen stays";
  EXPECT_EQ(W("editBoxText").text->font, "bn");
  EXPECT_EQ(W("value").text->font, "en") << "typed names keep the English font";

  Type("value", "  Ana ");
  Tap("NextCharacter");
  Tap("SaveProfileSettings");
  Frames(1);
  EXPECT_EQ(SceneName(), "Game_Modes") << "the guided first match comes next";
  EXPECT_EQ(Store().GetString(keys::QorNickName), "Ana");
  // The arrow was tapped once from avatar 0.
  EXPECT_EQ(Store().GetInt(keys::QorImageId, -1), 1);
  EXPECT_EQ(Store().GetInt(keys::mode, -1), keys::modeOffline);

  Store().SetInt(StartingMenu::SinglePlayerGameDemo, keys::demoDone);  // the guided match was played
  Open(EntryScene());
  // Adds a frame to the one in Open(), since the way to the menu may pass through more than one
  // forwarding screen.
  Frames(1);
  EXPECT_EQ(SceneName(), "Menu");
}

TEST_F(ProfileTest, LeavingTheLanguageScreenUntouchedStoresNoLanguage) {
  Open("LanguageChoice");
  Tap("GoToStarterMenu");
  Frames(1);
  EXPECT_EQ(SceneName(), "StarterMenu");
  // Checks for the key itself, because reading it with a default would hide the difference between
  // unset and English.
  EXPECT_FALSE(Store().HasKey(keys::langsys));
}

// One row serves two tests: the flags are stored the same way, and the expected scene depends on
// whether the profile was there at the start or has just been saved.
struct FlagCase {
  int single, four;
  const char* onCreation;
  const char* afterSaving;
};
// On creation either flag is enough for the menu; after saving both are needed.
const FlagCase kFlagCases[] = {{1, 0, "Menu", "Game_Modes"},
                               {0, 1, "Menu", "Game_Modes"},
                               {1, 1, "Menu", "Menu"},
                               {0, 0, "Game_Modes", "Game_Modes"}};

TEST_F(ProfileTest, StoredProfileForwardsOnCreationByEitherFlag) {
  for (const auto& c : kFlagCases) {
    SCOPED_TRACE(testing::Message() << "singleDemo1=" << c.single << " fourDemo1=" << c.four);
    Fresh();
    Store().SetInt(keys::singleDemo1, c.single);
    Store().SetInt(keys::fourDemo1, c.four);
    // The flags and the profile must be in the store before Open(), because the screen decides
    // where to go when it is created.
    Store().SetString(keys::QorNickName, "");  // presence counts, not value
    Store().SetInt(keys::QorImageId, 0);
    Open("StarterMenu");
    Frames(1);
    EXPECT_EQ(SceneName(), c.onCreation);
    // Going to the menu leaves the mode unset, read here as -1; only the way to the guided match
    // stores the offline mode.
    EXPECT_EQ(Store().GetInt(keys::mode, -1), std::string(c.onCreation) == "Menu" ? -1 : keys::modeOffline);
  }
}

// No profile is stored here, so the screen stays until the save. With flags 1 and 0 it then leads
// to Game_Modes, where a stored profile would have led to the menu.
TEST_F(ProfileTest, SavingANewProfileNeedsBothFlagsForTheMenu) {
  for (const auto& c : kFlagCases) {
    SCOPED_TRACE(testing::Message() << "singleDemo1=" << c.single << " fourDemo1=" << c.four);
    Fresh();
    Store().SetInt(keys::singleDemo1, c.single);
    Store().SetInt(keys::fourDemo1, c.four);
    Open("StarterMenu");
    ASSERT_EQ(SceneName(), "StarterMenu");
    Type("value", "Cy");
    Tap("SaveProfileSettings");
    Frames(1);
    EXPECT_EQ(SceneName(), c.afterSaving);
  }
}

TEST_F(ProfileTest, EmptyNicknameIsRefusedWithATwoSecondToastAndSpacesAreStoredEmpty) {
  Open("StarterMenu");
  Tap("SaveProfileSettings");  // nothing typed, keyboard never opened
  Frames(1);
  EXPECT_EQ(SceneName(), "StarterMenu");
  EXPECT_FALSE(Store().HasKey(keys::QorNickName));
  EXPECT_TRUE(Visible("messagePanel"));
  EXPECT_EQ(W("messageText").Text(), Text("sMenuWarn", 0));
  // With the frame after the tap this is 115 frames, about 1.92 s; the next 12 frames pass the 2 s
  // mark.
  Seconds(1.9);
  EXPECT_TRUE(Visible("messagePanel"));
  Seconds(0.2);
  EXPECT_FALSE(Visible("messagePanel"));

  // Three spaces count as typed text and pass the check for an empty name, but trimming then
  // leaves nothing to store.
  Type("value", "   ");
  Tap("SaveProfileSettings");
  Frames(1);
  EXPECT_EQ(SceneName(), "Game_Modes");
  ASSERT_TRUE(Store().HasKey(keys::QorNickName));
  // The default "x" would come back if the key were missing, so "" proves that an empty name was
  // stored.
  EXPECT_EQ(Store().GetString(keys::QorNickName, "x"), "");
}

TEST_F(ProfileTest, AvatarArrowsWrapAndSavingWithoutFlippingStoresZero) {
  Store().SetInt(keys::QorImageId, 5);  // an avatar but no nickname: the screen stays
  Open("StarterMenu");
  ASSERT_EQ(SceneName(), "StarterMenu");
  auto* menu = S().Find<StartingMenu>();
  ASSERT_NE(menu, nullptr);
  const int n = 12;  // avatars in the set
  EXPECT_EQ(menu->cardIndex, 5);

  Type("value", "Di");
  Tap("SaveProfileSettings");
  EXPECT_EQ(Store().GetInt(keys::QorImageId, -1), 0) << "the shown face is not stored until a flip";

  Fresh();
  Open("StarterMenu");
  // Looked up again because Fresh() destroyed the engine, and with it the scene that owned the
  // earlier pointer.
  menu = S().Find<StartingMenu>();
  Tap("PrevCharacter");
  // Back from 0 wraps to 11, and the next step forward wraps from 11 to 0.
  EXPECT_EQ(menu->cardIndex, n - 1);
  Tap("NextCharacter");
  EXPECT_EQ(menu->cardIndex, 0);
  Tap("playerImage");  // a tap on the card flips forward
  EXPECT_EQ(menu->proImgNo, 1);
  // The index changes at the tap, but the picture is checked only after the flip has had time to
  // finish.
  Seconds(0.6);
  EXPECT_EQ(W("playerImage").image->Shown(), "avatar/01");
}

TEST_F(ProfileTest, GreetingPlaysOnceThenStepsAside) {
  Open("Greeting");
  EXPECT_EQ(Store().GetInt(keys::hny2020), keys::hny2020Shown);
  EXPECT_EQ(Sounds(), std::vector<std::string>{"hnym"});
  // Together with the frame in Open() this is about 9.92 s, and the next wait ends at about 10.12
  // s, so the greeting must leave at 10 s.
  Seconds(9.9);
  EXPECT_EQ(SceneName(), "Greeting");
  Seconds(0.2);
  EXPECT_EQ(SceneName(), "StarterMenu");

  Open("Greeting");  // shown already: straight to the menu
  Frames(1);
  EXPECT_EQ(SceneName(), "Menu");

  Fresh();
  Open("Greeting");
  Tap("GoToMenu");
  Frames(1);
  EXPECT_EQ(SceneName(), "StarterMenu");

  Fresh();
  Open("Greeting");
  E().PressBack();
  Frames(2);
  EXPECT_EQ(SceneName(), "StarterMenu") << "the back key is the greeting's button";
}

}  // namespace
}  // namespace qv::test
