#pragma once
// The rules every match plays by: roles, the deal, reveals, suspect boxes, judging,
// points and the re-sort of the turn order. The single-player, pass-and-play and
// online match controllers each hold a RuleState and call these; nothing here
// touches widgets, sounds or the settings store.
#include <array>
#include <string>
#include <string_view>

namespace qv {
class Random;
}

namespace qv::rules {

// The fixed role order of every controller's playerTypes, also the draw list of the deal.
inline constexpr std::array<std::string_view, 4> playerTypes = {"Master", "Police", "Robber", "Thief"};

inline constexpr std::string_view kMaster = playerTypes[0];
inline constexpr std::string_view kPolice = playerTypes[1];
inline constexpr std::string_view kRobber = playerTypes[2];
inline constexpr std::string_view kThief = playerTypes[3];

// Index of a role name in playerTypes, or -1 for a name that is no role.
int RoleIndex(std::string_view role);
// The card face that shows the role (Thief 0, Robber 1, Police 2, Master 3), or -1.
int FaceIndex(std::string_view role);

// What the goal screen accepts for each goal mode (1 minutes, 2 target score, 3 levels).
struct GoalRange {
  int lo, hi;
};
// The range of GOALMODE, or nullptr for a mode that is none of the three.
const GoalRange* GoalBounds(int goalMode);
// True when MODE is a goal mode and VALUE lies within its range.
bool GoalInBounds(int goalMode, int value);

// Role names by turn position.
using Deal = std::array<std::string, 4>;

// First level of the guided single-player match: the first picker is the Police.
Deal SinglePlayerTutorialDeal();
// First level of the guided pass-and-play match: the third picker is the Police.
Deal PassAndPlayTutorialDeal();

// Per-match rule state; a controller holds one as a member.
struct RuleState {
  std::array<int, 4> serial{0, 0, 0, 0};      // seat of turn position k
  std::array<int, 4> scoresheet{0, 0, 0, 0};  // score of turn position k (moves with serial)
  Deal randomindexgen{};                      // role of turn position k
  int police_indx = 0;
  int theif_indx = 0;
  int robber_indx = 0;
  bool detect_culprit = true;  // true: the Police looks for the Thief this level
  int theif_is_in_first_indx = 0;
  int robber_is_in_first_indx = 0;
  int box1 = 0;  // the guess: (1,0) box 1, (0,1) box 2, (0,0) none
  int box2 = 0;
  int theif_caught = 0;
  int robber_caught = 0;
};

// The random deal: draws without replacement from playerTypes with a fresh generator
// of `random`, one draw per turn position (four draws, the last from a list of one).
void randomlyValueAssignedPart(RuleState& state, Random& random);

// Records the turn position of a revealed Police, Robber or Thief; a Master records nothing.
void RecordReveal(RuleState& state, int turnPosition);

// Puts the culprit with the lower turn position in box 1.
void AssignSuspectBoxes(RuleState& state);

enum class Outcome { ThiefCaught, RobberCaught, Wrong, Missed };

struct Judgement {
  Outcome outcome = Outcome::Missed;
  int theif_caught = 2;
  int robber_caught = 2;
  bool detect_culprit = true;  // the next level's target: always the opposite of this one's
};

Judgement Judge(bool detect_culprit, int theif_is_in_first_indx, int robber_is_in_first_indx, int box1, int box2);
Judgement Judge(const RuleState& state);
// Stores the outcome codes and the flipped target (what AssignValueAfterCheck stores).
void ApplyJudgement(RuleState& state, const Judgement& judgement);

// Picture and sound names of an outcome. `bangla` picks the Bangla pictures.
struct Media {
  std::string result;  // result text image
  std::string face;    // face sprite
  std::string sound;
};
Media MediaFor(Outcome outcome, bool bangla);

// Points of one role for a level whose target was the Thief (true) or the Robber.
int PointsFor(std::string_view role, bool targetWasThief, int theif_caught, int robber_caught);

// Points of each turn position for the level just judged. Judging has already flipped
// detect_culprit, so the level's target is its opposite.
std::array<int, 4> LevelPoints(const RuleState& state);
// Adds LevelPoints to scoresheet.
void BookPoints(RuleState& state);

// Stable ascending insertion sort of scores with serial carried along, then both reversed:
// highest score first, ties in the reverse of their previous order.
void SortSerialByScore(std::array<int, 4>& scoresheet, std::array<int, 4>& serial);
inline void sortSerialByScore(RuleState& state) { SortSerialByScore(state.scoresheet, state.serial); }

}  // namespace qv::rules
