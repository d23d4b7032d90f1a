/*
 * Keeps the player's five progress values in step with the games service. Local reads them in one
 * fixed order, which GetSaveString writes and LoadSaveString expects back. OpenSave runs a chain
 * of callbacks: the saved game opens, then either the local record is committed or the cloud
 * record is read and merged. Leaderboards and achievements are worked out from the same stored
 * values at the moment of the call. The callbacks hold a pointer to the Progress object, so it
 * must outlive the requests it has sent.
 */
#include "services/games/progress.h"

#include <array>
#include <charconv>
#include <chrono>
#include <fmt/format.h>
#include <optional>
#include <vector>

#include "engine/engine.h"
#include "engine/log.h"
#include "services/games/games_ids.h"
#include "services/games/games_module.h"
#include "settings/keys.h"
#include "settings/wallet.h"

namespace qv::games {
namespace {

// Ticks at 1970-01-01 00:00:00.
constexpr std::uint64_t kUnixEpochTicks = 621355968000000000ULL;

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
};

// Splits 100 ns ticks into calendar fields; no time zone is applied. For example,
// 621355968000000000 ticks give 0 seconds and 1970-01-01 00:00:00, and 864000000000 ticks more
// give 86400 seconds, the next day.
Civil CivilOf(std::uint64_t ticks) {
  using namespace std::chrono;
  // Both sides become signed before the subtraction, because a date before 1970 gives a negative
  // number that would wrap around in unsigned arithmetic.
  const auto secs = static_cast<std::int64_t>(ticks / 10000000ULL) - static_cast<std::int64_t>(kUnixEpochTicks / 10000000ULL);
  const sys_seconds t{seconds{secs}};
  // floor rounds towards the past, so the time of day is never negative: -1 second is the day
  // before at 23:59:59.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(hms.hours().count()), static_cast<unsigned>(hms.minutes().count()),
          static_cast<unsigned>(hms.seconds().count())};
}

// The whole text must be one number that fits an int. "-5" passes; "", "12a", "+5", " 5" and an
// overflowing value give nullopt.
std::optional<int> ParseInt(std::string_view s) {
  int v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Values {
  std::array<int, 5> v{};
};

}  // namespace

std::string SaveDescription(std::uint64_t ticks) {
  Civil c = CivilOf(ticks);
  return fmt::format("Saved at: {:02}/{:02}/{:04} {:02}:{:02}:{:02}", c.day, c.month, c.year, c.hour, c.minute, c.second);
}

std::string ShotStamp(std::uint64_t ticks) {
  Civil c = CivilOf(ticks);
  return fmt::format("{:02}-{:02}-{:04}-{:02}-{:02}-{:02}", c.day, c.month, c.year, c.hour, c.minute, c.second);
}

Progress& ProgressOf(Engine& e) {
  if (auto* p = e.Service<Progress>()) return *p;
  return e.AddService<Progress>(e);
}

// Asked of the engine on each call and null when there is no games client, so callers test it
// first.
GamesClient* Progress::Client() const { return GamesOf(engine_); }

namespace {
// The order here is the order of the fields in the cloud record; changing it would misread records
// already saved. A value not yet stored counts as 0.
std::array<int, 5> Local(Engine& e) {
  auto& s = e.Store();
  return {s.GetInt(keys::qor_score, 0), Wallet::Of(e).Balance(), s.GetInt(keys::qor_online1, 0),
          s.GetInt(keys::qor_online2, 0), s.GetInt(keys::qor_online3, 0)};
}
}  // namespace

std::string Progress::GetSaveString() const {
  auto v = Local(engine_);
  return fmt::format("{}|{}|{}|{}|{}", v[0], v[1], v[2], v[3], v[4]);
}

// All or nothing: with 100|30|3|0|7 here, a record of 120|50|3|0|7 is taken, but 120|20|3|0|7
// changes nothing because its second field is lower. Equal values pass, and fields after the fifth
// are ignored.
bool Progress::LoadSaveString(std::string_view save) {
  std::vector<std::string_view> fields;
  // Runs once even for an empty record, which gives one empty field and so fails the count of
  // five. A bar at the end adds an empty last field.
  for (std::size_t start = 0;;) {
    auto bar = save.find('|', start);
    fields.push_back(save.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  const auto local = Local(engine_);
  std::array<int, 5> cloud{};
  bool take = fields.size() >= 5;
  for (std::size_t i = 0; take && i < 5; ++i) {
    auto v = ParseInt(fields[i]);
    // Stops at the first field that is not a number or lower than the local value.
    if (!v || *v < local[i]) take = false;
    else cloud[i] = *v;
  }
  // Reached with take still true only after all five fields have passed, so no value is written
  // from a record that fails halfway.
  if (take) {
    auto& s = engine_.Store();
    s.SetInt(keys::qor_score, cloud[0]);
    // The wallet gets the difference, not the total: a balance of 30 against 50 in the record
    // credits 20. The loop above has ruled out a lower cloud value.
    Wallet::Of(engine_).Credit(cloud[1] - local[1]);
    s.SetInt(keys::qor_online1, cloud[2]);
    s.SetInt(keys::qor_online2, cloud[3]);
    s.SetInt(keys::qor_online3, cloud[4]);
  }
  log::Info("Saved");
  return take;
}

// The saved game is named after the player id, so there is one for each player. While signed out
// the call returns before it touches isSaving.
void Progress::OpenSave(bool saving) {
  log::Info("OpenSave");
  auto* c = Client();
  if (!c || !c->Authenticated()) return;
  isSaving = saving;
  const std::string name = c->PlayerId();
  // The flag is read when the saved game has opened: of two opens close together, the later
  // call's flag decides both.
  c->OpenSave(name, [this, c, name](bool ok, const SaveMetadata&) {
    log::Info("SavedGameOpen");
    if (!ok) return;
    if (isSaving) {
      // The record is built when the saved game has opened, so it holds the values of that moment
      // and not those at the call of OpenSave.
      c->CommitSave(name, SaveDescription(engine_.WallTicks()), GetSaveString(), [](bool done, const SaveMetadata&) {
        log::Info("Saved game written: {}", done ? "Success" : "Failed");
      });
    } else {
      c->ReadSave(name, [this](bool done, const std::string& data) {
        if (done) LoadSaveString(data);
      });
    }
  });
}

// The score steps add up: a score of 1200 returns the ids for 100, 500 and 1000 together. Each
// medal needs its own online counter to reach 100.
std::vector<std::string_view> Progress::EarnedAchievements() const {
  auto& s = engine_.Store();
  const int score = s.GetInt(keys::qor_score, 0);
  const struct {
    std::string_view id;
    bool holds;
  } rows[] = {
      {GPGSIds::achievement_high_score_100, score >= 100},
      {GPGSIds::achievement_new_high_score_500, score >= 500},
      {GPGSIds::achievement_new_high_score_1000, score >= 1000},
      {GPGSIds::achievement_new_high_score_5000, score >= 5000},
      {GPGSIds::achievement_new_high_score_10000, score >= 10000},
      {GPGSIds::achievement_new_high_score_50000, score >= 50000},
      {GPGSIds::achievement_new_high_score_100000, score >= 100000},
      {GPGSIds::achievement_time_medal, s.GetInt(keys::qor_online1, 0) >= 100},
      {GPGSIds::achievement_score_medal, s.GetInt(keys::qor_online2, 0) >= 100},
      {GPGSIds::achievement_level_medal, s.GetInt(keys::qor_online3, 0) >= 100},
  };
  std::vector<std::string_view> out;
  for (auto& r : rows)
    if (r.holds) out.push_back(r.id);
  return out;
}

// Nothing here remembers earlier reports, so every call sends one request for each achievement
// that holds, including those already reported.
void Progress::CheckAchievements() {
  auto* c = Client();
  if (!c) return;
  for (auto id : EarnedAchievements()) c->ReportProgress(id, 100, [](bool) {});
}

void Progress::Submit(std::string_view board, std::int64_t value, bool logResult) {
  auto* c = Client();
  if (!c) return;
  c->SubmitScore(board, value, [logResult](bool ok) {
    if (logResult) log::Info("{}{}", ok ? "Success: " : "Failed: ", ok ? "true" : "false");
  });
}

void Progress::AddScoreToLeaderBoard() { Submit(GPGSIds::leaderboard_best_scores, engine_.Store().GetInt(keys::qor_score, 0)); }
void Progress::AddTimeCountToLeaderBoard() {
  Submit(GPGSIds::leaderboard_time_mode_best_player, engine_.Store().GetInt(keys::qor_online1, 0));
}
void Progress::AddScoreCountToLeaderBoard() {
  Submit(GPGSIds::leaderboard_score_mode_best_player, engine_.Store().GetInt(keys::qor_online2, 0));
}
void Progress::AddLevelCountToLeaderBoard() {
  Submit(GPGSIds::leaderboard_level_mode_best_player, engine_.Store().GetInt(keys::qor_online3, 0));
}
// Sends a fixed score of 10 instead of the stored one, and is the only submission here that logs
// its result.
void Progress::ReportScoreToLeaderBoard() { Submit(GPGSIds::leaderboard_best_scores, 10, true); }

}  // namespace qv::games
