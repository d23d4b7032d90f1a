/*
 * Stores the games data in PostgreSQL through libpqxx, over a small pool of connections. A storage
 * call passes a lambda to Do or Run, which borrows a connection, opens a transaction object on it,
 * runs the lambda and gives the connection back; exceptions become a false result and a log line.
 * Calls share the pool's idle list, busy set and open count under one mutex, which is not held
 * while a statement runs. Interrupt ends this for good: later borrowers get nothing and running
 * statements are cancelled. The schema is migrated before a store is handed out, since the
 * statements rely on its tables.
 */
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <pqxx/pqxx>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "engine/log.h"
#include "server/games/store.h"

namespace qv::games {
namespace {

// Every statement the service runs, prepared once per connection under its name.
const std::pair<const char*, const char*> kStatements[] = {
    {"create_player", "INSERT INTO players (id, name, secret_hash, created_ms) VALUES ($1, $2, $3, $4)"},
    {"secret_hash", "SELECT secret_hash FROM players WHERE id = $1"},
    {"player_name", "SELECT name FROM players WHERE id = $1"},
    {"set_name", "UPDATE players SET name = $2 WHERE id = $1"},
    {"put_session", "INSERT INTO sessions (token_hash, player_id, expires_ms) VALUES ($1, $2, $3)"},
    {"session_player", "SELECT player_id FROM sessions WHERE token_hash = $1 AND expires_ms > $2"},
    {"drop_session", "DELETE FROM sessions WHERE token_hash = $1"},
    {"read_save", "SELECT data, description, updated_ms FROM saves WHERE player_id = $1 AND name = $2"},
    {"write_save",
     "INSERT INTO saves (player_id, name, data, description, updated_ms) VALUES ($1, $2, $3, $4, $5)"
     " ON CONFLICT (player_id, name) DO UPDATE SET data = excluded.data, description = excluded.description,"
     " updated_ms = excluded.updated_ms"},
    {"submit_score",
     "INSERT INTO scores (board, player_id, score, updated_ms) VALUES ($1, $2, $3, $4)"
     " ON CONFLICT (board, player_id) DO UPDATE SET score = excluded.score, updated_ms = excluded.updated_ms"
     " WHERE excluded.score > scores.score RETURNING score"},
    {"score_of", "SELECT score FROM scores WHERE board = $1 AND player_id = $2"},
    {"top",
     "SELECT s.player_id, p.name, s.score,"
     " (SELECT COUNT(*) FROM scores b WHERE b.board = s.board AND b.score > s.score) + 1"
     " FROM scores s JOIN players p ON p.id = s.player_id WHERE s.board = $1"
     " ORDER BY s.score DESC, s.updated_ms, s.player_id LIMIT $2"},
    {"rank_of",
     "SELECT s.player_id, p.name, s.score,"
     " (SELECT COUNT(*) FROM scores b WHERE b.board = s.board AND b.score > s.score) + 1"
     " FROM scores s JOIN players p ON p.id = s.player_id WHERE s.board = $1 AND s.player_id = $2"},
    {"report_achievement",
     "INSERT INTO achievements (player_id, id, progress, updated_ms) VALUES ($1, $2, $3, $4)"
     " ON CONFLICT (player_id, id) DO UPDATE SET progress = excluded.progress, updated_ms = excluded.updated_ms"
     " WHERE excluded.progress > achievements.progress"},
    {"achievements", "SELECT id, progress FROM achievements WHERE player_id = $1 ORDER BY id"},
};

// A few connections of this server's own, each used by one call at a time and reopened after
// it breaks. Each session has a statement time limit. pqxx reports failures by throwing;
// Run() keeps every throw inside this file.
class PgStore final : public Store {
 public:
  // Both numbers are raised to at least 1. PostgreSQL reads a statement_timeout of 0 as no limit,
  // and a cap of 0 would leave Take waiting for a connection that could never be opened.
  PgStore(std::string url, const StoreOptions& o)
      : url_(std::move(url)), timeoutMs_(std::max(1, o.statementTimeoutMs)), max_(std::max(1, o.connections)) {}

  // Runs without the pool's mutex, as connecting can take long. The limit set here also covers
  // migrations, because they use the same connections.
  std::unique_ptr<pqxx::connection> Connect() {
    try {
      auto c = std::make_unique<pqxx::connection>(url_);
      // Kept by pqxx across a reconnection, unlike a plain SET.
      c->set_variable("statement_timeout", std::to_string(timeoutMs_));
      for (auto& [name, sql] : kStatements) c->prepare(name, sql);
      return c;
    } catch (const std::exception& e) {
      log::Error("Cannot reach the games database: {}", e.what());
      return nullptr;
    }
  }

  // A connection to use alone: an idle one, a new one while under the cap, or the next one
  // given back. Null when stopping or when none can be opened.
  std::unique_ptr<pqxx::connection> Take() {
    std::unique_lock lock(mu_);
    // Three things end the wait: the store is stopping, a connection lies idle, or there is room
    // to open one. Stopping is tested first below, so an idle connection is not handed out after
    // Interrupt.
    cv_.wait(lock, [this] { return stopped_ || !idle_.empty() || open_ < max_; });
    if (stopped_) return nullptr;
    std::unique_ptr<pqxx::connection> c;
    if (!idle_.empty()) {
      c = std::move(idle_.back());
      idle_.pop_back();
    } else {
      // The slot is counted before the mutex is released, so threads connecting at the same time
      // cannot pass the cap together. With a cap of 4 and 3 open, the first thread makes it 4 and
      // the next one waits.
      ++open_;
      lock.unlock();
      c = Connect();
      lock.lock();
      if (!c) {
        // The reserved slot goes back and one waiter is woken to try it; without this, each failed
        // connect would shrink the pool for good.
        --open_;
        cv_.notify_one();
        return nullptr;
      }
    }
    busy_.insert(c.get());
    return c;
  }

  // BROKEN: closed instead of kept.
  void Give(std::unique_ptr<pqxx::connection> c, bool broken) {
    std::lock_guard lock(mu_);
    // Leaves the busy set before it can be destroyed, under the mutex Interrupt holds while it
    // walks that set, so Interrupt never meets a dangling pointer.
    busy_.erase(c.get());
    if (broken || stopped_) {
      --open_;
      c.reset();
    } else {
      idle_.push_back(std::move(c));
    }
    // One call frees one connection or one slot, so waking one waiter is enough.
    cv_.notify_one();
  }

  // Runs the body on a borrowed connection and returns its result, or false on failure. Only a
  // broken connection leads to a second attempt, on another connection, so a body may run twice
  // from its start and must allow for that. Tx defaults to nontransaction, where each statement
  // takes effect by itself; with pqxx::work nothing is kept unless the body returns true and the
  // commit succeeds.
  template <class Tx = pqxx::nontransaction, class F>
  bool Run(F&& f) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Declared outside the try block so that the handlers can still give it back; by then
      // unwinding has already ended the transaction object.
      auto c = Take();
      if (!c) return false;
      try {
        bool keep = false;
        {
          Tx tx(*c);
          keep = f(tx);
          if constexpr (!std::is_same_v<Tx, pqxx::nontransaction>) {
            if (keep) tx.commit();
          }
        }  // the transaction is over before another call may take the connection
        Give(std::move(c), false);
        return keep;
      } catch (const pqxx::broken_connection& e) {
        log::Error("The games database connection broke: {}", e.what());
        Give(std::move(c), true);
      } catch (const std::exception& e) {
        log::Error("Games database: {}", e.what());
        // An SQL error such as a duplicate key or a statement timeout leaves the session usable,
        // so the connection returns to the pool. The same statement is not tried again.
        Give(std::move(c), false);
        return false;
      }
    }
    return false;
  }
  // For bodies that return nothing: success is not throwing.
  template <class F>
  bool Do(F&& f) {
    return Run([&](auto& tx) {
      f(tx);
      return true;
    });
  }

  void Interrupt() override {
    std::lock_guard lock(mu_);
    // Set before cancelling, so a call whose statement is cancelled finds the store stopped and
    // Give closes its connection instead of keeping it.
    stopped_ = true;
    for (auto* c : busy_) {
      // Caught per connection, so one that cannot be cancelled does not spare the rest.
      try {
        c->cancel_query();
      } catch (const std::exception&) {
      }
    }
    cv_.notify_all();
  }

  bool Migrate() override {
    auto conn = Take();
    if (!conn) return false;
    bool ok = MigrateOn(*conn);
    // MigrateOn swallows its exceptions, so the cause of a failure is unknown here; the connection
    // is closed in case it was the one that broke.
    Give(std::move(conn), !ok);
    return ok;
  }

  // All steps and version updates share one transaction. PostgreSQL rolls back table changes too,
  // so a failing step leaves the schema and its version as they were. With two steps, version 0
  // runs both, version 1 runs only steps[1], and version 2 runs none.
  bool MigrateOn(pqxx::connection& conn) {
    try {
      const auto& steps = SchemaSteps();
      pqxx::work tx(conn);
      // Several servers may start at once against one database: one migrates, the others wait.
      tx.exec("SELECT pg_advisory_xact_lock(7350)");
      // Comes after the advisory lock, which lasts until the transaction ends: a server that
      // waited then reads the version the first one committed.
      tx.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
      // Keeps the table at exactly one row, starting at 0, which the UPDATE below relies on.
      tx.exec("INSERT INTO schema_version (version) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM schema_version)");
      int v = tx.exec("SELECT version FROM schema_version")[0][0].as<int>();
      if (v > static_cast<int>(steps.size())) {
        log::Error("The games database has schema version {}, newer than this server's {}", v, steps.size());
        return false;
      }
      for (int i = v; i < static_cast<int>(steps.size()); ++i) {
        tx.exec(steps[i]);
        tx.exec("UPDATE schema_version SET version = " + std::to_string(i + 1));
        log::Info("Games database migrated to schema version {}", i + 1);
      }
      tx.commit();
      return true;
    } catch (const std::exception& e) {
      log::Error("Migrating the games database failed: {}", e.what());
      return false;
    }
  }

  int SchemaVersion() override {
    // Stays -1 when the version cannot be read.
    int v = -1;
    Do([&](pqxx::nontransaction& tx) { v = tx.exec("SELECT version FROM schema_version")[0][0].as<int>(); });
    return v;
  }

  bool CreatePlayer(const std::string& player, const std::string& name, const std::string& hash, std::int64_t now) override {
    return Do([&](auto& tx) { tx.exec_prepared("create_player", player, name, hash, now); });
  }
  // No value with ok true means there is no such player; ok false means the storage failed.
  std::optional<std::string> SecretHash(const std::string& player, bool& ok) override {
    return Text("secret_hash", player, ok);
  }
  // Drops the ok flag, so an unknown player and a storage failure look alike to the caller.
  std::optional<std::string> PlayerName(const std::string& player) override {
    bool ok = false;
    return Text("player_name", player, ok);
  }
  bool SetPlayerName(const std::string& player, const std::string& name) override {
    return Do([&](auto& tx) { tx.exec_prepared("set_name", player, name); });
  }

  bool PutSession(const std::string& tokenHash, const std::string& player, std::int64_t expires) override {
    return Do([&](auto& tx) { tx.exec_prepared("put_session", tokenHash, player, expires); });
  }
  // The expiry must be later than now: a session expiring at 1000 is no longer found when now is
  // 1000.
  std::optional<std::string> SessionPlayer(const std::string& tokenHash, std::int64_t now, bool& ok) override {
    std::optional<std::string> out;
    ok = Do([&](auto& tx) {
      auto r = tx.exec_prepared("session_player", tokenHash, now);
      if (!r.empty()) out = r[0][0].template as<std::string>();
    });
    return out;
  }
  bool DropSession(const std::string& tokenHash) override {
    return Do([&](auto& tx) { tx.exec_prepared("drop_session", tokenHash); });
  }

  std::optional<SavedGame> ReadSave(const std::string& player, const std::string& name, bool& ok) override {
    std::optional<SavedGame> out;
    ok = Do([&](auto& tx) {
      auto r = tx.exec_prepared("read_save", player, name);
      if (!r.empty())
        out = SavedGame{r[0][0].template as<std::string>(), r[0][1].template as<std::string>(),
                        r[0][2].template as<std::int64_t>()};
    });
    return out;
  }
  bool WriteSave(const std::string& player, const std::string& name, const SavedGame& g) override {
    return Do([&](auto& tx) { tx.exec_prepared("write_save", player, name, g.data, g.description, g.updatedMs); });
  }

  bool SubmitScore(const std::string& board, const std::string& player, std::int64_t score, std::int64_t now,
                   std::int64_t& best) override {
    return Do([&](auto& tx) {
      auto r = tx.exec_prepared("submit_score", board, player, score, now);
      // The upsert returns a row only when it inserted or raised the score. With 500 stored, 700
      // returns 700 at once, while 300 or another 500 returns nothing and the kept 500 is read
      // here. An equal score also keeps its old time, which decides the order of ties.
      if (r.empty()) r = tx.exec_prepared("score_of", board, player);
      best = r.at(0).at(0).template as<std::int64_t>();
    });
  }

  // Equal scores share a rank, since it is one more than the number of higher scores: 900, 700,
  // 700, 400 rank 1, 2, 2, 4. Among equals the earlier time comes first.
  std::vector<BoardRow> Top(const std::string& board, int limit, bool& ok) override {
    std::vector<BoardRow> rows;
    ok = Do([&](auto& tx) {
      for (const auto& row : tx.exec_prepared("top", board, limit)) rows.push_back(Board(row));
    });
    // A conversion that throws midway leaves some rows behind; a failed call must not return part
    // of a board.
    if (!ok) rows.clear();
    return rows;
  }
  std::optional<BoardRow> RankOf(const std::string& board, const std::string& player, bool& ok) override {
    std::optional<BoardRow> out;
    ok = Do([&](auto& tx) {
      auto r = tx.exec_prepared("rank_of", board, player);
      if (!r.empty()) out = Board(r[0]);
    });
    return out;
  }

  // Progress only rises. With 40 stored, a report of 30 changes nothing and still returns true.
  bool ReportAchievement(const std::string& player, const std::string& id, int progress, std::int64_t now) override {
    return Do([&](auto& tx) { tx.exec_prepared("report_achievement", player, id, progress, now); });
  }
  std::vector<AchievementRow> Achievements(const std::string& player, bool& ok) override {
    std::vector<AchievementRow> rows;
    ok = Do([&](auto& tx) {
      for (const auto& row : tx.exec_prepared("achievements", player))
        rows.push_back({row[0].template as<std::string>(), row[1].template as<int>()});
    });
    if (!ok) rows.clear();
    return rows;
  }

  bool Query(const std::string& sql, const std::vector<std::string>& params, Rows* rows) override {
    return Do([&](auto& tx) { QueryOn(tx, sql, params, rows); });
  }

  // The body returns false to roll back. It must use the given query function only while it runs,
  // as that refers to this transaction. Calling another store method inside the body takes a
  // second connection, which with a cap of 1 would wait for the one held here.
  bool Transaction(const std::function<bool(const QueryFn&)>& body) override {
    return Run<pqxx::work>([&](pqxx::work& tx) {
      QueryFn query = [&](const std::string& sql, const std::vector<std::string>& params, Rows* rows) {
        QueryOn(tx, sql, params, rows);  // a failure throws out of the body: nothing is kept
        return true;
      };
      return body(query);
    });
  }

 private:
  static void QueryOn(pqxx::transaction_base& tx, const std::string& sql, const std::vector<std::string>& params,
                      Rows* rows) {
    // ? becomes $1, $2, ...: our statements hold no ? of their own.
    std::string text;
    int n = 0;
    // PostgreSQL wants numbered placeholders: "a = ? AND b = ?" becomes "a = $1 AND b = $2". The
    // replacement does not look at quotes, so a ? inside a literal would be changed too.
    for (char c : sql) text += c == '?' ? "$" + std::to_string(++n) : std::string(1, c);
    auto r = tx.exec_params(text, pqxx::prepare::make_dynamic_params(params));
    if (!rows) return;
    for (const auto& row : r) {
      // Rows are appended to what the caller passed in. NULL becomes an empty string, so the two
      // cannot be told apart afterwards.
      auto& out = rows->emplace_back();
      for (const auto& f : row) out.push_back(f.is_null() ? std::string() : f.template as<std::string>());
    }
  }

  // The rank is the last column selected but the first member filled. The "top" and "rank_of"
  // statements must keep the same column order for this to hold.
  static BoardRow Board(const pqxx::row& row) {
    return {row[3].as<std::int64_t>(), row[0].as<std::string>(), row[1].as<std::string>(), row[2].as<std::int64_t>()};
  }
  // Runs a prepared statement with one argument and returns the first column of its first row.
  std::optional<std::string> Text(const char* stmt, const std::string& arg, bool& ok) {
    std::optional<std::string> out;
    ok = Do([&](auto& tx) {
      auto r = tx.exec_prepared(stmt, arg);
      if (!r.empty()) out = r[0][0].template as<std::string>();
    });
    return out;
  }

  const std::string url_;
  const int timeoutMs_, max_;
  // Guards idle_, busy_, open_ and stopped_; url_ and the limits are constant and read without it.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<pqxx::connection>> idle_;
  std::unordered_set<pqxx::connection*> busy_;
  // Counts idle and busy connections plus those still being opened, and stays within max_.
  int open_ = 0;
  bool stopped_ = false;
};

}  // namespace

// The constructor opens nothing; Migrate makes the first connection, which then stays idle for the
// first call. A failed migration gives null, so no caller works on an outdated schema.
std::unique_ptr<Store> OpenPostgresStore(const std::string& url, const StoreOptions& options) {
  auto store = std::make_unique<PgStore>(url, options);
  if (!store->Migrate()) return nullptr;
  return store;
}

}  // namespace qv::games
