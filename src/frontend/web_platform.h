#pragma once
// What a web page gives the game in place of a desktop: the data folder on the browser's
// IndexedDB (saved back after each burst of writes and when the page is hidden), links in a new
// tab, and a probe that the page's tests read the screen through.
#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/settings_store.h"
#include "frontend/window.h"

namespace qv::frontend::web {

// Where the page keeps its data (mounted on IndexedDB by the page before main runs).
inline constexpr const char* kDataDir = "/data";

// Forwards to the real store and marks the data folder as changed on every write.
class SyncingStore final : public SettingsStore {
 public:
  explicit SyncingStore(std::unique_ptr<SettingsStore> inner);
  int GetInt(std::string_view key, int def) const override { return inner_->GetInt(key, def); }
  std::string GetString(std::string_view key, std::string_view def) const override { return inner_->GetString(key, def); }
  void SetInt(std::string_view key, int value) override;
  void SetString(std::string_view key, std::string_view value) override;
  bool HasKey(std::string_view key) const override { return inner_->HasKey(key); }
  std::optional<Value> Get(std::string_view key) const override { return inner_->Get(key); }

 private:
  std::unique_ptr<SettingsStore> inner_;
};

// Something in the data folder changed; SaveIfChanged() writes it back to IndexedDB.
void MarkChanged();
// Once a frame: a burst of writes is saved at the end of the frame it happened in (a save still
// running is followed by one more), and every few seconds whatever else changed there.
void SaveIfChanged(double now);

class PageHooks final : public PlatformHooks {
 public:
  explicit PageHooks(GameWindow& window) : window_(window) {}
  // In a new tab, and only web addresses.
  void OpenURL(const std::string& url) override;
  bool SaveScreenshot(const std::string& path) override;

 private:
  GameWindow& window_;
};

// The engine the probe reads; null when none runs.
void SetProbedEngine(Engine* e);
// Tells the page that the first picture is on the screen (its load time is measured to there).
void FirstFrameDrawn();
// A query string parameter of the page's address ("" when absent).
std::string PageParam(const std::string& name);

}  // namespace qv::frontend::web
