#pragma once
// The persistent key-value settings store: 32-bit ints and strings under text keys.
// Writes are visible to later reads at once.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qv {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual int GetInt(std::string_view key, int def = 0) const = 0;
  virtual std::string GetString(std::string_view key, std::string_view def = {}) const = 0;
  virtual void SetInt(std::string_view key, int value) = 0;
  virtual void SetString(std::string_view key, std::string_view value) = 0;
  virtual bool HasKey(std::string_view key) const = 0;

  using Value = std::variant<int32_t, std::string>;
  virtual std::optional<Value> Get(std::string_view key) const = 0;

  // What the player must be told once about this store (a localisation key), or empty: set
  // when it could not be opened as it was. The engine shows it on its first frame.
  const std::string& Notice() const { return notice_; }
  void SetNotice(std::string key) { notice_ = std::move(key); }

 private:
  std::string notice_;
};

// Localisation keys of those notices (KEY + "Title" and KEY + "Text" in the table).
inline constexpr const char* kNoticeStoreRenewed = "storeRenewed";  // a damaged file was set aside
inline constexpr const char* kNoticeStoreNotSaved = "storeNotSaved";  // nothing of this run is kept

// Kept in memory only: tests, and the fallback when the store file cannot be opened.
class MemorySettingsStore : public SettingsStore {
 public:
  int GetInt(std::string_view key, int def = 0) const override;
  std::string GetString(std::string_view key, std::string_view def = {}) const override;
  void SetInt(std::string_view key, int value) override;
  void SetString(std::string_view key, std::string_view value) override;
  bool HasKey(std::string_view key) const override;
  std::optional<Value> Get(std::string_view key) const override;

 protected:
  std::map<std::string, Value, std::less<>> values_;
};

struct StoreOpenOptions {
  // Open the file as SQLite opens one the system write-protects. Tests run as root, where
  // permissions stop no writes, and reach the read-only path through this.
  bool writeProtected = false;
};

// Backed by SQLite in the data folder; every write is committed before it returns,
// in WAL mode so a crash or power loss never leaves a half-written store.
class SqliteSettingsStore : public MemorySettingsStore {
 public:
  enum class Access { ReadWrite, ReadOnly };
  // Why an open failed: the file is damaged or not a store, or it could not be written
  // (or opened at all).
  enum class Failure { None, Damaged, Refused };

  // Opens (or, read-write, creates) the store. Returns null and fills `error` (and `why`)
  // when the file cannot be used; the file is left untouched. Read-only, the values are
  // read once and later writes are kept in memory only.
  static std::unique_ptr<SqliteSettingsStore> Open(const std::string& path, std::string& error,
                                                   Access access = Access::ReadWrite, Failure* why = nullptr,
                                                   const StoreOpenOptions& opts = {});
  ~SqliteSettingsStore() override;
  SqliteSettingsStore(const SqliteSettingsStore&) = delete;
  SqliteSettingsStore& operator=(const SqliteSettingsStore&) = delete;

  void SetInt(std::string_view key, int value) override;
  void SetString(std::string_view key, std::string_view value) override;
  bool ReadOnly() const { return !db_; }

 private:
  SqliteSettingsStore() = default;
  void Persist(std::string_view key, const Value& v);
  struct Db;
  std::unique_ptr<Db> db_;
};

// The game's store in DATA_DIR/settings.db; never null. A damaged file is renamed
// settings.db.damaged-YYYYMMDD-HHMMSS and a fresh store is started beside it. A file that
// cannot be written is played read-only; when nothing can be opened the game runs on a
// memory store. WARNING then says what happened and why, and the store carries a notice.
std::unique_ptr<SettingsStore> OpenSettingsStore(const std::string& dataDir, std::string& warning,
                                                 const StoreOpenOptions& opts = {});

// $XDG_DATA_HOME/qorvane, or ~/.local/share/qorvane.
std::string DefaultDataDir();

}  // namespace qv
