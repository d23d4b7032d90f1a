#include "engine/settings_store.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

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

std::unique_ptr<SqliteSettingsStore> SqliteSettingsStore::Open(const std::string& path, std::string& error) {
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) {
    error = "cannot create the data folder " + parent.string() + ": " + ec.message();
    return nullptr;
  }

  std::unique_ptr<SqliteSettingsStore> store(new SqliteSettingsStore());
  store->db_ = std::make_unique<Db>();
  auto& d = *store->db_;
  if (sqlite3_open_v2(path.c_str(), &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    error = "cannot open the settings store " + path + ": " + (d.db ? sqlite3_errmsg(d.db) : "out of memory");
    return nullptr;
  }
  sqlite3_busy_timeout(d.db, 2000);
  auto exec = [&](const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(d.db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      error = "settings store " + path + ": " + (msg ? msg : "unknown error");
      sqlite3_free(msg);
      return false;
    }
    return true;
  };
  // A file that is not a store fails here (SQLITE_NOTADB) and is left as it is.
  if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") ||
      !exec("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, ival INTEGER, sval TEXT) WITHOUT ROWID"))
    return nullptr;

  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(d.db, "SELECT key, ival, sval FROM settings", -1, &q, nullptr) != SQLITE_OK) {
    error = std::string("settings store: ") + sqlite3_errmsg(d.db);
    return nullptr;
  }
  while (sqlite3_step(q) == SQLITE_ROW) {
    auto* k = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    if (!k) continue;
    if (sqlite3_column_type(q, 2) != SQLITE_NULL) {
      auto* s = reinterpret_cast<const char*>(sqlite3_column_text(q, 2));
      store->values_.insert_or_assign(k, std::string(s, sqlite3_column_bytes(q, 2)));
    } else {
      store->values_.insert_or_assign(k, static_cast<int32_t>(sqlite3_column_int64(q, 1)));
    }
  }
  sqlite3_finalize(q);

  if (sqlite3_prepare_v3(d.db, "INSERT OR REPLACE INTO settings (key, ival, sval) VALUES (?1, ?2, NULL)", -1,
                         SQLITE_PREPARE_PERSISTENT, &d.putInt, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(d.db, "INSERT OR REPLACE INTO settings (key, ival, sval) VALUES (?1, NULL, ?2)", -1,
                         SQLITE_PREPARE_PERSISTENT, &d.putText, nullptr) != SQLITE_OK) {
    error = std::string("settings store: ") + sqlite3_errmsg(d.db);
    return nullptr;
  }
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

std::unique_ptr<SettingsStore> OpenSettingsStore(const std::string& dataDir, std::string& warning) {
  std::string error;
  auto path = (std::filesystem::path(dataDir) / "settings.db").string();
  if (auto store = SqliteSettingsStore::Open(path, error)) return store;
  warning = error + "; settings are kept for this run only";
  return std::make_unique<MemorySettingsStore>();
}

std::string DefaultDataDir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return (std::filesystem::path(x) / "qorvane").string();
  if (const char* h = std::getenv("HOME"); h && *h) return (std::filesystem::path(h) / ".local/share/qorvane").string();
  return "qorvane-data";
}

}  // namespace qv
