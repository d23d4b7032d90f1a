// The pass-and-play match: four people, taps only, culprits never shown on the table.
#include "match_fixture.h"

namespace qv::test {
namespace {

// Plays the four-person match through its real scene, tapping for whoever holds the device. A test
// stores its keys first, then opens the scene, lets a frame pass, taps start and waits out the 2 s
// shuffle; after that a level is four rounds of deck tap and card tap, followed by the Police's
// guess. No timer picks for anyone here, so the match moves only on taps until the suspect window
// opens, which then counts down by itself. The tests read the widgets, the match state, the log
// lines and the stored keys.
struct PassAndPlay : MatchFixture {
  OfflineGamePlay* m = nullptr;

  void OpenAndStart() {
    m = Open<OfflineGamePlay>("OfflineGamePlay");
    engine.Frame(0.1);
    Tap("StartGameButton");
    Run(2.1);  // the shuffle
  }
  // Compares the sprite names of the four seat holders without asking whether they are visible, so
  // a culprit's face counts even while a panel covers it.
  bool CulpritFaceOnTable() {
    for (int s = 0; s < 4; ++s) {
      const auto& sprite = W("cardImgeHolder[" + std::to_string(s) + "]")->image->sprite;
      if (sprite == "faceThief" || sprite == "faceRobber") return true;
    }
    return false;
  }
};

TEST_F(PassAndPlay, TutorialDealHandsAtEveryHandOverAndNothingPickedForAnyone) {
  OpenAndStart();  // no keys: three levels in seat order 0, 1, 2, 3
  EXPECT_EQ(m->mode2, keys::goalLevels);
  EXPECT_EQ(m->finalValue, 3);
  EXPECT_EQ(m->state.serial, (std::array<int, 4>{0, 1, 2, 3}));
  EXPECT_EQ(W("playerName[3]")->Text(), L("raPlayer") + "4");

  const auto drawsBefore = engine.Rand().QueuedCount();
  Run(300);
  EXPECT_EQ(m->turnCount(), 0) << "minutes without a tap pick nothing";
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(W("clickcard[" + std::to_string(i) + "]")->Interactable());
    EXPECT_FALSE(Visible("turnTimePlayer[" + std::to_string(i) + "]"));
  }
  EXPECT_EQ(engine.Rand().QueuedCount(), drawsBefore);

  // Only the Master and the Police are turned face up. The Thief's and the Robber's places must
  // end on cardWho, or the Police would have nothing left to guess.
  const char* shown[] = {"faceMaster", "cardWho", "facePolice", "cardWho"};  // Master, Thief, Police, Robber
  for (int k = 0; k < 4; ++k) {
    Tap("centerClickButton");
    Run(0.2);
    EXPECT_TRUE(Visible("cardPickHand" + std::to_string(k + 1))) << "the hand points at the first free card";
    EXPECT_FALSE(Visible("centerBoardHand")) << "only one hand over the card panel";
    Tap("clickcard[" + std::to_string(k) + "]");
    Run(1.6);
    EXPECT_TRUE(Visible("centerBoardHand")) << "a deck hand at hand-over " << k;
    Run(1.0);
    EXPECT_EQ(W("cardImgeHolder[" + std::to_string(k) + "]")->image->sprite, shown[k]);
  }
  EXPECT_EQ(m->state.randomindexgen, rules::PassAndPlayTutorialDeal());
  // The prompt names seat 2, because the tutorial deal makes the third picker the Police and the
  // seats pick in the order 0, 1, 2, 3.
  EXPECT_EQ(W("clickHere")->Text(), "<color=orange><size=20>" + m->pName[2] + "</size></color>\n " + L("ofpgpchtftt"));
  Run(600);
  EXPECT_EQ(m->turnCount(), 4) << "the Police's turn waits for a tap";
  EXPECT_FALSE(Visible("findCulpritWindow"));
}

TEST_F(PassAndPlay, WholeMatchByTapsNeverShowsACulpritFace) {
  // A 1 here turns the guided first match off, so the roles come from the random deal and the test
  // must hold whoever becomes the Police.
  store().SetInt(keys::fourDemo1, 1);
  Goal(keys::goalLevels, 3);
  Seats({2, 3, 0, 1});
  OpenAndStart();
  bool faceSeen = false;
  auto watch = [&] { faceSeen = faceSeen || CulpritFaceOnTable(); };
  for (int level = 1; level <= 3; ++level) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    for (int k = 0; k < 4; ++k) {
      Tap("centerClickButton");
      // Cards are taken from the last to the first, so the number of the card differs from the
      // turn in which it is picked.
      Tap("clickcard[" + std::to_string(3 - k) + "]");
      // The callback runs after every 0.1 s frame, so a face that shows only briefly during a flip
      // is still noticed.
      Run(2.6, watch);
    }
    Tap("centerClickButton");  // the Police opens the suspect window
    ASSERT_TRUE(Visible("findCulpritWindow"));
    EXPECT_EQ(W("policeTimerText")->Text(), "1");
    if (level < 3) {
      Tap("findCulpritButton[0]");  // whoever the Police is
      ASSERT_TRUE(Visible("showResultDialog"));
    } else {
      // Unanswered: 15 counted seconds, one showing "...", then a miss.
      Run(15.05, watch);
      EXPECT_EQ(W("policeTimerText")->Text(), "...");
      ASSERT_FALSE(Visible("showResultDialog"));
      Run(1.0, watch);
      ASSERT_TRUE(Visible("showResultDialog"));
      EXPECT_EQ(W("resultText")->image->sprite, "MisseedImg");
    }
    Run(7.3, watch);  // 1 s judging, 4 s points, 2 s shuffle
  }
  EXPECT_FALSE(faceSeen) << "a Robber or Thief face appeared on the table";
  ASSERT_EQ(LogCount("Result Called"), 1);
  EXPECT_EQ(store().GetString(keys::comes_from), keys::comes_fromPassAndPlay);
  EXPECT_EQ(StoredSerial(), m->state.serial);
  EXPECT_EQ(StoredScores(), m->state.scoresheet);
  EXPECT_EQ(Count(loads, "ResultActivity"), 1);
  // The missed last level: the Police lost 50 against what the two earlier levels gave.
  const auto police = static_cast<size_t>(m->state.police_indx);
  // LevelPoints covers the last level alone, while the stored sheet is the running total, so the
  // -50 can be checked whatever the earlier guesses brought.
  EXPECT_EQ(rules::LevelPoints(m->state)[police], -50);
  EXPECT_FALSE(store().HasKey(keys::qor_coins)) << "pass-and-play never touches the wallet";
}

TEST_F(PassAndPlay, TutorialHandPointsAtTheSoughtCulpritsBoxAndFollowingItCatches) {
  // Tutorial deal: Master, Thief, Police, Robber, the Thief sought; the Thief picked before
  // the Robber, so it is in box 1, whatever the number drawn when the window opens.
  for (int draw : {5, 6}) {
    SCOPED_TRACE(draw);
    // Stored again for each draw, so that both rounds start from the tutorial deal.
    store().SetInt(keys::fourDemo1, 0);
    OpenAndStart();
    for (int k = 0; k < 4; ++k) {
      Tap("centerClickButton");
      Tap("clickcard[" + std::to_string(k) + "]");
      Run(2.5);
    }
    // Queued after the deal and the four picks, so that the number is still waiting when the
    // window opens. One odd and one even value are tried, and the box must not depend on which.
    engine.Rand().Queue(draw);
    Tap("centerClickButton");
    Run(0.3);
    ASSERT_TRUE(Visible("findCulpritWindow"));
    EXPECT_EQ(W("culprit1Name")->Text(), m->pName[1]) << "the Thief's seat is in box 1";
    EXPECT_TRUE(Visible("identifyHand1"));
    EXPECT_FALSE(Visible("identifyHand2"));
    Tap("findCulpritButton[0]");
    ASSERT_TRUE(RunUntil([&] { return Visible("showResultDialog"); }, 2));
    EXPECT_EQ(W("resultText")->image->sprite, "CorrectImg");
  }
}

TEST_F(PassAndPlay, PlusHundredFloatsFromTheTableToTheMastersScoreOnEverySeat) {
  // The tutorial deal gives the first picker the Master; the first picker sits at SEAT.
  for (int seat = 0; seat < 4; ++seat) {
    SCOPED_TRACE(seat);
    store().SetInt(keys::fourDemo1, 0);
    // Turns the order so that SEAT picks first: seat 3 gives 3, 0, 1, 2.
    Seats({seat, (seat + 1) % 4, (seat + 2) % 4, (seat + 3) % 4});
    OpenAndStart();
    Tap("centerClickButton");
    Tap("clickcard[0]");
    Run(1.5);
    // The search finds the template and the running copy, in that order, so index 1 is the one
    // that floats. It has to be looked at before the copy is removed.
    const auto copies = engine.CurrentScene()->FindAll("score_100");
    ASSERT_EQ(copies.size(), 2u);
    const Widget* plus = copies[1];
    ASSERT_TRUE(plus->ActiveInHierarchy() && plus->animation);
    const Widget* score = W("playerScore[" + std::to_string(seat) + "]");
    const auto& a = *plus->animation;
    // The centre of the copy plus its travel must land on the centre of the score, so the two may
    // differ in size.
    EXPECT_FLOAT_EQ(plus->rect.x + plus->rect.w / 2 + a.moveX, score->rect.x + score->rect.w / 2);
    EXPECT_FLOAT_EQ(plus->rect.y + plus->rect.h / 2 + a.moveY, score->rect.y + score->rect.h / 2);
  }
}

TEST_F(PassAndPlay, DeckAnswersOncePerTurnAndNotDuringTheShuffle) {
  store().SetInt(keys::fourDemo1, 1);
  m = Open<OfflineGamePlay>("OfflineGamePlay");
  engine.Frame(0.1);
  Tap("StartGameButton");
  Run(0.5);
  Tap("centerClickButton");
  EXPECT_FALSE(Visible("viewCardSelectOption")) << "no card panel while the cards are being shuffled";
  // Together with the 0.5 s above this passes the 2 s shuffle, so the steady tapping below begins
  // on a deck that answers.
  Run(1.7);
  // Whoever holds the device taps everything at every frame; the match still plays each
  // pick once and ends after its three levels.
  int panelInShuffle = 0;
  Run(3 * 40, [&] {
    if (LogCount("Result Called")) return;
    TapEverything();
    if (Visible("viewCardSelectOption") && Visible("cardShuffAnim")) ++panelInShuffle;
  });
  EXPECT_EQ(panelInShuffle, 0);
  // A level logs this line five times, for four picks and one opening of the suspect window. A
  // pick taken twice would push the count above 15.
  EXPECT_EQ(LogCount("Cards taken"), 3 * 5);
  EXPECT_EQ(LogCount("Result Called"), 1);
}

// A refused goal falls back to a playable one here, unlike in the single-player match, where the
// fallback ends the match on its first frame.
TEST_F(PassAndPlay, StoredGoalOutOfBoundsPlaysTheThreeLevelDefault) {
  Goal(keys::goalTime, -5);
  m = Open<OfflineGamePlay>("OfflineGamePlay");
  EXPECT_EQ(m->mode2, keys::goalLevels);
  EXPECT_EQ(m->finalValue, 3);
  EXPECT_EQ(LogCount("OfflineGamePlay: stored goal"), 1);
}

TEST_F(PassAndPlay, ACardOnTheTableTakesTheTapsTheDeckTakesAndExitStaysWithinReach) {
  OpenAndStart();
  for (int k = 0; k < 4; ++k) {
    // TapAt gives the tap to the top-most control at that point, so this fails if the seat's card
    // does not respond or if something inert covers it.
    ASSERT_TRUE(TapAt("cardImgeHolder[" + std::to_string(k) + "]")) << "the picker taps the card before them";
    Run(0.2);
    ASSERT_TRUE(Visible("viewCardSelectOption"));
    EXPECT_EQ(UnderFinger("ExitFromGame"), W("ExitFromGame")) << "over the card panel too";
    Tap("clickcard[" + std::to_string(k) + "]");
    Run(2.7);
  }
  ASSERT_EQ(m->turnCount(), 4);
  // In the tutorial deal seat 1 holds the Thief, so this is a suspect's card and not the Police's
  // own.
  ASSERT_TRUE(TapAt("cardImgeHolder[1]")) << "the Police taps a suspect's card";
  Run(0.3);
  EXPECT_TRUE(Visible("findCulpritWindow"));
  EXPECT_EQ(UnderFinger("ExitFromGame"), W("ExitFromGame"));
}

}  // namespace
}  // namespace qv::test
