#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "engine/log.h"
#include "server/games/store.h"

namespace qv::games {
namespace {

// One connection, one lock: SQLite serialises writers anyway, and the service's requests are
// single-row statements of a few microseconds each. A lock held elsewhere (another process on
// the file) is waited for at most the statement time limit.
class SqliteStore final : public Store {
 public:
  // Takes ownership of the open connection, which the destructor closes.
  SqliteStore(sqlite3* db, int timeoutMs) : db_(db), timeout_(std::chrono::milliseconds(timeoutMs)) {
    // A connection has one busy handler, so this replaces the timeout set in OpenSqliteStore.
    // SQLite keeps the raw pointer, so the store must stay at one address while the connection is
    // open.
    sqlite3_busy_handler(db_, &SqliteStore::Busy, this);
  }
  // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
  // statements.
  ~SqliteStore() override {
    for (auto& [sql, st] : cache_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }

  // Brings the schema forward one step at a time, each in its own transaction together with its
  // version number. A failed step leaves the earlier ones in place, and the next run goes on from
  // there.
  bool Migrate() override {
    std::lock_guard lock(mu_);
    if (!Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")) return false;
    int v = VersionLocked();
    if (v < 0) return false;
    // Version 0 can mean an empty table or a stored 0. The NOT EXISTS test adds the row just in
    // the first case; without a row, the UPDATE below would match nothing and the version would
    // never advance.
    if (v == 0 && !Exec("INSERT INTO schema_version (version) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM schema_version)"))
      return false;
    const auto& steps = SchemaSteps();
    if (v > static_cast<int>(steps.size())) {
      log::Error("The games database has schema version {}, newer than this server's {}", v, steps.size());
      return false;
    }
    // The version is the number of steps already applied, so it is also the index of the next one.
    // With version 1 and three steps, steps[1] and steps[2] run and store versions 2 and 3.
    for (int i = v; i < static_cast<int>(steps.size()); ++i) {
      if (!Exec("BEGIN IMMEDIATE")) return false;
      if (!Exec(steps[i]) || !Exec("UPDATE schema_version SET version = " + std::to_string(i + 1))) {
        Exec("ROLLBACK");
        return false;
      }
      if (!Exec("COMMIT")) return false;
      log::Info("Games database migrated to schema version {}", i + 1);
    }
    return true;
  }

  int SchemaVersion() override {
    std::lock_guard lock(mu_);
    return VersionLocked();
  }

  bool CreatePlayer(const std::string& player, const std::string& name, const std::string& hash, std::int64_t now) override {
    std::lock_guard lock(mu_);
    auto* st = Prepare("INSERT INTO players (id, name, secret_hash, created_ms) VALUES (?, ?, ?, ?)");
    return st && Bind(st, 1, player) && Bind(st, 2, name) && Bind(st, 3, hash) && Bind(st, 4, now) && Done(st);
  }

  std::optional<std::string> SecretHash(const std::string& player, bool& ok) override {
    return Text("SELECT secret_hash FROM players WHERE id = ?", player, ok);
  }
  // The inner flag is dropped here, so nullopt stands for both an unknown player and a failed
  // read.
  std::optional<std::string> PlayerName(const std::string& player) override {
    bool ok = false;
    return Text("SELECT name FROM players WHERE id = ?", player, ok);
  }
  bool SetPlayerName(const std::string& player, const std::string& name) override {
    std::lock_guard lock(mu_);
    auto* st = Prepare("UPDATE players SET name = ? WHERE id = ?");
    return st && Bind(st, 1, name) && Bind(st, 2, player) && Done(st);
  }

  bool PutSession(const std::string& tokenHash, const std::string& player, std::int64_t expires) override {
    std::lock_guard lock(mu_);
    auto* st = Prepare("INSERT INTO sessions (token_hash, player_id, expires_ms) VALUES (?, ?, ?)");
    return st && Bind(st, 1, tokenHash) && Bind(st, 2, player) && Bind(st, 3, expires) && Done(st);
  }
  std::optional<std::string> SessionPlayer(const std::string& tokenHash, std::int64_t now, bool& ok) override {
    std::lock_guard lock(mu_);
    ok = false;
    // The comparison is strict: a session whose expires_ms equals now has already ended.
    auto* st = Prepare("SELECT player_id FROM sessions WHERE token_hash = ? AND expires_ms > ?");
    if (!st || !Bind(st, 1, tokenHash) || !Bind(st, 2, now)) return std::nullopt;
    return One(st, ok);
  }
  bool DropSession(const std::string& tokenHash) override {
    std::lock_guard lock(mu_);
    auto* st = Prepare("DELETE FROM sessions WHERE token_hash = ?");
    return st && Bind(st, 1, tokenHash) && Done(st);
  }

  // OK starts false and turns true once the database has given an answer, so a caller can tell a
  // missing save from a failed read.
  std::optional<SavedGame> ReadSave(const std::string& player, const std::string& name, bool& ok) override {
    std::lock_guard lock(mu_);
    ok = false;
    auto* st = Prepare("SELECT data, description, updated_ms FROM saves WHERE player_id = ? AND name = ?");
    if (!st || !Bind(st, 1, player) || !Bind(st, 2, name)) return std::nullopt;
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) {
      ok = true;
      sqlite3_reset(st);
      return std::nullopt;
    }
    if (rc != SQLITE_ROW) return Failed(st), std::nullopt;
    // The columns are copied out before the reset, which ends the life of the row's values.
    SavedGame g{Col(st, 0), Col(st, 1), sqlite3_column_int64(st, 2)};
    sqlite3_reset(st);
    ok = true;
    return g;
  }
  bool WriteSave(const std::string& player, const std::string& name, const SavedGame& g) override {
    std::lock_guard lock(mu_);
    auto* st = Prepare(
        "INSERT INTO saves (player_id, name, data, description, updated_ms) VALUES (?, ?, ?, ?, ?)"
        " ON CONFLICT (player_id, name) DO UPDATE SET data = excluded.data, description = excluded.description,"
        " updated_ms = excluded.updated_ms");
    return st && Bind(st, 1, player) && Bind(st, 2, name) && Bind(st, 3, g.data) && Bind(st, 4, g.description) &&
           Bind(st, 5, g.updatedMs) && Done(st);
  }

  // Writes and reads back the best score under one lock, so no other call on this store can change
  // the score between the two statements.
  bool SubmitScore(const std::string& board, const std::string& player, std::int64_t score, std::int64_t now,
                   std::int64_t& best) override {
    std::lock_guard lock(mu_);
    // RETURNING yields a row just when the insert or update took place. With 50 stored, a score of
    // 70 returns 70; a score of 40 fails the WHERE, yields no row, and the SELECT below reads 50.
    // An equal score also counts as no change and keeps its old time.
    auto* st = Prepare(
        "INSERT INTO scores (board, player_id, score, updated_ms) VALUES (?, ?, ?, ?)"
        " ON CONFLICT (board, player_id) DO UPDATE SET score = excluded.score, updated_ms = excluded.updated_ms"
        " WHERE excluded.score > scores.score RETURNING score");
    if (!st || !Bind(st, 1, board) || !Bind(st, 2, player) || !Bind(st, 3, score) || !Bind(st, 4, now)) return false;
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      best = sqlite3_column_int64(st, 0);
      sqlite3_reset(st);
      return true;
    }
    if (rc != SQLITE_DONE) return Failed(st), false;
    sqlite3_reset(st);
    // Not better than the stored score: nothing changed.
    auto* q = Prepare("SELECT score FROM scores WHERE board = ? AND player_id = ?");
    if (!q || !Bind(q, 1, board) || !Bind(q, 2, player) || !Row(q)) return false;
    best = sqlite3_column_int64(q, 0);
    sqlite3_reset(q);
    return true;
  }

  std::vector<BoardRow> Top(const std::string& board, int limit, bool& ok) override {
    std::lock_guard lock(mu_);
    ok = false;
    std::vector<BoardRow> rows;
    // The rank is one more than the number of strictly higher scores on the board, so 90, 70, 70,
    // 50 rank 1, 2, 2, 4. Equal scores are listed with the earlier updated_ms first, then by
    // player id, which keeps the order stable between calls.
    auto* st = Prepare(
        "SELECT s.player_id, p.name, s.score,"
        " (SELECT COUNT(*) FROM scores b WHERE b.board = s.board AND b.score > s.score) + 1"
        " FROM scores s JOIN players p ON p.id = s.player_id WHERE s.board = ?"
        " ORDER BY s.score DESC, s.updated_ms, s.player_id LIMIT ?");
    if (!st || !Bind(st, 1, board) || !Bind(st, 2, static_cast<std::int64_t>(limit))) return rows;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
      rows.push_back({sqlite3_column_int64(st, 3), Col(st, 0), Col(st, 1), sqlite3_column_int64(st, 2)});
    // Rows read before the error are thrown away, so a caller never takes part of a board for the
    // whole.
    if (rc != SQLITE_DONE) return Failed(st), std::vector<BoardRow>{};
    sqlite3_reset(st);
    ok = true;
    return rows;
  }

  std::optional<BoardRow> RankOf(const std::string& board, const std::string& player, bool& ok) override {
    std::lock_guard lock(mu_);
    ok = false;
    // Counts the rank the same way as Top, so the two agree on ties. A player with no score on the
    // board gives nullopt with OK true.
    auto* st = Prepare(
        "SELECT s.player_id, p.name, s.score,"
        " (SELECT COUNT(*) FROM scores b WHERE b.board = s.board AND b.score > s.score) + 1"
        " FROM scores s JOIN players p ON p.id = s.player_id WHERE s.board = ? AND s.player_id = ?");
    if (!st || !Bind(st, 1, board) || !Bind(st, 2, player)) return std::nullopt;
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) {
      sqlite3_reset(st);
      ok = true;
      return std::nullopt;
    }
    if (rc != SQLITE_ROW) return Failed(st), std::nullopt;
    BoardRow r{sqlite3_column_int64(st, 3), Col(st, 0), Col(st, 1), sqlite3_column_int64(st, 2)};
    sqlite3_reset(st);
    ok = true;
    return r;
  }

  bool ReportAchievement(const std::string& player, const std::string& id, int progress, std::int64_t now) override {
    std::lock_guard lock(mu_);
    // A report that is not higher changes nothing and still succeeds: with 60 stored, 40 or 60
    // leaves both the progress and its time alone.
    auto* st = Prepare(
        "INSERT INTO achievements (player_id, id, progress, updated_ms) VALUES (?, ?, ?, ?)"
        " ON CONFLICT (player_id, id) DO UPDATE SET progress = excluded.progress, updated_ms = excluded.updated_ms"
        " WHERE excluded.progress > achievements.progress");
    return st && Bind(st, 1, player) && Bind(st, 2, id) && Bind(st, 3, static_cast<std::int64_t>(progress)) &&
           Bind(st, 4, now) && Done(st);
  }

  std::vector<AchievementRow> Achievements(const std::string& player, bool& ok) override {
    std::lock_guard lock(mu_);
    ok = false;
    std::vector<AchievementRow> rows;
    auto* st = Prepare("SELECT id, progress FROM achievements WHERE player_id = ? ORDER BY id");
    if (!st || !Bind(st, 1, player)) return rows;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) rows.push_back({Col(st, 0), sqlite3_column_int(st, 1)});
    if (rc != SQLITE_DONE) return Failed(st), std::vector<AchievementRow>{};
    sqlite3_reset(st);
    ok = true;
    return rows;
  }

  bool Query(const std::string& sql, const std::vector<std::string>& params, Rows* rows) override {
    std::lock_guard lock(mu_);
    return QueryLocked(sql, params, rows);
  }

  // The mutex is held for the whole of BODY, which keeps other threads' statements out of the
  // transaction. BODY must therefore use the QUERY it is given; calling the store's own methods
  // would lock the mutex a second time on the same thread.
  bool Transaction(const std::function<bool(const QueryFn&)>& body) override {
    std::lock_guard lock(mu_);
    // IMMEDIATE: the write lock is taken (or waited for) up front, not half-way through.
    if (!Exec("BEGIN IMMEDIATE")) return false;
    bool ok = true;
    QueryFn query = [&](const std::string& sql, const std::vector<std::string>& params, Rows* rows) {
      // The flag latches: after one failed statement the later ones return false without running,
      // and the commit is refused even if BODY ignores the failure and returns true.
      return ok = ok && QueryLocked(sql, params, rows);
    };
    bool keep = body(query) && ok;
    if (keep && Exec("COMMIT")) return true;
    // Reached after a refused or failed COMMIT too, since a commit that fails as busy leaves the
    // transaction open.
    Exec("ROLLBACK");
    return false;
  }

  void Interrupt() override {
    // Takes no lock, because the statement to be stopped holds it. The flag is set before the
    // interrupt, so a wait in Busy ends at its next check, and QueryLocked refuses new work from
    // then on.
    stopped_ = true;
    sqlite3_interrupt(db_);
  }

 private:
  // The caller holds the mutex. ROWS is appended to, not cleared first.
  bool QueryLocked(const std::string& sql, const std::vector<std::string>& params, Rows* rows) {
    if (stopped_) return false;
    auto* st = Prepare(Keep(sql));
    if (!st) return false;
    // SQLite numbers parameters from 1, so params[0] goes to the first question mark.
    for (std::size_t i = 0; i < params.size(); ++i)
      if (!Bind(st, static_cast<int>(i) + 1, params[i])) return Failed(st), false;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      // Without ROWS the statement is still stepped to its end, so that it completes its work.
      if (!rows) continue;
      auto& row = rows->emplace_back();
      for (int c = 0; c < sqlite3_column_count(st); ++c) row.push_back(Col(st, c));
    }
    if (rc != SQLITE_DONE) return Failed(st), false;
    sqlite3_reset(st);
    // A reset keeps the bindings. Clearing them frees SQLite's copies of the texts, which would
    // otherwise stay with the cached statement.
    sqlite3_clear_bindings(st);
    return true;
  }

  // Waits for a lock held elsewhere in short sleeps, up to the time limit of one statement.
  static int Busy(void* self, int count) {
    auto* s = static_cast<SqliteStore*>(self);
    auto now = std::chrono::steady_clock::now();
    // COUNT is the number of earlier calls for the same lock, so 0 marks a new wait and starts its
    // clock.
    if (count == 0) s->busySince_ = now;
    // Returning 0 makes the statement fail as busy; returning 1 makes SQLite try the lock again.
    // The first ten sleeps are 1 ms and later ones 5 ms, so a limit of 2000 ms allows at most 408
    // sleeps.
    if (s->stopped_ || now - s->busySince_ >= s->timeout_) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 5));
    return 1;
  }

  // The statement cache is keyed by the text's address: keep one copy of each text.
  const char* Keep(const std::string& sql) { return queries_.insert(sql).first->c_str(); }

  // For SQL without parameters or results. sqlite3_exec runs each statement in the text in turn,
  // so one schema step may hold several.
  bool Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return true;
    log::Error("Games database: {}", err ? err : "unknown error");
    sqlite3_free(err);
    return false;
  }
  // Gives 0 for an empty table and -1 when the version cannot be read, so Migrate does not mistake
  // a failure for a new database.
  int VersionLocked() {
    sqlite3_stmt* st = Prepare("SELECT version FROM schema_version");
    if (!st) return -1;
    int rc = sqlite3_step(st);
    int v = rc == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
    sqlite3_reset(st);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? v : -1;
  }
  // Looks up by address, not by content: the text must stay at its address as long as the store
  // lives. Literals do, and other texts come through Keep. The cache owns the statement, so
  // callers reset it but never finalize it. SQLite prepares it again by itself when the schema
  // changes.
  sqlite3_stmt* Prepare(const char* sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
      log::Error("Games database: {}", sqlite3_errmsg(db_));
      return nullptr;
    }
    cache_.emplace(sql, st);
    return st;
  }
  bool Bind(sqlite3_stmt* st, int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go before the statement runs.
    // Binding fails on a statement that was stepped and not reset, which is why the paths that
    // step one also reset it.
    return sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool Bind(sqlite3_stmt* st, int i, std::int64_t v) { return sqlite3_bind_int64(st, i, v) == SQLITE_OK; }
  static std::string Col(sqlite3_stmt* st, int i) {
    // The text is asked for before its length, so that the byte count is that of the text form.
    // NULL becomes an empty string.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : std::string();
  }
  // True means that the statement ran, not that it changed a row: an UPDATE or DELETE that matches
  // nothing succeeds too.
  bool Done(sqlite3_stmt* st) {
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return Failed(st), false;
    sqlite3_reset(st);
    return true;
  }
  // False covers both no row and an error, but just the error is logged.
  bool Row(sqlite3_stmt* st) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) return true;  // the caller resets after reading
    if (rc != SQLITE_DONE) Failed(st);
    sqlite3_reset(st);
    return false;
  }
  void Failed(sqlite3_stmt* st) {
    // The message describes the connection's latest call, so it is read before the reset.
    log::Error("Games database: {}", sqlite3_errmsg(db_));
    sqlite3_reset(st);
  }
  // The first column of the only row, nullopt with OK true when there is none.
  std::optional<std::string> One(sqlite3_stmt* st, bool& ok) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) {
      sqlite3_reset(st);
      ok = true;
      return std::nullopt;
    }
    if (rc != SQLITE_ROW) return Failed(st), std::nullopt;
    std::string v = Col(st, 0);
    sqlite3_reset(st);
    ok = true;
    return v;
  }
  // Takes the mutex itself, unlike One, so it must not be called with the mutex held.
  std::optional<std::string> Text(const char* sql, const std::string& arg, bool& ok) {
    std::lock_guard lock(mu_);
    ok = false;
    auto* st = Prepare(sql);
    if (!st || !Bind(st, 1, arg)) return std::nullopt;
    return One(st, ok);
  }

  sqlite3* db_;
  const std::chrono::steady_clock::duration timeout_;
  std::chrono::steady_clock::time_point busySince_;
  // Atomic because Interrupt sets it without the mutex. It is never cleared.
  std::atomic<bool> stopped_{false};
  // Guards the connection and both caches. The connection is opened with SQLITE_OPEN_NOMUTEX, so
  // SQLite does no locking of its own for it.
  std::mutex mu_;
  std::unordered_map<const char*, sqlite3_stmt*> cache_;
  // Owns the texts behind the cache's keys. Set nodes stay put when the table grows, so the
  // addresses remain valid.
  std::unordered_set<std::string> queries_;
};

}  // namespace

namespace {

// The search is held to position 0, which makes it a prefix test.
bool InMemory(const std::string& path) { return path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0; }

// The database and its journals hold e-mail addresses: the owner's only. SQLite gives its
// -wal, -shm and -journal files the mode of the database file, so the file is made (or
// tightened) first; journals left by an older run are tightened too.
bool MakeOwnerOnly(const std::string& path) {
  namespace fs = std::filesystem;
  // Errors in making the folder are not checked here; the open below fails if the folder is
  // missing. A folder that already exists keeps its mode.
  std::error_code ec;
  auto dir = fs::path(path).parent_path();
  if (!dir.empty() && !fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  // The mode given here applies just to a file that open creates, so fchmod follows for one that
  // was there before. O_NOFOLLOW makes the open fail when the last part of the path is a symbolic
  // link.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string journal = path + suffix;
    if (fs::exists(journal, ec)) ::chmod(journal.c_str(), S_IRUSR | S_IWUSR);
  }
  return ok;
}

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, const StoreOptions& options) {
  if (!InMemory(path) && !MakeOwnerOnly(path)) {
    log::Error("Cannot create the games database {} for its owner only", path);
    return nullptr;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    log::Error("Cannot open the games database {}: {}", path, db ? sqlite3_errmsg(db) : "out of memory");
    // A failed open can still leave a handle that must be closed; closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, options.statementTimeoutMs);  // until the store takes over waiting
  // WAL with NORMAL sync: a power cut loses at most the last commits, never the file.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
    if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
      log::Error("Cannot set up the games database {}: {}", path, sqlite3_errmsg(db));
      sqlite3_close(db);
      return nullptr;
    }
  }
  // From here the store owns the connection, so a failed migration closes it by destroying the
  // store.
  auto store = std::make_unique<SqliteStore>(db, options.statementTimeoutMs);
  if (!store->Migrate()) return nullptr;
  return store;
}

}  // namespace qv::games
