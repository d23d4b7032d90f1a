#pragma once
// The games service's leaderboard and achievement ids, as the game and qorvane-server both
// know them. They are build configuration: the server refuses any other id.
#include <array>
#include <string_view>

namespace qv::games {

struct GPGSIds {
  static constexpr std::string_view leaderboard_best_scores = "lb_best_scores";
  static constexpr std::string_view leaderboard_time_mode_best_player = "lb_time_mode";
  static constexpr std::string_view leaderboard_score_mode_best_player = "lb_score_mode";
  static constexpr std::string_view leaderboard_level_mode_best_player = "lb_level_mode";

  static constexpr std::string_view achievement_high_score_100 = "ach_score_100";
  static constexpr std::string_view achievement_new_high_score_500 = "ach_score_500";
  static constexpr std::string_view achievement_new_high_score_1000 = "ach_score_1000";
  static constexpr std::string_view achievement_new_high_score_5000 = "ach_score_5000";
  static constexpr std::string_view achievement_new_high_score_10000 = "ach_score_10000";
  static constexpr std::string_view achievement_new_high_score_50000 = "ach_score_50000";
  static constexpr std::string_view achievement_new_high_score_100000 = "ach_score_100000";
  static constexpr std::string_view achievement_time_medal = "ach_time_medal";
  static constexpr std::string_view achievement_score_medal = "ach_score_medal";
  static constexpr std::string_view achievement_level_medal = "ach_level_medal";
};

inline constexpr std::array<std::string_view, 4> kLeaderboards = {
    GPGSIds::leaderboard_best_scores, GPGSIds::leaderboard_time_mode_best_player,
    GPGSIds::leaderboard_score_mode_best_player, GPGSIds::leaderboard_level_mode_best_player};

inline constexpr std::array<std::string_view, 10> kAchievements = {
    GPGSIds::achievement_high_score_100,       GPGSIds::achievement_new_high_score_500,
    GPGSIds::achievement_new_high_score_1000,  GPGSIds::achievement_new_high_score_5000,
    GPGSIds::achievement_new_high_score_10000, GPGSIds::achievement_new_high_score_50000,
    GPGSIds::achievement_new_high_score_100000, GPGSIds::achievement_time_medal,
    GPGSIds::achievement_score_medal,          GPGSIds::achievement_level_medal};

// Wire limits of the games requests (see docs/protocol.md, "The games service").
inline constexpr std::size_t kMaxRequestBytes = 4096;
inline constexpr std::size_t kMaxSaveBytes = 1024;
inline constexpr std::size_t kMaxDescriptionBytes = 128;
inline constexpr std::size_t kMaxDisplayNameBytes = 64;
inline constexpr int kMaxTopRows = 100;

// Error codes of a refused games request.
enum GamesCode : int {
  kGamesOk = 0,
  kGamesMalformed = 1,
  kGamesBadValue = 2,
  kGamesTooLarge = 7,
  kGamesNotSignedIn = 30,  // no token, an unknown one, or an expired one
  kGamesForbidden = 31,    // the token's player is not the owner
  kGamesBadCredential = 32,
  kGamesUnavailable = 33,  // storage failed
};

}  // namespace qv::games
