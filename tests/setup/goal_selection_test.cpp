// Goal selection on "Game_Modes": goal buttons, the value bounds and their toasts, the
// online and offline paths, the information panel and the tutorial hands.
#include "engine/settings_store.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "setup/game_mode_controller.h"
#include "setup_fixture.h"

namespace qv::test {
namespace {

// Looks the text up in whatever language is current at the moment of the call, so a test that
// expects Bangla has to switch the language before it calls this.
std::string L(const char* key) { return LocalisationSystem::GetLocalisedValue(key); }

class GoalSelection : public SetupScreens {
 protected:
  // Both keys are written before the scene opens, so that the screen finds them when it starts.
  // With tutorialDone false the key is left as it was, not cleared, so such a test depends on
  // nothing having set it earlier.
  void OpenGoals(int mode, bool tutorialDone = true) {
    engine.Store().SetInt(keys::mode, mode);
    if (tutorialDone) engine.Store().SetInt(keys::singleDemo1, 1);
    Open("Game_Modes");
  }
  void Confirm(const std::string& text) {
    Type("value", text);
    Tap("GoToGame");
  }
};

// Indexed by the goal number that Next().game_mode holds after the tap: 1 time, 2 score, 3 level.
// Slot 0 only fills the gap.
const char* kGoalButton[] = {"", "TimeSelected", "ScoreSelected", "LevelSelected"};

struct BoundCase {
  int goal;
  std::string typed;
  // Empty when accepted; else the toast's parts after the note.
  std::string refusal;
  // Both parts are localisation keys, while the limit is the number exactly as the toast prints
  // it.
  std::string unitKey;
  std::string limit;
};

// Tries each limit from both sides. For the time goal 1 and 61 are refused while 2 and 60 pass, so
// the limits themselves are allowed values.
TEST_F(GoalSelection, ValuesOutsideTheBoundsAreRefusedWithTheirToast) {
  const BoundCase cases[] = {
      {1, "1", "gmminset", "gmminutes", "2"},      {1, "61", "gmmaxset", "gmminutes", "60"},
      {2, "199", "gmminset", "gmscores", "200"},   {2, "5001", "gmmaxset", "gmscores", "5000"},
      {3, "1", "gmminset", "gmlevels", "2"},       {3, "51", "gmmaxset", "gmlevels", "50"},
      {1, "2", "", "", ""},  {1, "60", "", "", ""}, {2, "200", "", "", ""}, {2, "5000", "", "", ""},
      {3, "2", "", "", ""},  {3, "50", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("goal " + std::to_string(c.goal) + " value " + c.typed);
    // The scene is opened again for each case, so a toast or wheel panel left showing by the
    // previous case cannot be taken for this one's answer.
    OpenGoals(keys::modeOffline);
    Tap(kGoalButton[c.goal]);
    EXPECT_EQ(Next().game_mode, c.goal);
    Confirm(c.typed);
    if (c.refusal.empty()) {
      EXPECT_FALSE(Visible("messagePanel"));
      EXPECT_EQ(Next().finalValue, std::stoi(c.typed));
      EXPECT_TRUE(Visible("wheelOfSerialPanel"));
      EXPECT_FALSE(Visible("editBoxPanel"));
    } else {
      EXPECT_TRUE(Visible("messagePanel"));
      // For goal 1 and "61" this expects the note, the text of gmmaxset, 60 and the text of
      // gmminutes, joined by single spaces.
      EXPECT_EQ(TextOf("messageText"),
                L("gminfoNote") + " " + L(c.refusal.c_str()) + " " + c.limit + " " + L(c.unitKey.c_str()));
      EXPECT_FALSE(Visible("wheelOfSerialPanel"));
      EXPECT_TRUE(Visible("editBoxPanel"));
    }
  }
}

TEST_F(GoalSelection, EmptyAndNonNumericInput) {
  OpenGoals(keys::modeOffline);
  Tap("LevelSelected");
  Confirm("");
  EXPECT_EQ(TextOf("messageText"), L("gminfoNote") + " " + L("gmcantempty"));

  // Text that is no number reuses the last value read: 0 at first, below the minimum.
  Confirm("abc");
  EXPECT_EQ(TextOf("messageText"), L("gminfoNote") + " " + L("gmminset") + " 2 " + L("gmlevels"));
  // 70 is refused but still remembered as the last value read. "7x" then has to give the maximum
  // toast: had it been read as 7, it would lie within 2 to 50 and open the wheel.
  Confirm("70");
  Confirm("7x");
  EXPECT_EQ(TextOf("messageText"), L("gminfoNote") + " " + L("gmmaxset") + " 50 " + L("gmlevels"));
  EXPECT_FALSE(Visible("wheelOfSerialPanel"));

  // Spaces around a number do not make it invalid; 12 is read and accepted.
  Confirm(" 12 ");
  EXPECT_EQ(Next().finalValue, 12);
  EXPECT_TRUE(Visible("wheelOfSerialPanel"));
}

// The second toast starts at 1.5 s. At 3.0 s the first one's two seconds are long over, but the
// second is only 1.5 s old and must still show. Six more frames bring it to 2.1 s, when it must be
// gone.
TEST_F(GoalSelection, ToastHidesAfterTwoSecondsAndANewOneRestartsTheClock) {
  OpenGoals(keys::modeOffline);
  Tap("TimeSelected");
  Confirm("");
  Frames(15, 0.1);
  Confirm("99");  // a second toast 1.5 s into the first
  Frames(15, 0.1);
  EXPECT_TRUE(Visible("messagePanel"));
  Frames(6, 0.1);
  EXPECT_FALSE(Visible("messagePanel"));
}

// With no wheel on this path, confirming writes the goal keys straight away. They are checked
// before the next frame, because that frame changes the scene.
TEST_F(GoalSelection, OnlinePathWritesTheGoalAndGoesToTheLoadingScreen) {
  OpenGoals(keys::modeOnline);
  EXPECT_FALSE(W("playerModePanel").ActiveSelf());
  Tap("ScoreSelected");
  Confirm("750");
  EXPECT_EQ(engine.Store().GetInt(keys::selected_value), 750);
  EXPECT_EQ(engine.Store().GetInt(keys::selected_mode2), 2);
  EXPECT_EQ(Next().comefrom, 2);
  EXPECT_FALSE(Visible("wheelOfSerialPanel"));
  Frames(1);
  EXPECT_EQ(S().Name(), "LevelLoading");
}

TEST_F(GoalSelection, OfflinePathLeavesTheGoalKeysToTheWheel) {
  OpenGoals(keys::modeOffline);
  EXPECT_TRUE(W("playerModePanel").ActiveSelf());
  Tap("TimeSelected");
  Confirm("15");
  EXPECT_TRUE(Visible("wheelOfSerialPanel"));
  // HasKey is asked instead of reading the value, since a read could not tell a missing key from a
  // stored default.
  EXPECT_FALSE(engine.Store().HasKey(keys::selected_value));
  EXPECT_FALSE(engine.Store().HasKey(keys::selected_mode2));
  Frames(1);
  EXPECT_TRUE(TakeRequests().empty());
}

TEST_F(GoalSelection, CloseEditBoxReturnsToTheGoalsAndMenuLeaves) {
  OpenGoals(keys::modeOffline);
  Tap("TimeSelected");
  EXPECT_FALSE(Visible("TimeSelected"));
  EXPECT_EQ(TextOf("Title"), "<b>" + L("gmtargetmin") + "</b>");
  Tap("CloseEditBox");
  EXPECT_FALSE(Visible("editBoxPanel"));
  EXPECT_TRUE(Visible("LevelSelected"));
  Tap("closeDialog");
  Frames(1);
  EXPECT_TRUE(Requested("Menu"));
}

TEST_F(GoalSelection, InformationPanelOpensAndCloses) {
  OpenGoals(keys::modeOffline);
  EXPECT_FALSE(Visible("infoPanel"));
  Tap("showInfBox");
  EXPECT_TRUE(Visible("infoPanel"));
  const std::string& info = TextOf("infoPanel/infoText");
  // rfind with position 0 can only match at the very start, so a result of 0 means the text begins
  // with this prefix.
  EXPECT_EQ(info.rfind("<color=white><size=35>" + L("gminfoText1") + "</size></color>\n<color=white>1.</color>", 0), 0u);
  EXPECT_NE(info.find("\n<color=red>" + L("gminfoNote") + "</color>" + L("gminfoText5")), std::string::npos);
  Tap("closeInfBox");
  EXPECT_FALSE(Visible("infoPanel"));
}

TEST_F(GoalSelection, BanglaTextsAndFontsButTheInfoIconStaysEnglish) {
  engine.Store().SetInt(keys::langsys, 1);
  OpenGoals(keys::modeOffline);
  // Set for the test's own lookup, so that L returns the Bangla text to compare with.
  LocalisationSystem::language = LocalisationSystem::Bangla;
  EXPECT_EQ(TextOf("TimeText"), L("gmTimech"));
  EXPECT_EQ(W("TimeText").text->font, "bn");
  EXPECT_EQ(W("modeTitle").text->font, "bn");
  EXPECT_EQ(W("iText").text->font, "en");
}

// Each hand stays for about two seconds. The first appears in the first frame and is gone 21
// frames later. After the tap the other three take turns, each loop pass moving on by 21 frames,
// or 2.1 s, which lands early in the next hand's turn. Only one of them may be visible at a time.
TEST_F(GoalSelection, TutorialHandsShowOneAfterAnother) {
  OpenGoals(keys::modeOffline, /*tutorialDone=*/false);
  EXPECT_FALSE(Visible("closeDialog"));
  Frames(1, 0.1);
  EXPECT_TRUE(Visible("gameModePanel/handDemo"));
  Frames(21, 0.1);
  EXPECT_FALSE(Visible("gameModePanel/handDemo"));

  Tap("TimeSelected");
  const char* hands[] = {"editBoxPanel/handDemo2", "handDemo3", "handDemo4"};
  Frames(1, 0.1);
  for (const char* hand : hands) {
    SCOPED_TRACE(hand);
    Frames(1, 0.1);
    EXPECT_TRUE(Visible(hand));
    for (const char* other : hands) {
      if (other != hand) {
        EXPECT_FALSE(Visible(other)) << other;
      }
    }
    Frames(20, 0.1);
  }
  Frames(1, 0.1);
  for (const char* hand : hands) EXPECT_FALSE(Visible(hand));
}

// singleDemo1 stays unset here, so fourDemo1 alone has to be enough to hold the hands back.
// Checking after every one of the 40 frames also catches a hand that shows only briefly.
TEST_F(GoalSelection, NoHandsOnceAGuidedMatchWasPlayed) {
  engine.Store().SetInt(keys::fourDemo1, 1);
  OpenGoals(keys::modeOffline, /*tutorialDone=*/false);
  EXPECT_TRUE(Visible("closeDialog"));
  Tap("TimeSelected");
  for (int i = 0; i < 40; ++i) {
    Frames(1, 0.1);
    ASSERT_FALSE(Visible("gameModePanel/handDemo") || Visible("editBoxPanel/handDemo2") || Visible("handDemo3") || Visible("handDemo4"));
  }
}

TEST_F(GoalSelection, NumberPadTextReachesTheFieldWhenDone) {
  OpenGoals(keys::modeOffline);
  Tap("LevelSelected");
  S().Find<GameModeController>()->OpenTouchScreenKeyboard();
  auto* pad = engine.CurrentKeyboard();
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->layout, "NumberPad");
  // Typed text stays in the pad until its status is Done. The frame in between proves that the
  // field is not filled early.
  pad->text = "9";
  Frames(1);
  EXPECT_EQ(W("value").input->text, "");
  pad->status = Keyboard::Status::Done;
  Frames(1);
  EXPECT_EQ(W("value").input->text, "9");
  Tap("GoToGame");
  EXPECT_EQ(Next().finalValue, 9);
}

}  // namespace
}  // namespace qv::test
