#pragma once
// The player's progress in the games service, kept beside the engine so that it outlives the
// menu: the cloud record of the five progress values and its merge rule, the four
// leaderboard submissions and the achievement checks. The menu's player area and the online
// result screen both call it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
class Engine;
}

namespace qv::games {

class GamesClient;

// "Saved at: " and the local date and time of the wall-clock TICKS (100 ns since year 1),
// as "24/12/2026 16:05:09".
std::string SaveDescription(std::uint64_t ticks);
// "dd-MM-yyyy-HH-mm-ss" of TICKS.
std::string ShotStamp(std::uint64_t ticks);

class Progress {
 public:
  explicit Progress(Engine& e) : engine_(e) {}

  // "qor_score|qor_coins|qor_online1|qor_online2|qor_online3".
  std::string GetSaveString() const;
  // Writes all five cloud values when each is at least the local one; otherwise nothing. An
  // empty record, fewer than five fields or a field that is not a decimal integer changes
  // nothing. True when the values were written.
  bool LoadSaveString(std::string_view save);

  // Opens the player's saved game to read (and merge) or to write the local record. Nothing
  // happens while signed out.
  void OpenSave(bool saving);
  bool isSaving = false;

  // Reports progress 100 for every achievement whose condition holds.
  void CheckAchievements();
  // Achievement ids whose conditions hold now, in the checking order.
  std::vector<std::string_view> EarnedAchievements() const;

  void AddScoreToLeaderBoard();
  void AddTimeCountToLeaderBoard();
  void AddScoreCountToLeaderBoard();
  void AddLevelCountToLeaderBoard();
  void ReportScoreToLeaderBoard();

 private:
  void Submit(std::string_view board, std::int64_t value, bool logResult = false);
  GamesClient* Client() const;
  Engine& engine_;
};

// The engine's progress keeper, made on first use.
Progress& ProgressOf(Engine& e);

}  // namespace qv::games
