/*
 * Works the setup scenes through the engine and records what they ask for. Widgets are found by
 * path in the current scene, and taps and typing pass visibility checks before they reach it;
 * Frames() then moves time on. The constructor installs an engine listener and a log sink: an
 * opened scene arrives as an event, a refused one as an error line, and both end up in the same
 * request list. A test calls Open() first, which empties that list.
 */
#include "setup_fixture.h"

#include <algorithm>
#include <cstdlib>

#include "engine/log.h"
#include "settings/localisation.h"
#include "setup/game_mode_controller.h"
#include <nlohmann/json.hpp>

namespace qv::test {

namespace {
EngineOptions TestOptions() {
  EngineOptions o;
  if (const char* a = std::getenv("QV_ASSETS")) o.assetsDir = a;
  o.seed = 7;
  return o;
}
}  // namespace

SetupScreens::SetupScreens() : engine(TestOptions()) {
  // The language is static and outlives a fixture, so each test sets it back.
  LocalisationSystem::language = LocalisationSystem::English;
  engine.AddListener([this](const nlohmann::json& ev) {
    events.push_back(ev);
    if (ev.value("event", "") == "scene") requests.push_back(ev.value("name", ""));
    if (ev.value("event", "") == "sound") sounds.push_back(ev.value("clip", ""));
  });
  // A scene that is not built yet is refused with a log line naming it.
  log::SetSink([this](bool isError, const std::string& line) {
    logLines.push_back(line);
    const std::string prefix = "cannot open scene \"";
    if (isError && line.rfind(prefix, 0) == 0) {
      auto end = line.find('"', prefix.size());
      requests.push_back(line.substr(prefix.size(), end - prefix.size()));
    }
  });
}

// The sink captures this fixture and must be gone before its lists are.
SetupScreens::~SetupScreens() { log::SetSink({}); }

Widget& SetupScreens::W(const std::string& path) {
  auto* w = engine.CurrentScene() ? engine.CurrentScene()->FindWidget(path) : nullptr;
  if (!w) {
    ADD_FAILURE() << "no widget " << path;
    // Lets the caller carry on after the recorded failure; it is shared by all failed lookups.
    static Widget none;
    return none;
  }
  return *w;
}

void SetupScreens::Tap(const std::string& path) {
  Widget& w = W(path);
  ASSERT_TRUE(w.ActiveInHierarchy()) << path << " is not visible";
  ASSERT_TRUE(w.Interactable()) << path << " is not interactable";
  if (w.toggle)
    S().Toggle(w, !w.toggle->isOn);
  else
    S().Click(w);
}

void SetupScreens::Type(const std::string& path, const std::string& text) {
  Widget& w = W(path);
  ASSERT_TRUE(w.input) << path << " is not an input field";
  ASSERT_TRUE(w.ActiveInHierarchy()) << path << " is not visible";
  S().ValueChanged(w, text);
  S().EndEdit(w, text);
}

void SetupScreens::Frames(int n, double dt) {
  for (int i = 0; i < n; ++i) engine.Frame(dt);
}

void SetupScreens::Open(const std::string& scene) {
  ASSERT_TRUE(engine.LoadSceneNow(scene)) << engine.LastError();
  requests.clear();
  Frames(1);
}

std::vector<std::string> SetupScreens::TakeRequests() { return std::exchange(requests, {}); }

bool SetupScreens::Requested(const std::string& scene) const {
  return std::find(requests.begin(), requests.end(), scene) != requests.end();
}

}  // namespace qv::test
