// The single-player match driven headless through its real scene.
#include <algorithm>
#include <map>

#include "match_fixture.h"

namespace qv::test {
namespace {

using Seats4 = std::array<int, 4>;

// Drives the match of one person, seat 0, against three computers, with frame time injected and
// draws either seeded or queued. StartMatch stores goal, seats and tutorial flag before opening
// the scene, then taps start; from there a test runs frames and either lets the timers play, taps
// at chosen moments or lets PersonTaps take the person's part. Scores are kept by turn position,
// and the turn order changes between levels, so comparisons across levels go through BySeat.
// Queued numbers are taken in the order the match draws them, which makes the moment of queueing
// part of each test.
struct SingleMatch : MatchFixture {
  OfflineSingleGamePlay* m = nullptr;

  // The keys must be stored before Open, because the scene takes its goal while it loads. The
  // tutorial flag is inverted in the store: 0 asks for the guided match, 1 marks it as done. On
  // return the 2 s shuffle has only just begun.
  void StartMatch(int mode, int value, Seats4 seats, bool tutorial) {
    Goal(mode, value);
    Seats(seats);
    store().SetInt(keys::singleDemo1, tutorial ? 0 : 1);
    m = Open();
    engine.Frame(0.1);
    Tap("StartGameButton");
  }
  bool Ended() { return LogCount("Result Called") > 0; }
  std::string Score(int seat, int points) { return m->pName[static_cast<size_t>(seat)] + m->colon + std::to_string(points); }
  // Turns scores by turn position into scores by seat. With the order 3, 0, 2, 1 the first entry
  // belongs to seat 3, so two score sheets can be compared even if the order changed in between.
  std::map<int, int> BySeat(const std::array<int, 4>& scores) {
    std::map<int, int> out;
    for (size_t k = 0; k < 4; ++k) out[m->state.serial[k]] = scores[k];
    return out;
  }
  // Plays the person's part by tapping: the deck and the first free card on their turn,
  // and box 1 when they are the Police.
  void PersonTaps() {
    if (m->finishTime()) return;
    // catch1Btn is checked as well as the window, so that nothing is tapped when the window is
    // open without offering the person a choice.
    if (Visible("findCulpritWindow") && Visible("catch1Btn")) {
      engine.CurrentScene()->Click(*W("catch1Btn"));
      return;
    }
    if (m->playerPart() != 0 || !Visible("centerClickButton")) return;
    // Read before the deck is tapped, because the tap may change the turn. Counts 0 to 3 are
    // picks; at 4 the deck opens the suspect window and there is no card to take.
    const bool picking = m->turnCount() >= 0 && m->turnCount() < 4;
    engine.CurrentScene()->Click(*W("centerClickButton"));
    if (picking && Visible("viewCardSelectOption")) {
      for (int i = 0; i < 4; ++i) {
        auto name = "clickcard[" + std::to_string(i) + "]";
        // A card that is already taken is no longer interactable, so the loop stops at the
        // lowest-numbered free one.
        if (W(name)->Interactable()) {
          engine.CurrentScene()->Click(*W(name));
          break;
        }
      }
    }
  }
};

TEST_F(SingleMatch, GoalValueZeroEndsOnTheFirstFrameOnce) {
  // Without stored keys the goal value is 0, which is already met when the first frame runs.
  m = Open();  // no goal keys at all
  engine.Frame(0.1);
  EXPECT_EQ(LogCount("Result Called"), 1);
  EXPECT_EQ(W("sandTimerText")->Text(), L("ofpgpgo"));
  EXPECT_EQ(store().GetString(keys::comes_from), keys::comes_fromSinglePlay);
  EXPECT_EQ(Count(loads, "ResultActivity"), 1);
  EXPECT_EQ(StoredSerial(), (Seats4{0, 0, 0, 0}));
  Run(2);
  EXPECT_EQ(LogCount("Result Called"), 1) << "the end must not fire again every frame";
  // The start button can still be tapped after the end, so the match itself has to ignore it; five
  // seconds would be enough for the start sound to show up.
  Tap("StartGameButton");
  Run(5);
  EXPECT_EQ(Count(sounds, "startGameSound"), 0) << "nothing starts after the match has ended";
}

TEST_F(SingleMatch, TutorialDealGivesTheFirstPickerThePoliceAndEndsWithTheFirstLevel) {
  Goal(keys::goalLevels, 3);
  Seats({2, 0, 1, 3});
  m = Open();
  Run(0.3);
  EXPECT_TRUE(Visible("startButtonHand"));
  EXPECT_EQ(W("warnMessage")->Text(), L("ofpgToast1") + "\n" + L("ofpgToast2"));
  Tap("StartGameButton");

  // Computer 2 picks first, when its 5-14 s timer has run out.
  ASSERT_TRUE(RunUntil([&] { return W("cardImgeHolder[2]")->image->sprite == "facePolice"; }, 20));
  // The deal reads Police, Robber, Master, Thief by turn. With the seats 2, 0, 1, 3 Computer 2 is
  // the Police, the person the Robber, Computer 1 the Master and Computer 3 the Thief.
  EXPECT_EQ(m->state.randomindexgen, rules::SinglePlayerTutorialDeal());
  EXPECT_EQ(Count(sounds, "copMusic"), 1);

  ASSERT_TRUE(RunUntil([&] { return Visible("showResultDialog"); }, 90));
  ASSERT_TRUE(RunUntil([&] { return !Visible("showResultDialog"); }, 6));
  EXPECT_EQ(store().GetInt(keys::singleDemo1), keys::demoDone);

  // Level 1 was a wrong guess (Police 0, Robber 60, Master 100, Thief 40), so Computer 1
  // (the Master) picks first now: its timer draw, then the random deal.
  ASSERT_EQ(m->state.serial, (Seats4{1, 0, 3, 2}));
  // The 5 is Computer 1's thinking time. The four zeros each take the first role still left, which
  // gives Master, Police, Robber, Thief.
  for (int v : {5, 0, 0, 0, 0}) engine.Rand().Queue(v);
  ASSERT_TRUE(RunUntil([&] { return m->turnCount() == 1; }, 12));
  EXPECT_EQ(m->state.randomindexgen, (rules::Deal{"Master", "Police", "Robber", "Thief"}));
  EXPECT_FALSE(Visible("centerBoardHand")) << "no tutorial hands after the first level";
}

TEST_F(SingleMatch, PersonTurnTimerWarnsAtItsTwentiethTickAndPicksOneSecondAfterItEnds) {
  StartMatch(keys::goalLevels, 5, {0, 1, 2, 3}, false);
  // The shuffle ends 2 s after the tap and the person's 20 s timer starts.
  Run(20.5);
  Widget* count = W("turnTimePlayer[0]")->Child("count");
  EXPECT_EQ(count->Text(), "19");
  EXPECT_NE(W("warnMessage")->Text(), L("ofpgama"));
  EXPECT_TRUE(Visible("centerClickButton"));

  Run(1.0);
  EXPECT_EQ(count->Text(), "20");
  EXPECT_TRUE(Visible("MessagePanel"));
  EXPECT_EQ(W("warnMessage")->Text(), L("ofpgama"));
  EXPECT_FALSE(Visible("centerClickButton"));
  EXPECT_EQ(m->playerPart(), 1) << "the deck no longer answers the person";

  Run(1.0);
  EXPECT_EQ(count->Text(), L("ofpgtu"));
  // The time is up but the pick comes a second later, so all four cards must still be free at this
  // point.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(W("clickcard[" + std::to_string(i) + "]")->Interactable());

  Run(1.0);
  EXPECT_FALSE(W("clickcard[0]")->Interactable()) << "the lowest-numbered free card is taken for the person";
  EXPECT_TRUE(W("clickcard[1]")->Interactable());
  EXPECT_FALSE(Visible("turnTimePlayer[0]"));
}

TEST_F(SingleMatch, DeckTappedDuringTheShuffleOpensNothingAndLeavesThePersonTwentySeconds) {
  StartMatch(keys::goalLevels, 5, {0, 1, 2, 3}, false);
  Run(0.5);
  Tap("centerClickButton");
  EXPECT_FALSE(Visible("viewCardSelectOption")) << "no card panel while the cards are being shuffled";
  EXPECT_EQ(m->playerPart(), 0) << "the tap must not use up the person's turn";
  Run(1.7);  // the shuffle is over
  // A computer's 5-14 s would have picked for the person by now.
  Run(16.0);
  // The person's timer began 2 s after the start and 18.2 s have passed, so it has run 16.2 s and
  // shows 17. Had the early tap handed the turn to a computer's timer, at most 14 s long, a card
  // would be gone by now.
  EXPECT_EQ(W("turnTimePlayer[0]")->Child("count")->Text(), "17");
  EXPECT_EQ(m->turnCount(), 0);
  Tap("centerClickButton");
  ASSERT_TRUE(Visible("viewCardSelectOption"));
  Tap("clickcard[2]");
  EXPECT_FALSE(W("clickcard[2]")->Interactable());
  EXPECT_TRUE(W("clickcard[0]")->Interactable());
}

TEST_F(SingleMatch, EveryTurnPicksOnceHoweverOftenThePersonTaps) {
  // The person picks first and taps the deck, every card and box 1 at every frame.
  StartMatch(keys::goalLevels, 3, {0, 1, 2, 3}, false);
  int panelOutOfTurn = 0, twoTimers = 0;
  Run(3 * 90, [&] {
    if (Ended()) return;
    TapEverything();
    const int k = m->turnCount();
    const bool personPicks = k >= 0 && k <= 3 && m->state.serial[static_cast<size_t>(k)] == 0;
    // Counts a frame as wrong if the panel is open while another seat is to pick, while the Police
    // is to act (turn 4), or while the shuffle animation is still showing.
    if (Visible("viewCardSelectOption") && (!personPicks || Visible("cardShuffAnim"))) ++panelOutOfTurn;
    if (TurnTimersShown() > 1) ++twoTimers;
  });
  ASSERT_TRUE(Ended());
  EXPECT_EQ(panelOutOfTurn, 0) << "frames with the card panel open when it was not the person's pick";
  EXPECT_EQ(twoTimers, 0) << "frames with two turn timers running";
  // Four picks and the opening of the suspect window per level, nothing more.
  EXPECT_EQ(LogCount("Cards taken"), 3 * 5);
  EXPECT_EQ(LogCount("Result Called"), 1);
}

TEST_F(SingleMatch, StoredGoalTheGoalScreenWouldRefuseIsTreatedAsAbsent) {
  struct Case {
    int mode, value;
  } cases[] = {{keys::goalTime, 2147483647}, {keys::goalTime, -5}, {7, 3}, {keys::goalScore, 199}, {keys::goalLevels, 51}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "goal mode " << c.mode << " value " << c.value);
    // Cleared for each case, so that the counts of 1 below belong to this case alone.
    logs.clear();
    Goal(c.mode, c.value);
    m = Open();
    EXPECT_EQ(m->mode2, keys::selected_mode2DefaultSinglePlay);
    EXPECT_EQ(m->finalValue, keys::selected_valueDefaultSinglePlay);
    EXPECT_EQ(LogCount("OfflineSingleGamePlay: stored goal"), 1);
    // With no goal the match ends on its first frame, as with the keys absent.
    engine.Frame(0.1);
    EXPECT_EQ(LogCount("Result Called"), 1);
  }
  // The bounds themselves are goals.
  logs.clear();
  Goal(keys::goalTime, 60);
  m = Open();
  EXPECT_EQ(m->finalValue, 60);
  engine.Frame(0.1);
  Tap("StartGameButton");
  // A time goal is stored in minutes, so 60 becomes 60 x 60 = 3600 seconds.
  EXPECT_EQ(m->TOTAL_SECONDS(), 3600);
  EXPECT_EQ(LogCount("OfflineSingleGamePlay: stored goal"), 0);
}

TEST_F(SingleMatch, PoliceWhoNeverActsGetsTheWindowAndAMissedGuessCostsFifty) {
  // Tutorial deal with the person first: the person is the Police.
  StartMatch(keys::goalLevels, 3, {0, 1, 2, 3}, true);
  ASSERT_TRUE(RunUntil([&] { return m->turnCount() == 4; }, 80));
  EXPECT_EQ(m->playerPart(), 0);
  // Without a tap on the deck the window still opens when the 20 s timer is over.
  ASSERT_TRUE(RunUntil([&] { return Visible("findCulpritWindow"); }, 22.5));
  EXPECT_TRUE(Visible("catch1Btn"));
  EXPECT_EQ(W("findCulpritTitle")->Text(), "<color=yellow><size=25>" + m->pName[0] + "</size></color>\n " + L("ofpgftt"));
  Run(14.5);
  // The window's count also starts at 1, so after 14.5 s it shows 15. One more second follows
  // before the guess is counted as missed.
  EXPECT_EQ(W("policeTimerText")->Text(), "15");
  ASSERT_TRUE(RunUntil([&] { return Visible("showResultDialog"); }, 2.5));
  EXPECT_EQ(W("resultText")->image->sprite, "MisseedImg");
  EXPECT_EQ(W("resultImg")->image->sprite, "missedPolice");
  EXPECT_EQ(Count(sounds, "missedChance"), 1);
  // The points are booked a second after the dialog opens, so the sheet is read only after that.
  Run(1.5);
  // Police, Robber, Master, Thief by turn position; a miss pays only the Master.
  EXPECT_EQ(m->state.scoresheet, (std::array<int, 4>{-50, 0, 100, 0}));
  EXPECT_EQ(W("playerScore[0]")->Text(), Score(0, -50));
  EXPECT_EQ(W("playerScore[2]")->Text(), Score(2, 100));
}

TEST_F(SingleMatch, TutorialHandPointsAtTheSoughtCulpritsBoxAndFollowingItCatches) {
  // Tutorial deal with the person first: Police, Robber, Master, Thief, the Thief sought.
  // The Robber picked before the Thief, so the Thief is in box 2. The number drawn when the
  // window opens (odd or even) once chose the box.
  for (int draw : {5, 6}) {
    SCOPED_TRACE(draw);
    // Starting anew sets the tutorial flag back to 0, so both draws meet the same deal and differ
    // only in the queued number.
    StartMatch(keys::goalLevels, 3, {0, 1, 2, 3}, true);
    ASSERT_TRUE(RunUntil([&] { return m->turnCount() == 4 && Visible("centerClickButton"); }, 80));
    engine.Rand().Queue(draw);
    Tap("centerClickButton");
    Run(0.3);
    ASSERT_TRUE(Visible("findCulpritWindow"));
    EXPECT_EQ(W("culprit2Name")->Text(), m->pName[3]) << "the Thief's seat is in box 2";
    EXPECT_TRUE(Visible("identifyHand2"));
    EXPECT_FALSE(Visible("identifyHand1"));
    Tap("catch2Btn");
    ASSERT_TRUE(RunUntil([&] { return Visible("showResultDialog"); }, 2));
    EXPECT_EQ(W("resultText")->image->sprite, "CorrectImg");
  }
}

TEST_F(SingleMatch, TapOnTheTableOutOfTurnSaysWhoseTurnItIs) {
  // Computer 1 picks first; the person second. A tap on the deck or on a table card while
  // the computer thinks says so; on the person's turn a table card opens the card panel.
  for (const char* where : {"centerClickButton", "centerCards[0]"}) {
    SCOPED_TRACE(where);
    StartMatch(keys::goalLevels, 3, {1, 0, 2, 3}, false);
    // The thinking time is drawn once the shuffle is over, so a number queued after the start tap
    // is still in time. Nine seconds leave Computer 1 thinking when the tap comes at 2.5 s.
    engine.Rand().Queue(9);  // Computer 1 thinks 9 s
    Run(2.5);
    Tap(where);
    std::string expect = L("ofpgnyt");
    // The six characters of the placeholder give way to the name of seat 1. If the localised text
    // lacked the placeholder, replace would throw and the test would fail.
    expect.replace(expect.find("{name}"), 6, m->pName[1]);
    EXPECT_TRUE(Visible("MessagePanel"));
    EXPECT_EQ(W("warnMessage")->Text(), expect);
    EXPECT_FALSE(Visible("viewCardSelectOption"));
    EXPECT_EQ(m->turnCount(), 0) << "the tap took nothing";
    ASSERT_TRUE(RunUntil([&] { return m->playerPart() == 0 && Visible("centerClickButton"); }, 15));
    Tap("centerCards[2]");
    EXPECT_TRUE(Visible("viewCardSelectOption"));
  }
}

TEST_F(SingleMatch, ComputerPoliceNamesBoxOneThenBoxTwoWithinSixToFifteenSeconds) {
  StartMatch(keys::goalLevels, 12, {1, 2, 3, 0}, false);
  std::vector<std::array<int, 2>> computerGuesses;
  double now = 0, opened = -1;
  bool windowWas = false, resultWas = false;
  int computerPolice = -1;
  Run(
      12 * 120,
      [&] {
        now += 0.1;
        const bool window = Visible("findCulpritWindow"), result = Visible("showResultDialog");
        // Only the frame in which the window appears counts as its opening. The seat behind
        // police_indx is looked up then, and -1 marks a level in which the person is the Police,
        // whose misses say nothing about the computers.
        if (window && !windowWas) {
          opened = now;
          const int p = m->state.serial[static_cast<size_t>(m->state.police_indx)];
          computerPolice = p != 0 ? p : -1;
        }
        if (result && !resultWas && computerPolice >= 0) {
          computerGuesses.push_back({m->state.box1, m->state.box2});
          // Both moments are seen only at the end of a 0.1 s frame, so the measured time can be
          // off by one frame; 0.15 allows for that and for rounding.
          EXPECT_GE(now - opened, 6 - 0.15);
          EXPECT_LE(now - opened, 15 + 0.15);
        }
        windowWas = window;
        resultWas = result;
      });
  ASSERT_TRUE(Ended());
  ASSERT_GE(computerGuesses.size(), 2u) << "the seed must give the computers the Police at least twice";
  // The guesses of all computers form one list: the first names box 1, the second box 2, and so
  // on, whichever computer made them.
  for (size_t i = 0; i < computerGuesses.size(); ++i)
    EXPECT_EQ(computerGuesses[i], (i % 2 == 0 ? std::array<int, 2>{1, 0} : std::array<int, 2>{0, 1})) << "guess " << i;
}

TEST_F(SingleMatch, TimeMatchEndsMidLevelWithThatLevelsPointsUnbooked) {
  StartMatch(keys::goalTime, 2, {1, 2, 3, 0}, false);
  std::map<int, int> booked{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  auto watch = [&] {
    // Stops copying once the match is over, so booked keeps the sheet of the last frame still in
    // play. Points added by the ending itself would make the stored scores differ from it.
    if (!m->finishTime()) booked = BySeat(m->state.scoresheet);
  };
  Run(60.5, watch);
  // After 60.5 s of the two minutes one minute is left, written as 1 and 0 with no leading zero on
  // the seconds, and the sand stands at 60 / 120 = 0.5.
  EXPECT_EQ(W("sandTimerText")->Text(), "1" + m->colon + "0");
  EXPECT_NEAR(W("sandTimerImage")->image->fillAmount, 0.5f, 0.01f);
  // This brings the clock to 119.5 s, just short of the goal; the next second carries it past 120.
  Run(59.0, watch);
  EXPECT_FALSE(Ended());
  Run(1.0, watch);
  ASSERT_TRUE(Ended()) << "2 minutes after the start";
  EXPECT_EQ(W("sandTimerText")->Text(), L("ofpgpgo"));
  EXPECT_FALSE(Visible("showResultDialog")) << "this seed ends the match while a level is being played";

  std::map<int, int> stored;
  // Both arrays are by turn position, so they are joined by seat before being compared with
  // booked.
  for (size_t k = 0; k < 4; ++k) stored[StoredSerial()[k]] = StoredScores()[k];
  EXPECT_EQ(stored, booked);
  const auto before = m->state.scoresheet;
  const auto played = sounds.size();
  Run(30);
  EXPECT_EQ(m->state.scoresheet, before) << "nothing is booked after the end";
  EXPECT_EQ(sounds.size(), played);
  EXPECT_EQ(LogCount("Result Called"), 1);
}

TEST_F(SingleMatch, WholeMatchToEachGoal) {
  struct Case {
    int mode, value;
  } cases[] = {{keys::goalLevels, 2}, {keys::goalScore, 200}, {keys::goalTime, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "goal mode " << c.mode << " value " << c.value);
    // Logs and loads outlive the scene, so without clearing them Ended would already be true when
    // the second case starts.
    logs.clear();
    loads.clear();
    StartMatch(c.mode, c.value, {3, 0, 2, 1}, false);
    int levelsClosed = 0, bestBeforeLast = 0;
    double seconds = 0;
    bool resultWas = false;
    Run(
        60 * 60,
        [&] {
          const bool result = Visible("showResultDialog");
          // Counted ahead of the check for the end, so that a dialog closing in the very frame
          // that ends the match, or after it, is still included.
          if (resultWas && !result) ++levelsClosed;
          // Taken when the dialog opens, before that level's points are booked. The value left
          // after the last level is therefore the best score with which that level was entered.
          if (result && !resultWas) bestBeforeLast = *std::max_element(m->state.scoresheet.begin(), m->state.scoresheet.end());
          resultWas = result;
          if (Ended()) return;
          // Adds up only the frames before the end, so for the time goal the sum should come to
          // 120 s within a few frames.
          seconds += 0.1;
          PersonTaps();
        });
    ASSERT_TRUE(Ended());
    EXPECT_EQ(LogCount("Result Called"), 1);
    EXPECT_EQ(Count(loads, "ResultActivity"), 1);
    EXPECT_EQ(store().GetString(keys::comes_from), keys::comes_fromSinglePlay);
    EXPECT_EQ(StoredSerial(), m->state.serial);
    EXPECT_EQ(StoredScores(), m->state.scoresheet);
    const int best = *std::max_element(m->state.scoresheet.begin(), m->state.scoresheet.end());
    if (c.mode == keys::goalLevels) {
      EXPECT_EQ(levelsClosed, 2);
      // The level number has already moved on when the match ends, so a goal of two levels leaves
      // 3 on the display.
      EXPECT_EQ(W("sandTimerText")->Text(), L("ofpgpLvl") + m->colon + "3");
    } else if (c.mode == keys::goalScore) {
      EXPECT_GE(best, 200);
      EXPECT_LT(bestBeforeLast, 200) << "the match ends at the first level that reaches the target";
    } else {
      EXPECT_NEAR(seconds, 120.0, 0.35);
    }
  }
}

TEST_F(SingleMatch, HandOffKeysAreInTheTurnOrderOfTheLastLevelNotResorted) {
  // Level 1, tutorial deal: Computer 2 Police, the person Robber, Computer 3 Master,
  // Computer 1 Thief. The computer Police names box 1, the Robber: a wrong guess.
  StartMatch(keys::goalLevels, 2, {2, 0, 3, 1}, true);
  ASSERT_TRUE(RunUntil([&] { return Visible("showResultDialog"); }, 90));
  EXPECT_EQ(W("resultText")->image->sprite, "WrongImg");
  ASSERT_TRUE(RunUntil([&] { return !Visible("showResultDialog"); }, 6));
  // Sorted by the points of level 1: Computer 3 as Master 100, the person as Robber 60, Computer 1
  // as Thief 40, Computer 2 as Police 0.
  ASSERT_EQ(m->state.serial, (Seats4{3, 0, 1, 2}));
  // Level 2: Computer 3 thinks 5 s; the deal gives the person the Police, who never acts.
  for (int v : {5, 0, 0, 0, 0}) engine.Rand().Queue(v);
  ASSERT_TRUE(RunUntil([&] { return Ended(); }, 150));
  EXPECT_EQ(W("resultText")->image->sprite, "MisseedImg");
  // Re-sorted, the order would be 3, 1, 0, 2.
  EXPECT_EQ(StoredSerial(), (Seats4{3, 0, 1, 2}));
  // The missed guess adds 100 to the Master and takes 50 from the Police: 100 + 100 = 200 and 60 -
  // 50 = 10, while 40 and 0 stay.
  EXPECT_EQ(StoredScores(), (std::array<int, 4>{200, 10, 40, 0}));
  EXPECT_EQ(store().GetString(keys::comes_from), keys::comes_fromSinglePlay);
}

TEST_F(SingleMatch, RevealsFacesToThePersonOnlyAndPlaysNothingWhenSoundIsOff) {
  store().SetInt(keys::sound_on, 0);
  // Random deal queued: Computer 1 Robber, the person Thief, Computer 2 Master, Computer 3 Police.
  StartMatch(keys::goalLevels, 3, {1, 0, 2, 3}, false);
  // After the 5 for the thinking time each number picks from the roles left in the order Master,
  // Police, Robber, Thief. The first 2 takes the Robber, the second 2 the Thief from the remaining
  // three, and the zeros leave Master and Police.
  for (int v : {5, 2, 2, 0, 0}) engine.Rand().Queue(v);
  ASSERT_TRUE(RunUntil([&] { return m->turnCount() == 1; }, 12));
  EXPECT_EQ(m->state.randomindexgen, (rules::Deal{"Robber", "Thief", "Master", "Police"}));
  // A second lets the flip finish, so the picture read next is the one that stays.
  Run(1.0);
  EXPECT_EQ(W("cardImgeHolder[1]")->image->sprite, "cardWho");
  ASSERT_TRUE(RunUntil([&] { return m->turnCount() == 2; }, 30));
  Run(1.0);
  EXPECT_EQ(W("cardImgeHolder[0]")->image->sprite, "faceThief");
  EXPECT_EQ(W("cardImgeHolder[0]")->Child("plate")->Text(), L("htpText85")) << "the face's name on its plate";
  EXPECT_FALSE(W("cardImgeHolder[1]")->Child("plate")->ActiveSelf()) << "no name on a hidden identity";
  ASSERT_TRUE(RunUntil([&] { return m->turnCount() == 3; }, 20));
  EXPECT_TRUE(Visible("MessagePop[2]"));
  EXPECT_EQ(W("emojPop[2]")->image->sprite, "emoj/03");
  EXPECT_EQ(engine.CurrentScene()->FindAll("score_100").size(), 2u) << "the +100 copy beside its template";
  Run(1.0);
  EXPECT_EQ(W("cardImgeHolder[2]")->image->sprite, "faceMaster");
  // With the second before it this makes 2.5 s since the pick, past the copy's 2 s.
  Run(1.5);
  EXPECT_EQ(engine.CurrentScene()->FindAll("score_100").size(), 1u) << "the copy is gone 2 s later";
  EXPECT_TRUE(sounds.empty());
}

TEST_F(SingleMatch, ExitCanBeTappedOverEveryPanelThatShowsIt) {
  Goal(keys::goalLevels, 3);
  Seats({1, 2, 3, 0});
  store().SetInt(keys::singleDemo1, 1);
  m = Open();
  engine.Frame(0.1);
  // Taps exit and then declines, leaving the match where it was, so it can be repeated over each
  // panel. A failed ASSERT inside leaves only this lambda; the test goes on.
  auto exitThenStay = [&](const char* what) {
    SCOPED_TRACE(what);
    // The hit test must return the exit button itself, so a panel that lies over it fails here
    // even though the button still counts as visible.
    EXPECT_EQ(UnderFinger("ExitFromGame"), W("ExitFromGame"));
    ASSERT_TRUE(TapAt("ExitFromGame"));
    EXPECT_TRUE(Visible("exitGamePanel"));
    EXPECT_EQ(UnderFinger("exitNo"), W("exitNo")) << "the quit dialog lies over the button";
    ASSERT_TRUE(TapAt("exitNo"));
    EXPECT_FALSE(Visible("exitGamePanel"));
  };
  ASSERT_TRUE(Visible("startGamePanel"));
  exitThenStay("start panel");
  Tap("StartGameButton");
  ASSERT_TRUE(RunUntil([&] { return Visible("findCulpritWindow"); }, 90, 0.1));
  exitThenStay("suspect window");
  ASSERT_TRUE(RunUntil([&] { return Visible("showResultDialog"); }, 20, 0.1));
  exitThenStay("result dialog");
  EXPECT_EQ(engine.CurrentScene()->Name(), "OfflineSingleGamePlay");
}

TEST_F(SingleMatch, GuidedPoliceOpensTheSuspectWindowFromASuspectsCard) {
  // Tutorial deal with the person first: the person is the Police; seat 3 holds the Thief.
  StartMatch(keys::goalLevels, 3, {0, 1, 2, 3}, true);
  ASSERT_TRUE(RunUntil([&] { return m->turnCount() == 4 && Visible("centerClickButton"); }, 80));
  EXPECT_EQ(W("clickHere")->Text().find(L("ofpgpchtftt")) != std::string::npos, true);
  // The hand at the deck comes back while the Police waits, not only once.
  ASSERT_TRUE(RunUntil([&] { return !Visible("centerBoardHand"); }, 4));
  EXPECT_TRUE(RunUntil([&] { return Visible("centerBoardHand"); }, 4)) << "pointed at again";
  ASSERT_TRUE(TapAt("cardImgeHolder[3]")) << "the suspect's card on the table takes the tap";
  Run(0.3);
  EXPECT_TRUE(Visible("findCulpritWindow"));
  EXPECT_FALSE(Visible("centerBoardHand")) << "no hand over the suspect window";
  // Six seconds exceed the four within which the hand came back before, so a reminder still
  // running behind the window would show up.
  Run(6);
  EXPECT_FALSE(Visible("centerBoardHand"));
}

TEST_F(SingleMatch, ToastsKeepClearOfTheSeatsAndTheLevelReadsTheSameAfterEveryLevel) {
  StartMatch(keys::goalLevels, 3, {0, 1, 2, 3}, false);
  EXPECT_EQ(W("sandTimerText")->Text(), L("ofpgpLvl") + m->colon + "1");
  ASSERT_TRUE(Visible("MessagePanel"));
  const Rect t = W("MessagePanel")->CanvasRect();
  for (int s = 0; s < 4; ++s) {
    for (const char* part : {"cardImgeHolder", "playerName", "playerScore", "avatarRing"}) {
      const std::string name = std::string(part) + "[" + std::to_string(s) + "]";
      const Rect r = W(name)->CanvasRect();
      // Two rectangles are apart when one ends before the other begins, either across or down.
      // Edges that just touch count as apart.
      const bool apart = t.x + t.w <= r.x || r.x + r.w <= t.x || t.y + t.h <= r.y || r.y + r.h <= t.y;
      EXPECT_TRUE(apart) << "the toast covers " << name;
    }
  }
  // The quit dialog's dimming is drawn over a toast that is still up.
  ASSERT_TRUE(TapAt("ExitFromGame"));
  ASSERT_TRUE(Visible("exitGamePanel") && Visible("MessagePanel"));
  std::vector<const Widget*> order;
  ForEachWidget(engine.CurrentScene()->Root(), [&](Widget& w) { order.push_back(&w); });
  // A widget's place in the walk over the tree serves as its drawing order, so a smaller index
  // means it lies underneath.
  const auto at = [&](const char* n) { return std::find(order.begin(), order.end(), W(n)) - order.begin(); };
  EXPECT_LT(at("MessagePanel"), at("exitGamePanel")) << "the toast lies over the quit dialog";
  ASSERT_TRUE(TapAt("exitNo"));
  ASSERT_TRUE(RunUntil(
      [&] {
        // The condition also plays: RunUntil evaluates it before each frame, so the person gets
        // one chance to tap per frame until level 2 is waiting for its first pick.
        PersonTaps();
        return m->levelCount() == 2 && !Visible("showResultDialog") && m->turnCount() == 0;
      },
      120));
  EXPECT_EQ(W("sandTimerText")->Text(), L("ofpgpLvl") + m->colon + "2");
}

}  // namespace
}  // namespace qv::test

