/*
 * Carries one level from the deal to the new turn order, working on a RuleState that the caller
 * owns. The deal writes roles by turn position, reveals turn those into positions of the Police
 * and the culprits, and the box assignment compares the two culprit positions. Judging combines
 * the boxes with the guess, and its stored codes drive the points. The order matters: points read
 * the target as already flipped, so booking follows ApplyJudgement. The re-sort moves seats and
 * scores but not roles, so it must come after booking.
 */
#include "match/rules.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/log.h"
#include "engine/random.h"

namespace qv::rules {

int RoleIndex(std::string_view role) {
  for (size_t i = 0; i < playerTypes.size(); ++i)
    if (playerTypes[i] == role) return static_cast<int>(i);
  return -1;
}

int FaceIndex(std::string_view role) {
  const int i = RoleIndex(role);
  // The faces run opposite to playerTypes, so Police, index 1, gives 3 - 1 = 2. The test keeps an
  // unknown name from becoming face 4.
  return i < 0 ? -1 : 3 - i;
}

const GoalRange* GoalBounds(int goalMode) {
  // Static storage keeps the returned pointer valid after the call.
  static constexpr GoalRange kBounds[] = {{2, 60}, {200, 5000}, {2, 50}};
  return goalMode >= 1 && goalMode <= 3 ? &kBounds[goalMode - 1] : nullptr;
}

bool GoalInBounds(int goalMode, int value) {
  const GoalRange* r = GoalBounds(goalMode);
  // Both ends count: mode 1 accepts 2 and 60 but refuses 61.
  return r && value >= r->lo && value <= r->hi;
}

Deal SinglePlayerTutorialDeal() {
  return {std::string(kPolice), std::string(kRobber), std::string(kMaster), std::string(kThief)};
}

Deal PassAndPlayTutorialDeal() {
  return {std::string(kMaster), std::string(kThief), std::string(kPolice), std::string(kRobber)};
}

void randomlyValueAssignedPart(RuleState& state, Random& random) {
  std::vector<std::string_view> left(playerTypes.begin(), playerTypes.end());
  Generator gen = random.NewGenerator();
  for (size_t k = 0; k < state.randomindexgen.size(); ++k) {
    const int n = static_cast<int>(left.size());
    const int pick = gen.Next(0, n);
    if (pick < 0 || pick >= n) {
      // The level goes on with what the deal holds so far.
      log::Error("Deal failed at turn position {}: index {} outside 0..{}", k, pick, n - 1);
      return;
    }
    state.randomindexgen[k] = std::string(left[static_cast<size_t>(pick)]);
    // Removing the drawn role makes each one appear once. Draws 1, 1, 0, 0 deal Police, Robber,
    // Master, Thief.
    left.erase(left.begin() + pick);
  }
}

void RecordReveal(RuleState& state, int turnPosition) {
  if (turnPosition < 0 || turnPosition >= static_cast<int>(state.randomindexgen.size())) {
    log::Error("Reveal of turn position {} ignored: no such position", turnPosition);
    return;
  }
  const std::string& role = state.randomindexgen[static_cast<size_t>(turnPosition)];
  if (role == kPolice)
    state.police_indx = turnPosition;
  else if (role == kRobber)
    state.robber_indx = turnPosition;
  else if (role == kThief)
    state.theif_indx = turnPosition;
}

// Both culprits must have been revealed in this level, since an unrevealed one still has its
// earlier position. With the Thief at 3 and the Robber at 1, the Robber gets box 1.
void AssignSuspectBoxes(RuleState& state) {
  const bool thiefFirst = state.theif_indx < state.robber_indx;
  state.theif_is_in_first_indx = thiefFirst ? 1 : 0;
  state.robber_is_in_first_indx = thiefFirst ? 0 : 1;
}

Judgement Judge(bool detect_culprit, int theif_is_in_first_indx, int robber_is_in_first_indx, int box1, int box2) {
  const bool targetInFirst = detect_culprit ? theif_is_in_first_indx == 1 : robber_is_in_first_indx == 1;
  // If the Thief is sought and sits in box 2, guess (0, 1) catches and (1, 0) is wrong.
  const bool choseTarget = targetInFirst ? box1 == 1 : box2 == 1;
  const bool choseOther = targetInFirst ? box2 == 1 : box1 == 1;

  Judgement j;
  j.detect_culprit = !detect_culprit;
  if (choseTarget) {
    j.outcome = detect_culprit ? Outcome::ThiefCaught : Outcome::RobberCaught;
    j.theif_caught = detect_culprit ? 1 : 0;
    j.robber_caught = detect_culprit ? 0 : 1;
  } else if (choseOther) {
    j.outcome = Outcome::Wrong;
    j.theif_caught = 0;
    j.robber_caught = 0;
  } else {
    // Code 2 marks a level without a guess, which scoring must tell apart from a wrong guess, code
    // 0.
    j.outcome = Outcome::Missed;
    j.theif_caught = 2;
    j.robber_caught = 2;
  }
  return j;
}

Judgement Judge(const RuleState& state) {
  return Judge(state.detect_culprit, state.theif_is_in_first_indx, state.robber_is_in_first_indx, state.box1,
               state.box2);
}

// The target is stored, not toggled, so applying the same judgement twice changes nothing more.
void ApplyJudgement(RuleState& state, const Judgement& judgement) {
  state.theif_caught = judgement.theif_caught;
  state.robber_caught = judgement.robber_caught;
  state.detect_culprit = judgement.detect_culprit;
}

Media MediaFor(Outcome outcome, bool bangla) {
  Media m;
  switch (outcome) {
    case Outcome::ThiefCaught:
    case Outcome::RobberCaught:
      m = {"CorrectImg", "smile", "correctAnsS"};
      break;
    case Outcome::Wrong:
      m = {"WrongImg", "sad", "wrongAnsS"};
      break;
    case Outcome::Missed:
      m = {"MisseedImg", "missedPolice", "missedChance"};
      break;
  }
  if (bangla) {
    m.result += "Bangla";
    m.face += "Bangla";
  }
  return m;
}

// Codes (1, 0) with the Thief sought give Police 80, Robber 60, Thief 0. A wrong guess, (0, 0),
// gives 0, 60 and 40. A missed one, (2, 2), costs the Police 50 and pays neither culprit.
int PointsFor(std::string_view role, bool targetWasThief, int theif_caught, int robber_caught) {
  if (role == kMaster) return 100;
  if (role == kPolice) {
    switch (targetWasThief ? theif_caught : robber_caught) {
      case 1: return 80;
      case 2: return -50;
      default: return 0;
    }
  }
  if (role == kRobber) return (theif_caught == 0 || theif_caught == 1) && robber_caught == 0 ? 60 : 0;
  if (role == kThief) return theif_caught == 0 && (robber_caught == 0 || robber_caught == 1) ? 40 : 0;
  return 0;
}

std::array<int, 4> LevelPoints(const RuleState& state) {
  const bool targetWasThief = !state.detect_culprit;
  std::array<int, 4> points{};
  for (size_t k = 0; k < points.size(); ++k)
    points[k] = PointsFor(state.randomindexgen[k], targetWasThief, state.theif_caught, state.robber_caught);
  return points;
}

// Each call adds again, so call it once per level. A total can fall below zero.
void BookPoints(RuleState& state) {
  const auto points = LevelPoints(state);
  for (size_t k = 0; k < points.size(); ++k) state.scoresheet[k] += points[k];
}

// Scores 100, 0, 60, 60 for seats 0, 1, 2, 3 end as 100, 60, 60, 0 for seats 0, 3, 2, 1.
void SortSerialByScore(std::array<int, 4>& scoresheet, std::array<int, 4>& serial) {
  for (size_t i = 1; i < scoresheet.size(); ++i) {
    const int score = scoresheet[i];
    const int seat = serial[i];
    size_t j = i;
    // Strictly greater keeps equal scores in their order: the sort stays stable.
    while (j > 0 && scoresheet[j - 1] > score) {
      scoresheet[j] = scoresheet[j - 1];
      serial[j] = serial[j - 1];
      --j;
    }
    scoresheet[j] = score;
    serial[j] = seat;
  }
  std::reverse(scoresheet.begin(), scoresheet.end());
  std::reverse(serial.begin(), serial.end());
}

}  // namespace qv::rules
