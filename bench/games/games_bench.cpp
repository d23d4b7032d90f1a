// Load tool for the games service: score submissions through the service's request handler
// (the code a connection runs for each frame, minus the socket), one thread, against SQLite
// or PostgreSQL. Prints the rate and latency percentiles as one JSON line.
//   qorvane-gamesbench --db /tmp/bench.sqlite --players 1000 --requests 50000
//   qorvane-gamesbench --db postgresql://...   (e.g. under pg_virtualenv: --db postgresql://)
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <sodium.h>
#include <vector>

#include "server/games/games_service.h"
#include "services/games/games_ids.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Signs in every player, then builds every request frame, and only then starts the clock, so
// neither password hashing nor JSON building counts in the timed loop. A failed sign-in ends the
// run before anything is measured.
int main(int argc, char** argv) {
  CLI::App app{"qorvane-gamesbench: score submissions per second through the games service"};
  std::string db = (std::filesystem::temp_directory_path() / "qorvane-gamesbench.sqlite").string();
  int players = 1000, requests = 50000;
  app.add_option("--db", db, "SQLite file (removed first) or postgresql:// URL")->capture_default_str();
  app.add_option("--players", players, "signed-in players")->capture_default_str()->check(CLI::Range(1, 100000));
  app.add_option("--requests", requests, "score submissions")->capture_default_str()->check(CLI::Range(1, 10000000));
  CLI11_PARSE(app, argc, argv);
  const bool pg = db.rfind("postgres", 0) == 0;
  if (!pg) {
    std::filesystem::remove(db);
    // SQLite keeps its write-ahead log and shared memory in these files, and a log left by an
    // earlier run must not sit beside a new database of the same name. Removing a missing file is
    // not an error.
    std::filesystem::remove(db + "-wal");
    std::filesystem::remove(db + "-shm");
  }
  if (sodium_init() < 0) return 1;

  qv::games::GamesConfig cfg;
  cfg.db = db;
  cfg.hashOps = crypto_pwhash_OPSLIMIT_MIN;  // sign-in cost is not what is measured
  cfg.hashMemBytes = crypto_pwhash_MEMLIMIT_MIN;
  cfg.storeThreads = 0;  // the handler's own cost, on this thread; the pool is qorvane-storebench's
  auto service = qv::games::GamesService::Open(cfg);
  if (!service) return 1;

  struct Player {
    qv::games::GamesConnection conn;
    std::string token;
  };
  std::vector<Player> ps(static_cast<std::size_t>(players));
  std::int64_t rid = 0;
  for (auto& p : ps) {
    unsigned char b[32];
    randombytes_buf(b, sizeof b);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, b, sizeof b);
    // The promise makes the loop wait for the reply, whichever thread the callback runs on.
    std::promise<std::string> got;
    auto fut = got.get_future();
    service->Handle(p.conn, json{{"op", "games.signin"}, {"rid", ++rid}, {"secret", hex}, {"name", "bench"}}.dump(),
                    [&](std::string r) { got.set_value(std::move(r)); });
    json r = json::parse(fut.get());
    if (!r.value("ok", false)) return std::fprintf(stderr, "sign-in failed: %s\n", r.dump().c_str()), 1;
    p.token = r["token"];
  }

  // The fixed seed repeats the same players and scores on each run with the same standard library.
  std::mt19937_64 rng(7);
  std::vector<std::string> frames;
  frames.reserve(static_cast<std::size_t>(requests));
  std::uniform_int_distribution<int> who(0, players - 1);
  std::uniform_int_distribution<std::int64_t> score(0, 100000);
  std::vector<int> owner;
  for (int i = 0; i < requests; ++i) {
    int w = who(rng);
    // owner[i] is the player whose token is in frames[i], so a request goes out on the connection
    // that player signed in on.
    owner.push_back(w);
    frames.push_back(json{{"op", "games.score.submit"}, {"rid", ++rid}, {"token", ps[w].token},
                          {"board", qv::games::GPGSIds::leaderboard_best_scores}, {"score", score(rng)}}.dump());
  }

  std::vector<double> us(static_cast<std::size_t>(requests));
  int failed = 0;
  const auto start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    const auto t0 = Clock::now();
    bool ok = false;
    // The reply has to come before Handle returns: ok is read right after, and the callback holds
    // a reference to it. This relies on storeThreads being 0.
    service->Handle(ps[owner[i]].conn, frames[i], [&](std::string r) { ok = r.find("\"ok\":true") != std::string::npos; });
    us[i] = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    failed += ok ? 0 : 1;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(us.begin(), us.end());
  // Picks the nearest lower rank: with 50000 requests p99 is index 0.99 * 49999 = 49499.01, cut to
  // 49499. The range check on --requests keeps us from being empty.
  auto pct = [&](double p) { return us[static_cast<std::size_t>(p * (us.size() - 1))]; };
  json out{{"store", pg ? "postgresql" : "sqlite"}, {"players", players}, {"requests", requests}, {"failed", failed},
           {"per_second", std::lround(requests / secs)}, {"p50_us", pct(0.50)}, {"p99_us", pct(0.99)},
           {"max_us", us.back()}};
  std::printf("%s\n", out.dump().c_str());
  return failed ? 1 : 0;
}
