/*
 * Builds the world the economy tests run in: a temporary assets folder of links, tick arithmetic
 * for the wall clock, and an engine whose log lines and events are gathered in plain vectors.
 * SetUp installs the log sink before it boots, so start-up lines are gathered too. Tests then open
 * a scene, tap widgets and run frames, and read the vectors afterwards. Boot replaces the engine
 * but leaves the vectors as they are, so a test clears them itself.
 */
#include "economy_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "engine/log.h"
#include "settings/localisation.h"
#include <nlohmann/json.hpp>

namespace qv::test {
namespace fs = std::filesystem;

// Removed when the test program ends; the links inside are removed, not what they point to.
struct TempAssets {
  fs::path root;
  TempAssets() {
    fs::path real = std::getenv("QV_ASSETS") ? std::getenv("QV_ASSETS") : QV_DEFAULT_ASSETS;
    root = fs::temp_directory_path() / ("qv-economy-assets-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "scenes");
    for (auto& e : fs::directory_iterator(real))
      if (e.path().filename() != "scenes") fs::create_directory_symlink(e.path(), root / e.path().filename());
    // Both sources land in one folder and create_symlink throws on a name already there, so a test
    // scene needs a file name no real scene has.
    for (const fs::path& from : {real / "scenes", fs::path(QV_ECONOMY_TEST_SCENES)})
      for (auto& e : fs::directory_iterator(from))
        if (e.path().extension() == ".json") fs::create_symlink(e.path(), root / "scenes" / e.path().filename());
  }
  ~TempAssets() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const std::string& EconomyAssets() {
  static const TempAssets assets;
  static const std::string dir = assets.root.string();
  return dir;
}

uint64_t At(int y, unsigned mo, unsigned d, int hh, int mm, double ss) {
  using namespace std::chrono;
  auto days = (sys_days{year{y} / month{mo} / day{d}} - sys_days{year{1} / January / 1}).count();
  return static_cast<uint64_t>(days) * 86400ull * kTicksPerSecond + static_cast<uint64_t>(hh * 3600 + mm * 60) * kTicksPerSecond +
         Secs(ss);
}

// Adding half a tick before the cast rounds to the nearest tick, where the cast alone would cut
// down. The seconds must not be negative, as the result is unsigned.
uint64_t Secs(double s) { return static_cast<uint64_t>(s * static_cast<double>(kTicksPerSecond) + 0.5); }

void EconomyTest::SetUp() {
  LocalisationSystem::Reset();
  log::SetSink([this](bool, const std::string& line) { logs.push_back(line); });
  Boot();
}

void EconomyTest::TearDown() {
  // The engine goes first, so lines logged while it shuts down still have a sink; the sink holds
  // this fixture and must not outlive it.
  engine.reset();
  log::SetSink({});
  LocalisationSystem::Reset();
}

void EconomyTest::Boot(const std::string& dataDir) {
  engine.reset();  // a restart keeps nothing but the data folder
  EngineOptions o;
  o.assetsDir = EconomyAssets();
  o.dataDir = dataDir;
  o.seed = 7;
  engine = std::make_unique<Engine>(o);
  engine->AddListener([this](const nlohmann::json& ev) {
    auto kind = ev.value("event", "");
    if (kind == "sound") sounds.push_back(ev.value("clip", ""));
    if (kind == "url") urls.push_back(ev.value("address", ""));
    if (kind == "notification") notifications.push_back(ev);
  });
}

Scene& EconomyTest::Open(const std::string& scene) {
  EXPECT_TRUE(engine->LoadSceneNow(scene)) << engine->LastError();
  return *engine->CurrentScene();
}

Widget& EconomyTest::W(const std::string& name) {
  auto* w = engine->CurrentScene()->FindWidget(name);
  if (!w) throw std::runtime_error("no widget " + name);
  return *w;
}

bool EconomyTest::Tap(const std::string& name) {
  auto& w = W(name);
  if (!w.ActiveInHierarchy() || !w.button || !w.button->interactable) return false;
  engine->CurrentScene()->Click(w);
  return true;
}

void EconomyTest::Run(double seconds, double dt) {
  // The small margin absorbs rounding: ten steps of 0.1 add up to just under 1, and without it
  // Run(1) would run an eleventh frame.
  for (double t = 0; t < seconds - 1e-9; t += dt) engine->Frame(dt);
}

bool EconomyTest::Logged(const std::string& line) const {
  for (auto& l : logs)
    if (l.find(line) != std::string::npos) return true;
  return false;
}

size_t EconomyTest::Count(const std::vector<std::string>& v, const std::string& what) const {
  return static_cast<size_t>(std::count(v.begin(), v.end(), what));
}

}  // namespace qv::test
