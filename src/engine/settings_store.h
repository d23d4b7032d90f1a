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
};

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

// Backed by SQLite in the data folder; every write is committed before it returns,
// in WAL mode so a crash or power loss never leaves a half-written store.
class SqliteSettingsStore : public MemorySettingsStore {
 public:
  // Opens (or creates) the store. Returns null and fills `error` when the file cannot be used;
  // an existing file that is not a store is left untouched.
  static std::unique_ptr<SqliteSettingsStore> Open(const std::string& path, std::string& error);
  ~SqliteSettingsStore() override;
  SqliteSettingsStore(const SqliteSettingsStore&) = delete;
  SqliteSettingsStore& operator=(const SqliteSettingsStore&) = delete;

  void SetInt(std::string_view key, int value) override;
  void SetString(std::string_view key, std::string_view value) override;

 private:
  SqliteSettingsStore() = default;
  void Persist(std::string_view key, const Value& v);
  struct Db;
  std::unique_ptr<Db> db_;
};

// The game's store in DATA_DIR/settings.db. When it cannot be opened the game still runs on
// a memory store; WARNING then says why (the file is left as it was).
std::unique_ptr<SettingsStore> OpenSettingsStore(const std::string& dataDir, std::string& warning);

// $XDG_DATA_HOME/qorvane, or ~/.local/share/qorvane.
std::string DefaultDataDir();

}  // namespace qv
