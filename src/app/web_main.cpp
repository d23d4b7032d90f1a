// qorvane in a web page: the same engine and screens as the window, one frame per browser
// animation frame. Options come from the page's address: ?server=HOST:PORT, ?seed=N, ?offline=1.
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "frontend/audio_mixer.h"
#include "frontend/web_platform.h"
#include "frontend/window.h"
#include "services/net/room_service.h"

namespace {

namespace web = qv::frontend::web;

struct Page {
  qv::frontend::GameWindow window;
  std::unique_ptr<qv::Engine> engine;
  std::unique_ptr<web::PageHooks> hooks;
  bool firstShown = false;
};
// The browser calls back into the page after main has returned: it lives as long as the page
// (the runtime never exits, so this is never destroyed).
std::unique_ptr<Page> page;

void Frame() {
  if (!page->window.Step()) {
    page->window.End();
    web::SaveIfChanged(emscripten_get_now() / 1000);
    emscripten_cancel_main_loop();
    return;
  }
  if (!page->firstShown && page->window.FramesDrawn() > 0) {
    page->firstShown = true;
    web::FirstFrameDrawn();
  }
  web::SaveIfChanged(emscripten_get_now() / 1000);
}

std::string EntryScene(const qv::Resources& res) {
  if (auto text = qv::ReadFile(res.Root() + "/scenes/build.json")) {
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_object() && j.contains("first") && j["first"].is_string()) return j["first"].get<std::string>();
  }
  return "Menu";
}

}  // namespace

int main() {
  page = std::make_unique<Page>();
  std::string error;
  if (!page->window.Open(false, error)) {
    qv::log::Error("the game cannot draw in this browser: {}", error);
    return 1;
  }
  qv::EngineOptions opts;
  opts.assetsDir = "/assets";
  opts.dataDir = web::kDataDir;
  if (auto seed = web::PageParam("seed"); !seed.empty() && seed.find_first_not_of("0123456789") == std::string::npos &&
                                          seed.size() < 19)
    opts.seed = std::stoull(seed);
  std::string warning;
  auto store = std::make_unique<web::SyncingStore>(qv::OpenSettingsStore(web::kDataDir, warning));
  page->engine = std::make_unique<qv::Engine>(opts, std::move(store));
  auto& engine = *page->engine;
  if (!warning.empty()) qv::log::Error("{}", warning);
  page->hooks = std::make_unique<web::PageHooks>(page->window);
  engine.SetPlatformHooks(page->hooks.get());
  engine.SetInternetReachable(web::PageParam("offline") != "1");
  if (auto server = web::PageParam("server"); !server.empty()) {
    if (!qv::net::ConfigureServer(engine, server, error)) qv::log::Error("{}", error);
  }
  // Reminders: no notification permission is asked for; the game's own banner shows them
  // while the page is open.
  // The browser's Web Audio, whatever the desktop's device probe would say; it starts playing
  // on the first tap (the page's script resumes it).
  setenv("SDL_AUDIODRIVER", "emscripten", 1);
  if (auto audio = qv::frontend::MixerAudioBackend::Open(engine.Res())) {
    qv::log::Info("sound through SDL_mixer ({} driver)", audio->Driver());
    engine.SetAudioBackend(std::move(audio));
  }
  const std::string first = EntryScene(engine.Res());
  if (!engine.LoadSceneNow(first)) {
    qv::log::Error("cannot open scene {}: {}", first, engine.LastError());
    return 1;
  }
  web::SetProbedEngine(&engine);
  page->window.Begin(engine);
  // The browser paces the frames (requestAnimationFrame); main returns into its event loop.
  emscripten_set_main_loop(Frame, 0, 0);
  return 0;
}
