#include "engine/settings_store.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <unistd.h>

#include "engine/log.h"

namespace qv {

int MemorySettingsStore::GetInt(std::string_view key, int def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  if (auto* i = std::get_if<int32_t>(&it->second)) return *i;
  return def;
}

std::string MemorySettingsStore::GetString(std::string_view key, std::string_view def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::string(def);
  if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::string(def);
}

void MemorySettingsStore::SetInt(std::string_view key, int value) { values_.insert_or_assign(std::string(key), value); }

void MemorySettingsStore::SetString(std::string_view key, std::string_view value) {
  values_.insert_or_assign(std::string(key), std::string(value));
}

bool MemorySettingsStore::HasKey(std::string_view key) const { return values_.find(key) != values_.end(); }

std::optional<SettingsStore::Value> MemorySettingsStore::Get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

struct SqliteSettingsStore::Db {
  sqlite3* db = nullptr;
  sqlite3_stmt* putInt = nullptr;
  sqlite3_stmt* putText = nullptr;
  ~Db() {
    sqlite3_finalize(putInt);
    sqlite3_finalize(putText);
    if (db) sqlite3_close(db);
  }
};

namespace {
using Failure = SqliteSettingsStore::Failure;

Failure FailureOf(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT: return Failure::Damaged;
    default: return Failure::Refused;
  }
}

// A file: URI for PATH, for the open flags only a URI can carry.
std::string FileUri(const std::string& path, const char* query) {
  std::string uri = "file:";
  for (unsigned char c : std::filesystem::absolute(path).string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
      uri += static_cast<char>(c);
    else
      uri += fmt::format("%{:02X}", c);
  }
  return uri + "?" + query;
}

// One open connection and what went wrong on it.
struct Conn {
  sqlite3* db = nullptr;
  std::string path;
  std::string error;
  Failure why = Failure::None;

  bool Fail(int rc, const std::string& what) {
    error = fmt::format("settings store {}: {}", path, what);
    why = FailureOf(rc);
    return false;
  }
  bool Fail(const std::string& what) { return Fail(db ? sqlite3_extended_errcode(db) : SQLITE_CANTOPEN, what); }
  bool Exec(const char* sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return true;
    std::string what = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return Fail(rc, what);
  }
  // A file whose pages do not hold together counts as damaged, though it opened.
  bool Intact() {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &q, nullptr) != SQLITE_OK) return Fail(sqlite3_errmsg(db));
    int rc = sqlite3_step(q);
    std::string verdict = rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(q, 0)) : "";
    sqlite3_finalize(q);
    if (rc != SQLITE_ROW) return Fail(rc, sqlite3_errmsg(db));
    if (verdict != "ok") return Fail(SQLITE_CORRUPT, "damaged (" + verdict + ")");
    return true;
  }
  bool HasTable(bool& has) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'settings'", -1, &q,
                           nullptr) != SQLITE_OK)
      return Fail(sqlite3_errmsg(db));
    int rc = sqlite3_step(q);
    sqlite3_finalize(q);
    has = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE || Fail(rc, sqlite3_errmsg(db));
  }
  bool Load(std::map<std::string, SettingsStore::Value, std::less<>>& out) {
    sqlite3_stmt* q = nullptr;
    // A table of that name without these columns is not our store.
    if (sqlite3_prepare_v2(db, "SELECT key, ival, sval FROM settings", -1, &q, nullptr) != SQLITE_OK) {
      int rc = sqlite3_errcode(db);
      return Fail(rc == SQLITE_ERROR ? SQLITE_NOTADB : rc, std::string("not a settings store: ") + sqlite3_errmsg(db));
    }
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
      auto* k = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
      if (!k) continue;
      if (sqlite3_column_type(q, 2) != SQLITE_NULL) {
        auto* s = reinterpret_cast<const char*>(sqlite3_column_text(q, 2));
        out.insert_or_assign(k, std::string(s, sqlite3_column_bytes(q, 2)));
      } else {
        out.insert_or_assign(k, static_cast<int32_t>(sqlite3_column_int64(q, 1)));
      }
    }
    sqlite3_finalize(q);
    // A read that stops half-way must not pass for the whole store.
    if (rc != SQLITE_DONE) return Fail(rc, sqlite3_errmsg(db));
    return true;
  }
};

// Opens PATH read-only and reads every value. A WAL store whose folder cannot be written
// has no shared-memory file to open; it is then read as an unchanging file.
bool ReadOnlyLoad(Conn& c, std::map<std::string, SettingsStore::Value, std::less<>>& out) {
  for (bool immutable : {false, true}) {
    c.error.clear();
    c.why = Failure::None;
    const std::string name = immutable ? FileUri(c.path, "immutable=1") : c.path;
    int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (immutable ? SQLITE_OPEN_URI : 0);
    int rc = sqlite3_open_v2(name.c_str(), &c.db, flags, nullptr);
    bool has = false;
    bool ok = rc == SQLITE_OK ? c.Intact() && c.HasTable(has) && (!has || c.Load(out))
                              : c.Fail(rc, sqlite3_errmsg(c.db));
    sqlite3_close(c.db);
    c.db = nullptr;
    if (ok) return true;
    if (c.why == Failure::Damaged) return false;
    out.clear();
  }
  return false;
}
}  // namespace

std::unique_ptr<SqliteSettingsStore> SqliteSettingsStore::Open(const std::string& path, std::string& error,
                                                               Access access, Failure* why,
                                                               const StoreOpenOptions& opts) {
  auto fail = [&](std::string what, Failure f) -> std::unique_ptr<SqliteSettingsStore> {
    error = std::move(what);
    if (why) *why = f;
    return nullptr;
  };
  std::unique_ptr<SqliteSettingsStore> store(new SqliteSettingsStore());
  Conn c;
  c.path = path;
  if (access == Access::ReadOnly) {
    if (!ReadOnlyLoad(c, store->values_)) return fail(c.error, c.why);
    if (why) *why = Failure::None;
    return store;
  }

  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) return fail("cannot create the data folder " + parent.string() + ": " + ec.message(), Failure::Refused);

  store->db_ = std::make_unique<Db>();
  auto& d = *store->db_;
  int flags = opts.writeProtected ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &d.db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  c.db = d.db;
  if (rc != SQLITE_OK) {
    c.Fail(rc, std::string("cannot open: ") + (d.db ? sqlite3_errmsg(d.db) : "out of memory"));
    return fail(c.error, c.why);
  }
  sqlite3_busy_timeout(d.db, 2000);
  // SQLite opens a file it may not write read-only, without a word; every save would fail.
  if (sqlite3_db_readonly(d.db, "main") == 1)
    return fail("settings store " + path + ": the file cannot be written", Failure::Refused);
  // A file that is not a store fails here (SQLITE_NOTADB), one that cannot be written too.
  if (!c.Exec("PRAGMA journal_mode=WAL") || !c.Intact() || !c.Exec("PRAGMA synchronous=NORMAL") ||
      !c.Exec("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, ival INTEGER, sval TEXT) WITHOUT ROWID") ||
      !c.Load(store->values_))
    return fail(c.error, c.why);

  if (sqlite3_prepare_v3(d.db, "INSERT OR REPLACE INTO settings (key, ival, sval) VALUES (?1, ?2, NULL)", -1,
                         SQLITE_PREPARE_PERSISTENT, &d.putInt, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(d.db, "INSERT OR REPLACE INTO settings (key, ival, sval) VALUES (?1, NULL, ?2)", -1,
                         SQLITE_PREPARE_PERSISTENT, &d.putText, nullptr) != SQLITE_OK) {
    c.Fail(sqlite3_errmsg(d.db));
    return fail(c.error, c.why);
  }
  if (why) *why = Failure::None;
  return store;
}

SqliteSettingsStore::~SqliteSettingsStore() = default;

void SqliteSettingsStore::SetInt(std::string_view key, int value) {
  MemorySettingsStore::SetInt(key, value);
  Persist(key, value);
}

void SqliteSettingsStore::SetString(std::string_view key, std::string_view value) {
  MemorySettingsStore::SetString(key, value);
  Persist(key, std::string(value));
}

void SqliteSettingsStore::Persist(std::string_view key, const Value& v) {
  if (!db_) return;  // read-only: the player was told that nothing is saved
  sqlite3_stmt* st = std::holds_alternative<int32_t>(v) ? db_->putInt : db_->putText;
  sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  if (auto* i = std::get_if<int32_t>(&v))
    sqlite3_bind_int64(st, 2, *i);
  else {
    auto& s = std::get<std::string>(v);
    sqlite3_bind_text(st, 2, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  // The value is already visible in memory; a failed write is reported, not hidden.
  if (sqlite3_step(st) != SQLITE_DONE)
    log::Error("could not save setting {}: {}", std::string(key), sqlite3_errmsg(db_->db));
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
}

namespace {
// settings.db.damaged-YYYYMMDD-HHMMSS beside PATH, with its journal files, so nothing of
// the player's is destroyed; false (and ERROR) when it cannot be moved.
bool MoveAside(const std::string& path, std::string& aside, std::string& error) {
  namespace fs = std::filesystem;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  aside = path + ".damaged-" + stamp;
  std::error_code ec;
  for (int n = 2; fs::exists(aside, ec); ++n) aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
  fs::rename(path, aside, ec);
  if (ec) {
    error = "cannot move it aside: " + ec.message();
    return false;
  }
  for (const char* journal : {"-wal", "-shm"})
    if (fs::exists(path + journal, ec)) fs::rename(path + journal, aside + journal, ec);
  return true;
}
}  // namespace

namespace {
// What SQLite would take without a word but no store of ours ever is: a folder in the
// store's place (every run would play from memory), or an empty file (a store is never
// empty once made, so one is a lost store, and the player is to be told). An empty file
// with a write-ahead log beside it is a store whose first write is still in the log.
std::string NotAStore(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return {};
  if (fs::is_directory(st)) return fmt::format("settings store {}: is a folder, not a store", path);
  if (fs::is_regular_file(st) && fs::file_size(path, ec) == 0 && !ec) {
    std::error_code walEc;
    const auto wal = fs::file_size(path + "-wal", walEc);
    if (walEc || wal == 0) return fmt::format("settings store {}: is an empty file, not a store", path);
  }
  return {};
}
}  // namespace

std::unique_ptr<SettingsStore> OpenSettingsStore(const std::string& dataDir, std::string& warning,
                                                 const StoreOpenOptions& opts) {
  using S = SqliteSettingsStore;
  const auto path = (std::filesystem::path(dataDir) / "settings.db").string();
  std::string error = NotAStore(path);
  auto why = S::Failure::Damaged;
  if (error.empty()) {
    why = S::Failure::None;
    if (auto store = S::Open(path, error, S::Access::ReadWrite, &why, opts)) return store;
  }

  if (why == S::Failure::Refused) {
    // Nothing can be written here; the player still plays with what was saved.
    if (::access(dataDir.c_str(), W_OK) != 0) error += " (the data folder " + dataDir + " is read-only)";
    std::string readError;
    if (auto store = S::Open(path, readError, S::Access::ReadOnly, &why)) {
      warning = error + "; playing with the saved settings read-only, nothing is saved this run";
      store->SetNotice(kNoticeStoreNotSaved);
      return store;
    }
    if (why == S::Failure::Damaged) error = readError;
  }

  if (why == S::Failure::Damaged) {
    std::string aside, moveError;
    if (MoveAside(path, aside, moveError)) {
      std::string freshError;
      if (auto store = S::Open(path, freshError, S::Access::ReadWrite, nullptr, opts)) {
        warning = error + "; moved it to " + aside + " and started a fresh store";
        store->SetNotice(kNoticeStoreRenewed);
        return store;
      }
      error += "; moved it to " + aside + ", but " + freshError;
    } else {
      error += "; " + moveError;
    }
  }
  warning = error + "; settings are kept for this run only";
  auto store = std::make_unique<MemorySettingsStore>();
  store->SetNotice(kNoticeStoreNotSaved);
  return store;
}

std::string DefaultDataDir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return (std::filesystem::path(x) / "qorvane").string();
  if (const char* h = std::getenv("HOME"); h && *h) return (std::filesystem::path(h) / ".local/share/qorvane").string();
  return "qorvane-data";
}

}  // namespace qv
