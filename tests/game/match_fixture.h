#pragma once
// Drives the real match scenes headless: injected frame time, seeded or queued draws,
// and the log lines, sounds and scene loads the screen produces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/layout.h"
#include "engine/log.h"
#include "game/offline_match.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include <nlohmann/json.hpp>

namespace qv::test {

inline EngineOptions MatchOptions(uint64_t seed) {
  EngineOptions o;
  if (const char* a = std::getenv("QV_ASSETS")) o.assetsDir = a;
  o.seed = seed;
  return o;
}

struct MatchFixture : ::testing::Test {
  Engine engine{MatchOptions(20240601)};
  std::vector<std::string> logs;
  std::vector<std::string> sounds;
  std::vector<std::string> loads;  // scenes the screen asked for, loaded or not

  void SetUp() override {
    LocalisationSystem::Reset();
    log::SetSink([this](bool, const std::string& line) {
      logs.push_back(line);
      const std::string tag = "cannot open scene \"";
      if (auto p = line.find(tag); p != std::string::npos) {
        auto start = p + tag.size();
        loads.push_back(line.substr(start, line.find('"', start) - start));
      }
    });
    engine.AddListener([this](const nlohmann::json& j) {
      if (j.value("event", "") == "sound") sounds.push_back(j.value("clip", ""));
      if (j.value("event", "") == "scene") loads.push_back(j.value("name", ""));
    });
    engine.Rand().OnMismatch([](const std::string& why) { ADD_FAILURE() << why; });
  }
  void TearDown() override { log::SetSink({}); }

  SettingsStore& store() { return engine.Store(); }
  std::string L(std::string_view key) { return LocalisationSystem::GetLocalisedValue(key); }

  void Goal(int mode, int value) {
    store().SetInt(keys::selected_mode2, mode);
    store().SetInt(keys::selected_value, value);
  }
  void Seats(std::array<int, 4> order) {
    for (size_t k = 0; k < 4; ++k) store().SetInt(keys::serial[k], order[k]);
  }

  template <class T = OfflineSingleGamePlay>
  T* Open(const char* scene = "OfflineSingleGamePlay") {
    EXPECT_TRUE(engine.LoadSceneNow(scene)) << engine.LastError();
    auto* m = engine.CurrentScene()->Find<T>();
    EXPECT_NE(m, nullptr);
    return m;
  }

  Widget* W(const std::string& name) {
    auto* w = engine.CurrentScene()->FindWidget(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  bool Visible(const std::string& name) { return W(name)->ActiveInHierarchy(); }

  // A tap as the window or the driver makes it: only on a visible, interactable button.
  void Tap(const std::string& name) {
    Widget* w = W(name);
    ASSERT_TRUE(w->ActiveInHierarchy()) << name << " is not visible at " << engine.Time();
    ASSERT_TRUE(w->Interactable()) << name << " is not interactable at " << engine.Time();
    engine.CurrentScene()->Click(*w);
  }

  // What a finger at the centre of NAME reaches: the top-most control there, or null.
  Widget* UnderFinger(const std::string& name) {
    const Rect r = W(name)->CanvasRect();
    return HitTest(engine.CurrentScene()->Root(), r.x + r.w / 2, r.y + r.h / 2);
  }
  // A tap at the centre of NAME, as the window delivers it: whatever lies on top takes it.
  bool TapAt(const std::string& name) {
    Widget* top = UnderFinger(name);
    if (!top || !top->Interactable()) return false;
    engine.CurrentScene()->Click(*top);
    return true;
  }

  // Runs SECONDS of game time in frames of DT, calling EACH after every frame.
  template <class F>
  void Run(double seconds, F&& each, double dt = 0.1) {
    const int n = static_cast<int>(seconds / dt + 0.5);
    for (int i = 0; i < n; ++i) {
      engine.Frame(dt);
      each();
    }
  }
  void Run(double seconds, double dt = 0.1) {
    Run(seconds, [] {}, dt);
  }
  // Runs until PRED holds, at most LIMIT seconds; false when it never did.
  template <class P>
  bool RunUntil(P&& pred, double limit, double dt = 0.1) {
    for (double t = 0; t < limit; t += dt) {
      if (pred()) return true;
      engine.Frame(dt);
    }
    return pred();
  }

  // Taps NAME the way an impatient player would: whenever it can be seen and tapped.
  void TapIfLive(const std::string& name) {
    Widget* w = W(name);
    if (w->ActiveInHierarchy() && w->Interactable()) engine.CurrentScene()->Click(*w);
  }
  // The deck, every card of the panel and suspect box 1, tapped at every frame.
  void TapEverything() {
    TapIfLive("centerClickButton");
    for (int i = 0; i < 4; ++i) TapIfLive("clickcard[" + std::to_string(i) + "]");
    TapIfLive("findCulpritButton[0]");
  }
  int TurnTimersShown() {
    int n = 0;
    for (int s = 0; s < 4; ++s) n += Visible("turnTimePlayer[" + std::to_string(s) + "]") ? 1 : 0;
    return n;
  }

  int Count(const std::vector<std::string>& v, std::string_view what) {
    return static_cast<int>(std::count(v.begin(), v.end(), std::string(what)));
  }
  int LogCount(std::string_view prefix) {
    return static_cast<int>(std::count_if(logs.begin(), logs.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }

  std::array<int, 4> StoredSerial() {
    std::array<int, 4> a{};
    for (size_t k = 0; k < 4; ++k) a[k] = store().GetInt(keys::serial[k], -1);
    return a;
  }
  std::array<int, 4> StoredScores() {
    std::array<int, 4> a{};
    for (size_t k = 0; k < 4; ++k) a[k] = store().GetInt(keys::score[k], -999);
    return a;
  }
};

}  // namespace qv::test
