#pragma once
// Storage of the games service: players and their credential hashes, sessions, saved games,
// leaderboards and achievements. One schema, two back ends: a SQLite file (embedded, the
// default) and PostgreSQL (several servers sharing one database, through a few connections of
// this server's own). Calls may come from any thread. Every statement has a time limit, so a
// stalled database fails a call rather than holding it. No call throws; failures return
// false/empty after a log line.
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::games {

struct SavedGame {
  std::string data, description;
  std::int64_t updatedMs = 0;
};

struct BoardRow {
  std::int64_t rank = 0;  // 1 = best; equal scores share the better rank
  std::string player, name;
  std::int64_t score = 0;
};

struct AchievementRow {
  std::string id;
  int progress = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  // Brings the schema up to date; false when the database cannot be used.
  virtual bool Migrate() = 0;
  virtual int SchemaVersion() = 0;

  virtual bool CreatePlayer(const std::string& player, const std::string& name, const std::string& secretHash,
                            std::int64_t nowMs) = 0;
  // The stored credential hash, nullopt when the player is unknown; OK false when the database
  // could not say, which must never read as "unknown".
  virtual std::optional<std::string> SecretHash(const std::string& player, bool& ok) = 0;
  virtual std::optional<std::string> PlayerName(const std::string& player) = 0;
  virtual bool SetPlayerName(const std::string& player, const std::string& name) = 0;

  virtual bool PutSession(const std::string& tokenHash, const std::string& player, std::int64_t expiresMs) = 0;
  // The player of an unexpired session; OK false when the database could not say.
  virtual std::optional<std::string> SessionPlayer(const std::string& tokenHash, std::int64_t nowMs, bool& ok) = 0;
  virtual bool DropSession(const std::string& tokenHash) = 0;

  // nullopt with ok = true: no such save yet.
  virtual std::optional<SavedGame> ReadSave(const std::string& player, const std::string& name, bool& ok) = 0;
  virtual bool WriteSave(const std::string& player, const std::string& name, const SavedGame& save) = 0;

  // Keeps the better of the stored and the new score; the best after it in BEST.
  virtual bool SubmitScore(const std::string& board, const std::string& player, std::int64_t score,
                           std::int64_t nowMs, std::int64_t& best) = 0;
  virtual std::vector<BoardRow> Top(const std::string& board, int limit, bool& ok) = 0;
  virtual std::optional<BoardRow> RankOf(const std::string& board, const std::string& player, bool& ok) = 0;

  // Keeps the higher progress.
  virtual bool ReportAchievement(const std::string& player, const std::string& id, int progress, std::int64_t nowMs) = 0;
  virtual std::vector<AchievementRow> Achievements(const std::string& player, bool& ok) = 0;

  // One statement for the services that share this database (the social service). SQL marks
  // its parameters with ?; PARAMS are bound as text, never spliced in. Result cells come back
  // as text (NULL as empty). ROWS may be null. False after a log line when it fails.
  using Rows = std::vector<std::vector<std::string>>;
  virtual bool Query(const std::string& sql, const std::vector<std::string>& params, Rows* rows) = 0;
  // Runs BODY in one transaction; its QUERY works as Query() above. Committed only when BODY
  // returns true and every statement worked; false otherwise, with nothing kept.
  using QueryFn = std::function<bool(const std::string& sql, const std::vector<std::string>& params, Rows* rows)>;
  virtual bool Transaction(const std::function<bool(const QueryFn& query)>& body) = 0;

  // Makes statements waiting for the database give up soon, and later calls fail at once
  // (shutting down). Safe from any thread.
  virtual void Interrupt() = 0;
};

struct StoreOptions {
  int statementTimeoutMs = 2000;  // a statement (waits for locks included) gives up after this
  int connections = 8;            // PostgreSQL connections at most
};

// PATH is a file name; it and its folder are made when missing.
// The file and its journals are the owner's only: they hold e-mail addresses.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path, const StoreOptions& options = {});
// URL is a libpq connection string (postgresql://...); null after a log line when it fails.
std::unique_ptr<Store> OpenPostgresStore(const std::string& url, const StoreOptions& options = {});
// A postgresql:// or postgres:// URL opens PostgreSQL, anything else a SQLite file.
std::unique_ptr<Store> OpenStore(const std::string& where, const StoreOptions& options = {});

// The versioned schema steps, the same on both back ends (plain SQL both dialects accept).
const std::vector<std::string>& SchemaSteps();

}  // namespace qv::games
