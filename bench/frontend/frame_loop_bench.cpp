// The game window's frame loop on a real display (run it under xvfb-run): the share of one
// core the whole process uses (every thread: the loop, the GL driver's, sound) while a scene
// runs, and its resident memory. Prints one line per run.
//
//   xvfb-run -a -s "-screen 0 1280x720x24" build/bench/frontend/bench_frame_loop --scene Menu
#include <CLI/CLI.hpp>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <cstdlib>
#include <vector>
#include <thread>

#include "engine/engine.h"
#include "frontend/audio_mixer.h"
#include "frontend/window.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

// A "VmRSS"-style line of /proc/self/status in megabytes.
double StatusMb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"CPU and memory of the game window's frame loop"};
  std::string scene = "Menu", tap, shot;
  std::vector<std::string> settings;
  double warmup = 3, seconds = 20;
  app.add_option("--scene", scene, "the scene to run");
  app.add_option("--tap", tap, "a widget to tap once the scene is open (e.g. StartGameButton)");
  app.add_option("--set", settings, "settings-store ints before the scene opens: KEY=VALUE ...");
  app.add_option("--shot", shot, "a PNG of the last frame measured, to see what ran");
  app.add_option("--warmup", warmup, "seconds before measuring");
  app.add_option("--seconds", seconds, "seconds measured");
  CLI11_PARSE(app, argc, argv);

  qv::frontend::GameWindow window;
  std::string error;
  if (!window.Open(false, error)) {
    std::cerr << "bench_frame_loop: " << error << " (run it under xvfb-run)\n";
    return 1;
  }
  qv::EngineOptions opts;
  opts.assetsDir = QV_DEFAULT_ASSETS;
  opts.seed = 7;
  qv::Engine engine(opts);
  for (auto& kv : settings) {
    auto eq = kv.find('=');
    if (eq == std::string::npos) {
      std::cerr << "bench_frame_loop: --set takes KEY=VALUE, not " << kv << "\n";
      return 2;
    }
    engine.Store().SetInt(kv.substr(0, eq), std::atoi(kv.c_str() + eq + 1));
  }
  engine.SetPlatformHooks(&window);
  if (auto audio = qv::frontend::MixerAudioBackend::Open(engine.Res())) engine.SetAudioBackend(std::move(audio));
  if (!engine.LoadSceneNow(scene)) {
    std::cerr << "bench_frame_loop: " << engine.LastError() << "\n";
    return 1;
  }
  double cpu = 0, wall = 0, rss = 0;
  std::thread clock([&] {
    // The tap comes once the scene has started, as a player's would.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!tap.empty()) {
      engine.Post([&engine, tap] {
        if (qv::Widget* w = engine.CurrentScene()->FindWidget(tap)) engine.CurrentScene()->Click(*w);
        else std::cerr << "bench_frame_loop: no widget " << tap << "\n";
      });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
    const double c0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    cpu = CpuSeconds() - c0;
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rss = StatusMb("VmRSS");
    engine.Post([&] {
      if (!shot.empty()) window.SaveScreenshot(shot);
      engine.Quit();
    });
  });
  window.Run(engine);
  clock.join();
  engine.SetPlatformHooks(nullptr);
  std::cout << "scene " << scene << (tap.empty() ? "" : " after tapping " + tap) << ": " << 100.0 * cpu / wall
            << " % of one core over " << wall << " s, resident " << rss << " MB (peak " << StatusMb("VmHWM")
            << " MB)\n";
  return 0;
}
