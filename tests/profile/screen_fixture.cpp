/*
 * Drives a real engine without a window, frame by frame, on a temporary copy of the asset folder
 * made of links. A test opens a scene, acts on widgets through the scene's own handlers and runs
 * frames so that the effects show. Engine events are collected in a list that the sound check
 * reads. The text language is shared by the whole process, so it is set back whenever an engine is
 * made or dropped.
 */
#include "profile/screen_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "settings/localisation.h"

namespace qv::test {

namespace fs = std::filesystem;

namespace {

// Destinations owned by other screens.
const char* const kStubScenes[] = {"Game_Modes", "GameLobby", "ChestBox"};

// Built once per process on first use and shared by all tests in it; the process id keeps parallel
// runs apart.
const std::string& Overlay() {
  static const std::string dir = [] {
    const char* env = std::getenv("QV_ASSETS");
    fs::path real = env ? env : QV_DEFAULT_ASSETS;
    fs::path root = fs::temp_directory_path() / ("qv_menus_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "scenes");
    for (const char* sub : {"prefabs", "resources", "sounds", "sprites"})
      if (fs::exists(real / sub)) fs::create_directory_symlink(real / sub, root / sub);
    for (auto& f : fs::directory_iterator(real / "scenes")) fs::create_symlink(f.path(), root / "scenes" / f.path().filename());
    for (const char* stub : kStubScenes) {
      // The link must go first: opening it for writing would follow it and overwrite the real
      // scene file.
      fs::remove(root / "scenes" / (std::string(stub) + ".json"));
      std::ofstream(root / "scenes" / (std::string(stub) + ".json"))
          << R"({"root": {"name": "Canvas", "type": "panel", "rect": [0, 0, 1280, 720]}})";
    }
    return root.string();
  }();
  return dir;
}

}  // namespace

ScreenTest::ScreenTest() { Fresh(); }

void ScreenTest::Fresh() {
  // The old engine goes before the list is cleared, so nothing it emits while closing can end up
  // among the new engine's events.
  engine_.reset();
  events.clear();
  LocalisationSystem::language = LocalisationSystem::English;
  EngineOptions o;
  o.assetsDir = Overlay();
  o.seed = 7;
  engine_ = std::make_unique<Engine>(o);
  engine_->AddListener([this](const nlohmann::json& ev) { events.push_back(ev); });
}

ScreenTest::~ScreenTest() {
  engine_.reset();
  LocalisationSystem::language = LocalisationSystem::English;
}

void ScreenTest::Open(const std::string& name) {
  ASSERT_TRUE(engine_->LoadSceneNow(name)) << engine_->LastError();
  Frames(1);
}

void ScreenTest::Frames(int n, double dt) {
  for (int i = 0; i < n; ++i) engine_->Frame(dt);
}

Widget& ScreenTest::W(const std::string& path) {
  auto* w = S().FindWidget(path);
  if (!w) {
    ADD_FAILURE() << "scene " << SceneName() << " has no widget " << path;
    // A shared blank widget lets the test go on after the failure is recorded, where a null
    // reference would crash the run.
    static Widget none;
    return none;
  }
  return *w;
}

void ScreenTest::Tap(const std::string& path) {
  auto& w = W(path);
  EXPECT_TRUE(w.ActiveInHierarchy()) << path << " is hidden";
  S().Click(w);
}

// Sends both steps of typing, the change and the end of editing, as screens may listen to either.
void ScreenTest::Type(const std::string& path, const std::string& text) {
  S().ValueChanged(W(path), text);
  S().EndEdit(W(path), text);
}

std::vector<std::string> ScreenTest::Sounds() const {
  std::vector<std::string> out;
  for (auto& ev : events)
    if (ev.value("event", "") == "sound") out.push_back(ev.value("clip", ""));
  return out;
}

std::string ScreenTest::Text(std::string_view key, int language) {
  auto keep = LocalisationSystem::language;
  // The language is switched only for this lookup and then put back, so the scene under test keeps
  // its own.
  LocalisationSystem::language = language ? LocalisationSystem::Bangla : LocalisationSystem::English;
  auto s = LocalisationSystem::GetLocalisedValue(key);
  LocalisationSystem::language = keep;
  return s;
}

}  // namespace qv::test
