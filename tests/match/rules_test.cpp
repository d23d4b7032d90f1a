/*
 * Drives the match rules as free functions over a RuleState that each test fills by hand, mostly
 * from tables of cases with literal expected values. The fullest path is the judging test: a deal
 * goes into randomindexgen, RecordReveal runs for seats 0 to 3, AssignSuspectBoxes places the two
 * suspects, and then Judge, ApplyJudgement, LevelPoints and BookPoints follow in that order. Each
 * step leaves its result in the state for later steps to use, so a new case should keep the order.
 * The random deal is checked with queued draws, which make its outcome exact.
 */
#include "match/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "engine/random.h"

namespace qv::rules {
namespace {

Deal MakeDeal(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
  return {std::string(a), std::string(b), std::string(c), std::string(d)};
}

// Sorted copies are compared, so seat order does not matter but duplicates do: a deal with Police
// twice and no Thief fails. The deal itself is left as it was.
bool IsPermutationOfRoles(const Deal& deal) {
  std::vector<std::string> got(deal.begin(), deal.end());
  std::vector<std::string> want(playerTypes.begin(), playerTypes.end());
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  return got == want;
}

TEST(Rules, RoleOrderFacesAndTutorialDeals) {
  EXPECT_EQ(playerTypes, (std::array<std::string_view, 4>{"Master", "Police", "Robber", "Thief"}));
  EXPECT_EQ(FaceIndex("Master"), 3);
  EXPECT_EQ(FaceIndex("Police"), 2);
  EXPECT_EQ(FaceIndex("Robber"), 1);
  EXPECT_EQ(FaceIndex("Thief"), 0);
  EXPECT_EQ(FaceIndex("thief"), -1);
  EXPECT_EQ(RoleIndex(""), -1);

  EXPECT_EQ(SinglePlayerTutorialDeal(), MakeDeal("Police", "Robber", "Master", "Thief"));
  EXPECT_EQ(PassAndPlayTutorialDeal(), MakeDeal("Master", "Thief", "Police", "Robber"));
}

TEST(Rules, RandomDealDrawsWithoutReplacementFromQueuedDraws) {
  struct Case {
    std::array<int, 4> draws;
    Deal want;
  };
  // Each draw is an index into the roles not yet dealt, which keep their order. For {1, 1, 1, 0}:
  // 1 of Master, Police, Robber, Thief is Police; 1 of Master, Robber, Thief is Robber; 1 of
  // Master, Thief is Thief; 0 takes the Master that is left.
  const Case cases[] = {
      {{0, 0, 0, 0}, MakeDeal("Master", "Police", "Robber", "Thief")},
      {{3, 2, 1, 0}, MakeDeal("Thief", "Robber", "Police", "Master")},
      {{1, 1, 1, 0}, MakeDeal("Police", "Robber", "Thief", "Master")},
      {{2, 0, 1, 0}, MakeDeal("Robber", "Master", "Thief", "Police")},
  };
  for (const auto& c : cases) {
    Random random(1);
    for (int d : c.draws) random.Queue(d);
    RuleState state;
    randomlyValueAssignedPart(state, random);
    EXPECT_EQ(state.randomindexgen, c.want);
    EXPECT_EQ(random.QueuedCount(), 0u) << "the deal makes exactly four draws";
  }

  std::set<Deal> seen;
  // The bounds shrink with the roles left: 4, then 3, then 2, and the last draw can only be 0.
  // That gives 4 * 3 * 2 = 24 sequences, as many as there are orders of four roles, so 24 distinct
  // deals mean that no order is unreachable and none comes up twice.
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 3; ++b)
      for (int c = 0; c < 2; ++c) {
        Random random(1);
        for (int d : {a, b, c, 0}) random.Queue(d);
        RuleState state;
        randomlyValueAssignedPart(state, random);
        EXPECT_TRUE(IsPermutationOfRoles(state.randomindexgen));
        seen.insert(state.randomindexgen);
      }
  EXPECT_EQ(seen.size(), 24u);
}

TEST(Rules, RandomDealUsesAFreshGeneratorNotTheEngineRange) {
  // Two generators with the same seed and nothing queued. The second is never dealt from and
  // serves as the reference: a single value taken from the first by the deal would shift its later
  // draws against it.
  Random dealt(42), untouched(42);
  RuleState state;
  randomlyValueAssignedPart(state, dealt);
  EXPECT_TRUE(IsPermutationOfRoles(state.randomindexgen));
  // The engine's own stream is where it was: the deal drew from its own generator.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dealt.Range(0, 1000000), untouched.Range(0, 1000000));
}

TEST(Rules, RevealsAndSuspectBoxes) {
  struct Case {
    Deal deal;
    int police, theif, robber;
    bool thiefInBox1;
  };
  // Box 1 goes to whichever of Thief and Robber has the lower seat. In the first row the Robber at
  // 1 comes before the Thief at 3, so the flag is false; in the second the Thief at 1 comes before
  // the Robber at 3, so it is true.
  const Case cases[] = {
      {MakeDeal("Police", "Robber", "Master", "Thief"), 0, 3, 1, false},
      {MakeDeal("Master", "Thief", "Police", "Robber"), 2, 1, 3, true},
      {MakeDeal("Thief", "Robber", "Master", "Police"), 3, 0, 1, true},
      // The Master revealed last must not overwrite anyone's position.
      {MakeDeal("Robber", "Police", "Thief", "Master"), 1, 2, 0, false},
  };
  for (const auto& c : cases) {
    RuleState state;
    // -7 is no seat, so a position that is never recorded shows up. A start value of 0 would hide
    // that in rows where 0 is the expected seat.
    state.police_indx = state.theif_indx = state.robber_indx = -7;
    state.randomindexgen = c.deal;
    for (int k = 0; k < 4; ++k) RecordReveal(state, k);
    EXPECT_EQ(state.police_indx, c.police) << c.deal[0];
    EXPECT_EQ(state.theif_indx, c.theif) << c.deal[0];
    EXPECT_EQ(state.robber_indx, c.robber) << c.deal[0];

    AssignSuspectBoxes(state);
    EXPECT_EQ(state.theif_is_in_first_indx, c.thiefInBox1 ? 1 : 0) << c.deal[0];
    EXPECT_EQ(state.robber_is_in_first_indx, c.thiefInBox1 ? 0 : 1) << c.deal[0];
  }
}

// Every target/outcome pair, judged and booked as a controller does it.
// Deal Police, Robber, Master, Thief: the Robber sits in box 1, the Thief in box 2.
TEST(Rules, JudgingAndPointsForEveryTargetAndOutcome) {
  struct Case {
    const char* name;
    bool targetThief;
    int box1, box2;
    Outcome outcome;
    // Expected theif_caught and robber_caught after ApplyJudgement. A miss sets both to 2, which
    // keeps it apart from a wrong guess, where both are 0.
    int tc, rc;
    std::array<int, 4> points;  // Police, Robber, Master, Thief
  };
  // A box value of 1 marks the chosen box, and 0 in both means no choice was made. With the Thief
  // in box 2, {0, 1} is right when the Thief is the target and wrong when the Robber is. A catch
  // gives Police 80 and the caught player 0, a wrong guess gives Police 0 while both suspects keep
  // their points, and a miss costs Police 50 and leaves both suspects with 0.
  const Case cases[] = {
      {"thief caught", true, 0, 1, Outcome::ThiefCaught, 1, 0, {80, 60, 100, 0}},
      {"thief wrong", true, 1, 0, Outcome::Wrong, 0, 0, {0, 60, 100, 40}},
      {"thief missed", true, 0, 0, Outcome::Missed, 2, 2, {-50, 0, 100, 0}},
      {"robber caught", false, 1, 0, Outcome::RobberCaught, 0, 1, {80, 0, 100, 40}},
      {"robber wrong", false, 0, 1, Outcome::Wrong, 0, 0, {0, 60, 100, 40}},
      {"robber missed", false, 0, 0, Outcome::Missed, 2, 2, {-50, 0, 100, 0}},
  };
  for (const auto& c : cases) {
    RuleState state;
    state.randomindexgen = SinglePlayerTutorialDeal();
    // Starting from 5 rather than 0 shows that BookPoints adds to the sheet instead of replacing
    // it: the first row ends at 85, 65, 105, 5.
    state.scoresheet = {5, 5, 5, 5};
    for (int k = 0; k < 4; ++k) RecordReveal(state, k);
    AssignSuspectBoxes(state);
    state.detect_culprit = c.targetThief;
    state.box1 = c.box1;
    state.box2 = c.box2;

    const Judgement j = Judge(state);
    EXPECT_EQ(j.outcome, c.outcome) << c.name;
    ApplyJudgement(state, j);
    EXPECT_EQ(state.theif_caught, c.tc) << c.name;
    EXPECT_EQ(state.robber_caught, c.rc) << c.name;
    EXPECT_EQ(state.detect_culprit, !c.targetThief) << c.name << ": the target flips whatever the outcome";

    // The points are read after ApplyJudgement has already flipped detect_culprit, so they must
    // come out right with the target of the next round in place.
    EXPECT_EQ(LevelPoints(state), c.points) << c.name;
    BookPoints(state);
    const std::array<int, 4> want = {5 + c.points[0], 5 + c.points[1], 5 + c.points[2], 5 + c.points[3]};
    EXPECT_EQ(state.scoresheet, want) << c.name;
  }
}

TEST(Rules, MediaPerOutcomeAndLanguage) {
  struct Case {
    Outcome outcome;
    bool bangla;
    Media want;
  };
  // Language changes the result and face names but not the sound, and both kinds of catch share
  // one set.
  const Case cases[] = {
      {Outcome::ThiefCaught, false, {"CorrectImg", "smile", "correctAnsS"}},
      {Outcome::RobberCaught, false, {"CorrectImg", "smile", "correctAnsS"}},
      {Outcome::Wrong, false, {"WrongImg", "sad", "wrongAnsS"}},
      {Outcome::Missed, false, {"MisseedImg", "missedPolice", "missedChance"}},
      {Outcome::ThiefCaught, true, {"CorrectImgBangla", "smileBangla", "correctAnsS"}},
      {Outcome::RobberCaught, true, {"CorrectImgBangla", "smileBangla", "correctAnsS"}},
      {Outcome::Wrong, true, {"WrongImgBangla", "sadBangla", "wrongAnsS"}},
      {Outcome::Missed, true, {"MisseedImgBangla", "missedPoliceBangla", "missedChance"}},
  };
  for (const auto& c : cases) {
    const Media m = MediaFor(c.outcome, c.bangla);
    EXPECT_EQ(m.result, c.want.result);
    EXPECT_EQ(m.face, c.want.face);
    EXPECT_EQ(m.sound, c.want.sound);
  }
}

TEST(Rules, SortByScoreIsStableAscendingThenReversed) {
  struct Case {
    std::array<int, 4> scores, serial, wantScores, wantSerial;
  };
  const Case cases[] = {
      // A, B, C, D at 100, 100, 60, 40 become B, A, C, D.
      {{100, 100, 60, 40}, {0, 1, 2, 3}, {100, 100, 60, 40}, {1, 0, 2, 3}},
      {{10, -50, 30, 30}, {2, 0, 3, 1}, {30, 30, 10, -50}, {1, 3, 2, 0}},
      {{0, 0, 0, 0}, {0, 1, 2, 3}, {0, 0, 0, 0}, {3, 2, 1, 0}},
      {{90, 50, 20, -10}, {3, 1, 0, 2}, {90, 50, 20, -10}, {3, 1, 0, 2}},
  };
  for (const auto& c : cases) {
    RuleState state;
    state.scoresheet = c.scores;
    state.serial = c.serial;
    // Serials travel with their scores. In the second case the ascending order is -50, 10, 30, 30
    // with serials 0, 2, 3, 1, and reversing it gives 1, 3, 2, 0. The reversal is why tied players
    // end up in the opposite of their starting order.
    sortSerialByScore(state);
    EXPECT_EQ(state.scoresheet, c.wantScores);
    EXPECT_EQ(state.serial, c.wantSerial);
  }
}

}  // namespace
}  // namespace qv::rules
