// qorvane: the game in a window.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/log.h"
#include "frontend/audio_mixer.h"
#include "frontend/window.h"
#include "services/notify/notifications.h"
#ifdef QV_HAVE_NET
#include "services/net/room_service.h"
#endif

namespace {

// The scene to open first: --scene, else the build's scene list, else the first screen there is.
std::string EntryScene(const qv::Resources& res, const std::string& asked) {
  // A scene named by the user is returned unchecked. If it can't be opened, LoadSceneNow fails in
  // main and the engine's error is printed.
  if (!asked.empty()) return asked;
  if (auto text = qv::ReadFile(res.Root() + "/scenes/build.json")) {
    // With exceptions turned off, bad JSON yields a discarded value. That isn't an object, so
    // broken text ends up at the same log line and fallback as a missing "first".
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_object() && j.contains("first") && j["first"].is_string()) return j["first"].get<std::string>();
    qv::log::Error("scenes/build.json has no \"first\" scene name; looking for a screen to open");
  }
  // The order is the priority: the first name whose scene file exists wins.
  for (const char* name : {"Menu", "Game_Modes", "OfflineSingleGamePlay"}) {
    if (std::filesystem::exists(res.ScenePath(name))) {
      qv::log::Info("no scene list in the build; opening {}", name);
      return name;
    }
  }
  // An empty name tells main that nothing can be opened, and it exits with 1.
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Qorvane: the cops-and-robbers card game"};
  std::string dataDir = qv::DefaultDataDir(), assets = QV_DEFAULT_ASSETS, scene;
  bool fullscreen = false, offline = false;
  // Means "no seed given": the option refuses negative numbers, so the engine keeps its default
  // seed unless the user sets one.
  int64_t seed = -1;
  app.add_option("--data-dir", dataDir, "settings and screenshots");
  app.add_option("--assets", assets, "the assets folder")->check(CLI::ExistingDirectory);
  app.add_option("--scene", scene, "open this scene first");
  app.add_flag("--fullscreen", fullscreen, "start in full screen (F11 toggles)");
  app.add_flag("--offline", offline, "play as if there were no internet connection (online play and videos refuse)");
  app.add_option("--seed", seed, "seed of the random source")->check(CLI::NonNegativeNumber);
  std::string server;
  app.add_option("--server", server, "room server HOST:PORT (default: the stored qor_server, else 127.0.0.1:7350)");
  CLI11_PARSE(app, argc, argv);
#ifdef QV_HAVE_NET
  // A bad address is refused before any window opens.
  std::string serverHost;
  std::uint16_t serverPort = 0;
  // The parsed host and port serve only this check. ConfigureServer later gets the original text,
  // because it needs an engine and none exists yet.
  if (!server.empty() && !qv::net::ParseServerAddress(server, serverHost, serverPort)) {
    std::cerr << "qorvane: --server wants HOST:PORT, e.g. 127.0.0.1:7350 (got \"" << server << "\")\n";
    return 2;
  }
#endif

  // Declared before the engine so that it is destroyed after it: the engine is handed a pointer to
  // this window, which has to stay valid on the early returns below too.
  qv::frontend::GameWindow window;
  std::string error;
  if (!window.Open(fullscreen, error)) {
    std::cerr << "qorvane: " << error << "\n"
              << "Run it on a desktop, or headless with: xvfb-run scripts/play\n";
    return 1;
  }

  qv::EngineOptions opts;
  opts.assetsDir = assets;
  opts.dataDir = dataDir;
  if (seed >= 0) opts.seed = static_cast<uint64_t>(seed);
  std::string warning;
  auto store = qv::OpenSettingsStore(dataDir, warning);
  qv::Engine engine(opts, std::move(store));
  if (!warning.empty()) qv::log::Error("{}", warning);
  engine.SetPlatformHooks(&window);
  engine.SetInternetReachable(!offline);
#ifdef QV_HAVE_NET
  if (std::string error; !server.empty() && !qv::net::ConfigureServer(engine, server, error)) {
    std::cerr << "qorvane: " << error << "\n";
    return 2;
  }
#endif
  // Reminders go to the desktop where it can show them; otherwise the game's own banner shows them.
  if (auto* n = engine.Service<qv::notify::Notifications>()) {
    n->UseDesktopWhereAvailable();
    // Asked again after the request, because the desktop may not be able to show reminders; the
    // line is logged only if delivery really goes there.
    if (n->DesktopDelivery()) qv::log::Info("reminders go to the desktop through notify-send");
  }
  // Before the first scene: controllers bind the backend the first time they play.
  if (auto audio = qv::frontend::MixerAudioBackend::Open(engine.Res())) {
    // The driver name has to be read before the next line moves the backend into the engine. When
    // Open returns nothing, this block is skipped and the game carries on to its first scene.
    qv::log::Info("sound through SDL_mixer ({} driver)", audio->Driver());
    engine.SetAudioBackend(std::move(audio));
  }

  std::string first = EntryScene(engine.Res(), scene);
  if (first.empty()) {
    std::cerr << "qorvane: there is no screen to open yet (no scenes in " << assets << "/scenes)\n";
    return 1;
  }
  // The first scene is loaded before Run, so a scene that fails ends the program with a message
  // and status 1 instead of entering the loop.
  if (!engine.LoadSceneNow(first)) {
    std::cerr << "qorvane: cannot open scene " << first << ": " << engine.LastError() << "\n";
    return 1;
  }
  window.Run(engine);
  // Takes the window back out of the engine once the loop is over, before either object is
  // destroyed.
  engine.SetPlatformHooks(nullptr);
  return 0;
}
