// qorvane-drive: plays any screen from a script, without a window.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "engine/driver.h"
#include "engine/engine.h"
#include "engine/log.h"
#ifdef QV_HAVE_FRONTEND
#include "frontend/offscreen.h"
#endif
#ifdef QV_HAVE_NET
#include "services/net/room_service.h"
#endif

// Order matters here: the settings store is opened first, the engine takes it over, and the driver
// works on that engine. A failed temporary folder ends with 1, a refused server address or an
// unreadable script with 2; otherwise the exit status is whatever RunScript returns.
int main(int argc, char** argv) {
  CLI::App app{"qorvane-drive: runs a script of commands against the game's screens and prints JSON lines"};
  std::string dataDir, assets = QV_DEFAULT_ASSETS, script;
  // Stands for "no seed given". The option refuses negative numbers, so -1 can't come from the
  // command line, and the engine options then keep their own default.
  int64_t seed = -1;
  double frame = 1.0 / 60.0;
  app.add_option("--data-dir", dataDir, "settings and screenshots (default: a fresh temporary folder)");
  app.add_option("--assets", assets, "the assets folder")->check(CLI::ExistingDirectory);
  app.add_option("--seed", seed, "seed of the random source")->check(CLI::NonNegativeNumber);
  app.add_option("--frame", frame, "seconds of game time per frame")->check(CLI::PositiveNumber);
  app.add_option("--script", script, "script file (default: standard input)")->check(CLI::ExistingFile);
  double speed = 0;
  app.add_option("--speed", speed,
                 "game time runs X times faster than the wall clock (give every device of a test the same X); "
                 "without it frames run as fast as they can")
      ->check(CLI::PositiveNumber);
  app.footer("Script commands (one a line, # starts a comment):\n" + qv::DriverCommands::Help() +
             "Exit status: 0, 2 after a bad line, 3 after an await that timed out.");
  std::string server;
  app.add_option("--server", server, "room server HOST:PORT (default: the stored qor_server, else 127.0.0.1:7350)");
  CLI11_PARSE(app, argc, argv);

  namespace fs = std::filesystem;
  bool tempData = dataDir.empty();
  if (tempData) {
    // mkdtemp overwrites the six X characters in place, so the path needs a writable buffer and
    // must end with them.
    std::string tmpl = (fs::temp_directory_path() / "qorvane-drive-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::cerr << "cannot create a temporary data folder\n";
      return 1;
    }
    dataDir = tmpl;
  }

  qv::EngineOptions opts;
  opts.assetsDir = assets;
  opts.dataDir = dataDir;
  if (seed >= 0) opts.seed = static_cast<uint64_t>(seed);
  std::string warning;
  auto store = qv::OpenSettingsStore(dataDir, warning);
  qv::Engine engine(opts, std::move(store));
  qv::Driver driver(engine, std::cout, std::cerr, frame);
  // Speed is still 0 only when the option was left out, since the option itself accepts nothing
  // but positive numbers.
  if (speed > 0) driver.SetSpeed(speed);
  if (!warning.empty()) qv::log::Error("{}", warning);
#ifdef QV_HAVE_NET
  if (std::string error; !server.empty() && !qv::net::ConfigureServer(engine, server, error)) {
    std::cerr << error << "\n";
    return 2;
  }
#else
  if (!server.empty()) qv::log::Error("--server is ignored: this build has no room client");
#endif
#ifdef QV_HAVE_FRONTEND
  driver.SetShot(qv::frontend::OffscreenShot(engine));
#endif

  int status = 0;
  if (script.empty()) {
    status = driver.RunScript(std::cin);
  } else {
    std::ifstream in(script);
    if (!in) {
      std::cerr << "cannot read " << script << "\n";
      return 2;
    }
    status = driver.RunScript(in);
  }
  std::cout.flush();
  qv::log::SetSink({});
  // Only a folder made by this run is deleted; one named with --data-dir stays. The error_code
  // form keeps a failed delete from throwing, so the script's status is still returned.
  if (tempData) {
    std::error_code ec;
    fs::remove_all(dataDir, ec);
  }
  return status;
}
