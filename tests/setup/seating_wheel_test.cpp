// The seating wheel: the spin, where it rests, the numbers and turn order it gives, the
// player-count choice and the go button.
#include <array>

#include "engine/settings_store.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "setup/roulette_serial.h"
#include "setup_fixture.h"

namespace qv::test {
namespace {

std::string L(const char* key) { return LocalisationSystem::GetLocalisedValue(key); }

// Plays the setup as a player would: OpenWheel() goes from the goal screen to the panel,
// SpinToRest() spins and waits, Numbers() reads the four seat labels. The step count of a spin
// comes from a value queued on the engine's generator, so each resting angle can be chosen.
class SeatingWheel : public SetupScreens {
 protected:
  // Goal screen, offline, a level goal of 5, wheel panel open and started.
  void OpenWheel(bool tutorial = false, bool fourPeople = false) {
    engine.Store().SetInt(keys::mode, keys::modeOffline);
    // tutorial = true only leaves this key alone, so it needs a store in which no earlier
    // OpenWheel() of the same test has set it.
    if (!tutorial) engine.Store().SetInt(keys::singleDemo1, 1);
    Open("Game_Modes");
    Tap("LevelSelected");
    if (fourPeople) Tap("p4");
    Type("value", "5");
    Tap("GoToGame");
    // A failed ASSERT leaves this helper only; the calling test runs on.
    ASSERT_TRUE(Visible("wheelOfSerialPanel"));
    Frames(1);
  }
  // The reference belongs to the current scene, so fetch it again after every OpenWheel().
  RouletteSerial& Wheel() { return *S().Find<RouletteSerial>(); }
  // Spins and runs frames until the go button shows; returns the frames it took.
  int SpinToRest() {
    Tap("SpinButton");
    int frames = 0;
    // The cap of 1000 frames turns a wheel that never rests into a failed check instead of a hang.
    while (!Visible("startButton") && frames < 1000) {
      Frames(1);
      ++frames;
    }
    return frames;
  }
  std::array<std::string, 4> Numbers() {
    std::array<std::string, 4> n;
    for (int j = 0; j < 4; ++j) n[j] = TextOf("playerSerials[" + std::to_string(j) + "]");
    return n;
  }
};

TEST_F(SeatingWheel, RestingAnglesGiveTheNumbersAndTurnOrderOfTheTable) {
  struct Case {
    int steps, angle;
    std::array<std::string, 4> numbers;
    std::array<int, 4> ranks;
  };
  // A step is 45 degrees: 201 * 45 = 9045, which leaves 45 after 25 turns, and an odd multiple of
  // 45 moves on to the next quarter. Seat j then shows (angle / 90 + j) % 4 + 1, and ranks is the
  // inverse: at 90 number 1 stands at seat 3, so ranks[0] is 3.
  const Case cases[] = {
      {200, 0, {"1", "2", "3", "4"}, {0, 1, 2, 3}},
      {201, 90, {"2", "3", "4", "1"}, {3, 0, 1, 2}},   // rests at 45, moved on to 90
      {204, 180, {"3", "4", "1", "2"}, {2, 3, 0, 1}},
      {205, 270, {"4", "1", "2", "3"}, {1, 2, 3, 0}},  // 225 moved on
      {206, 270, {"4", "1", "2", "3"}, {1, 2, 3, 0}},
      {207, 0, {"1", "2", "3", "4"}, {0, 1, 2, 3}},    // 315 moved on
      {249, 90, {"2", "3", "4", "1"}, {3, 0, 1, 2}},   // 45 moved on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("steps " + std::to_string(c.steps));
    OpenWheel();
    // Queued before SpinToRest(), whose tap is what draws the value.
    engine.Rand().Queue(c.steps);
    SpinToRest();
    EXPECT_EQ(Wheel().randValue, c.steps);
    EXPECT_EQ(Wheel().WheelAngle(), c.angle);
    EXPECT_EQ(Numbers(), c.numbers);
    EXPECT_EQ(Wheel().ranks, c.ranks);
    EXPECT_EQ(Wheel().final_serials, (std::array<int, 4>{1, 2, 3, 4}));

    Tap("startButton");
    // Ranks run from 0 to 3, so the default of -1 makes a key that was not written fail.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(engine.Store().GetInt(keys::serial[k], -1), c.ranks[k]);
    EXPECT_EQ(engine.Store().GetInt(keys::selected_value), 5);
    EXPECT_EQ(engine.Store().GetInt(keys::selected_mode2), 3);
    EXPECT_EQ(Next().comefrom, 0);
    EXPECT_EQ(Next().serial, c.ranks);
    Frames(1);
    EXPECT_EQ(S().Name(), "LevelLoading");
  }
}

TEST_F(SeatingWheel, TutorialSpinMakesTwoHundredStepsAndRestsAtZero) {
  OpenWheel(/*tutorial=*/true);
  engine.Rand().Queue(207);  // not drawn: the first spin is always 200 steps
  SpinToRest();
  // The angle alone could not tell the two apart: 207 steps would stop at 315 and move on to 0 as
  // well. The step count and the value left in the queue do.
  EXPECT_EQ(Wheel().randValue, 200);
  EXPECT_EQ(engine.Rand().QueuedCount(), 1u);
  EXPECT_EQ(Wheel().WheelAngle(), 0);
  EXPECT_EQ(Wheel().ranks, (std::array<int, 4>{0, 1, 2, 3}));
}

TEST_F(SeatingWheel, TheWheelTurnsFrameByFrameAndSpinsOncePerVisit) {
  OpenWheel();
  EXPECT_FALSE(Visible("startButton"));
  engine.Rand().Queue(203);
  Tap("SpinButton");
  std::vector<float> seen;
  for (int i = 0; i < 5; ++i) {
    // Sampled before the frame runs, so the first 45 is the step made by the tap itself.
    seen.push_back(W("rouletteImage").rotation);
    Frames(1);
  }
  EXPECT_EQ(seen, (std::vector<float>{45, 90, 135, 180, 225}));
  EXPECT_FALSE(Visible("startButton")) << "no go button before the wheel stops";
  // SpinToRest() taps the button again while the wheel turns. Resting at 180 shows the first draw
  // still holds: 203 steps leave 135, moved on to 180.
  int frames = SpinToRest();
  EXPECT_GT(frames, 150);
  EXPECT_EQ(Wheel().WheelAngle(), 180);

  engine.Rand().Queue(201);
  Tap("SpinButton");
  Frames(300);
  EXPECT_EQ(Wheel().WheelAngle(), 180) << "a second spin in the same visit";
  EXPECT_EQ(engine.Rand().QueuedCount(), 1u);
}

TEST_F(SeatingWheel, RollingSoundPlaysWithSoundOnAndStopsAtRest) {
  OpenWheel();
  engine.Rand().Queue(200);
  SpinToRest();
  EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "rollSound"), 1);
  EXPECT_FALSE(Wheel().Source().IsPlaying());

  // Open() clears the scene requests but not the sounds, so the first spin's clip has to be
  // dropped here.
  sounds.clear();
  engine.Store().SetInt(keys::sound_on, 0);
  OpenWheel();
  SpinToRest();
  EXPECT_TRUE(sounds.empty());
}

TEST_F(SeatingWheel, PlayerCountChoiceNamesTheSeatsAndRoutesTheMatch) {
  OpenWheel(false, /*fourPeople=*/true);
  EXPECT_FALSE(W("p1").toggle->isOn);
  EXPECT_EQ(W("editBoxPanel/playerModePanel/p4/radio").image->sprite, "radioOn");
  for (int j = 0; j < 4; ++j)
    EXPECT_EQ(TextOf("playerNames[" + std::to_string(j) + "]"), L("raPlayer") + std::to_string(j + 1));
  engine.Rand().Queue(202);
  SpinToRest();
  Tap("startButton");
  EXPECT_EQ(Next().comefrom, 1);

  OpenWheel();
  EXPECT_EQ(TextOf("playerNames[0]"), L("raPlayer") + "1");
  // Computer seats count from 1 on their own, so seat 1 is computer 1, while in a four-person
  // match seat 1 is player 2.
  for (int j = 1; j < 4; ++j) EXPECT_EQ(TextOf("playerNames[" + std::to_string(j) + "]"), L("raCom") + std::to_string(j));
}

TEST_F(SeatingWheel, PlayerCountTogglesKeepExactlyOneChosen) {
  engine.Store().SetInt(keys::mode, keys::modeOffline);
  Open("Game_Modes");
  Tap("TimeSelected");
  // Tap() asks for the opposite of the current state, so this is a request to turn p1 off.
  Tap("p1");  // turning the chosen one off keeps it on
  EXPECT_TRUE(W("p1").toggle->isOn);
  EXPECT_FALSE(W("p4").toggle->isOn);
  Tap("p4");
  EXPECT_FALSE(W("p1").toggle->isOn);
  EXPECT_TRUE(W("p4").toggle->isOn);
  EXPECT_EQ(W("editBoxPanel/playerModePanel/p1/radio").image->sprite, "radioOff");
}

TEST_F(SeatingWheel, TutorialHidesTheMenuAndPointsAtWheelThenGo) {
  OpenWheel(/*tutorial=*/true);
  EXPECT_FALSE(Visible("menuButton"));
  Frames(1);
  EXPECT_TRUE(Visible("wheelOfSerialPanel/handDemo"));
  SpinToRest();
  Frames(1);
  EXPECT_TRUE(Visible("wheelOfSerialPanel/handDemo2"));
  Frames(150);
  EXPECT_FALSE(Visible("wheelOfSerialPanel/handDemo2"));
}

TEST_F(SeatingWheel, InformationToastAndMenu) {
  OpenWheel();
  EXPECT_TRUE(Visible("menuButton"));
  EXPECT_EQ(TextOf("menuBackText"), L("raoMenu"));
  EXPECT_EQ(TextOf("wheelOfSerialPanel/infoText"), L("gmRotateIns"));
  Tap("ShowInfo");
  EXPECT_TRUE(Visible("MsgPanel"));
  EXPECT_EQ(TextOf("MsgText"), L("smsToast"));
  // 2.4 s here and 2.6 s after the next two frames bracket the toast's end without landing on it,
  // where sums of 0.1 could round either way.
  Frames(24, 0.1);
  EXPECT_TRUE(Visible("MsgPanel"));
  Frames(2, 0.1);
  EXPECT_FALSE(Visible("MsgPanel"));
  Tap("menuButton");
  Frames(1);
  EXPECT_TRUE(Requested("Menu"));
}

TEST_F(SeatingWheel, BanglaWheelPicture) {
  engine.Store().SetInt(keys::langsys, 1);
  OpenWheel();
  EXPECT_EQ(W("rouletteImage").image->sprite, "wheelBangla");
  EXPECT_EQ(W("playerNames[0]").text->font, "bn");
}

}  // namespace
}  // namespace qv::test
