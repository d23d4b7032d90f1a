// qorvane-server: the room server the online game connects to.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>

#include "engine/log.h"
#include "server/games/games_service.h"
#include "server/social/social_service.h"
#include "server/server.h"
#include "server/cluster/node.h"

namespace {

// "ADDR:PORT", "[v6]:PORT" or "ADDR"; only numeric addresses.
bool ParseListen(const std::string& text, qv::server::ServerConfig& cfg) {
  // The whole text counts as the host until a port is split off. With a bare address the port
  // stays empty, and cfg.port keeps the value it had on entry.
  std::string host = text, port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    // For "[::1]:7350" the bracket closes at index 4, the colon is at 5 and the port starts at 6.
    // "[::1]" alone is accepted without a port, while "[::1]x" is refused.
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      port = text.substr(close + 2);
    }
  } else if (auto colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
    // Reached only when the text holds exactly one colon. An unbracketed IPv6 address such as
    // "::1" has more, so it stays whole as a host without a port.
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Text such as ":7350" leaves no host and is refused.
  if (host.empty()) return false;
  // Written before the port is checked, so a false result can leave cfg with a new address and the
  // old port. Both callers exit on false.
  cfg.address = host;
  if (!port.empty()) {
    // Digits only and at most five of them, so stoi can neither throw nor overflow. "99999" gets
    // through here and is caught by the range test below; "0" is accepted.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    int p = std::stoi(port);
    if (p < 0 || p > 65535) return false;
    cfg.port = static_cast<std::uint16_t>(p);
  }
  return true;
}

// The games database when --db is not given: one SQLite file in the user's data folder.
std::string DefaultGamesDb() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A variable that is set but empty counts as unset. With neither variable usable, the path
  // starts from the current directory: "./.local/share".
  std::string base = xdg && *xdg ? xdg : std::string(home && *home ? home : ".") + "/.local/share";
  return base + "/qorvane-server/games.sqlite";
}

// The cores the process may run on (taskset narrows them), at most 64.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed call counts as 0 and falls through to the hardware count. That may itself be 0 when
  // unknown, which the clamp below turns into 1.
  int n = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, 64);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"qorvane-server: rooms, lobby, remote calls and events for online Qorvane matches"};
  std::string listen = std::string(qv::server::kDefaultListenAddress) + ":" + std::to_string(qv::server::kDefaultPort);
  qv::server::ServerConfig cfg;
  app.add_option("--listen", listen, "address and port to listen on, e.g. 127.0.0.1:7350 or [::1]:7350")
      ->capture_default_str();
  // Set before the option is added, because capture_default_str records the value at that moment
  // for the help text.
  cfg.threads = UsableCores();
  auto* threads = app.add_option("--threads", cfg.threads, "I/O threads (default: the cores this process may run on)")
      ->capture_default_str()->check(CLI::Range(1, 64));
  app.add_option("--app-id", cfg.appIds, "accept only these application ids (default: any)");
  auto* maxClients = app.add_option("--max-clients", cfg.maxClients,
                                    "most connections held at once (default: what the descriptor limit allows)");
  app.add_option("--handshakes-per-address", cfg.maxHandshakesPerAddress,
                 "most connections from one address that have not finished their WebSocket handshake")
      ->capture_default_str()->check(CLI::PositiveNumber);
  app.add_option("--rate", cfg.rateMessagesPerSecond, "messages per second a client may send, sustained")
      ->capture_default_str()->check(CLI::PositiveNumber);
  app.add_option("--burst", cfg.rateBurst, "messages a client may send in one burst")
      ->capture_default_str()->check(CLI::PositiveNumber);
  // The option is read into a plain int in milliseconds, starting from the config's own default,
  // and is turned back into a duration after parsing. The trim check below works the same way in
  // seconds.
  int busyLag = static_cast<int>(cfg.busyLag.count());
  app.add_option("--busy-lag", busyLag, "ms a loop may run late before new joins are refused as busy (27)")
      ->capture_default_str()->check(CLI::Range(1, 60000));
  int trimCheck = static_cast<int>(cfg.trimCheck.count());
  app.add_option("--trim-check", trimCheck, "seconds between looks for a fall in load that frees memory")
      ->capture_default_str()->check(CLI::Range(1, 3600));
  std::string db = DefaultGamesDb();
  app.add_option("--db", db, "games service storage: a SQLite file, or postgresql://... to share one database")
      ->capture_default_str();
  std::string clusterUrl, advertise;
  app.add_option("--cluster", clusterUrl,
                 "redis://HOST:PORT: share the room directory, lobby and node liveness with other servers");
  app.add_option("--advertise", advertise, "HOST:PORT other nodes send this node's clients to (default: --listen)");
  qv::games::GamesConfig gcfg;
  app.add_option("--store-threads", gcfg.storeThreads, "threads for games and social storage work, apart from the rooms")
      ->capture_default_str()->check(CLI::Range(1, 64));
  app.add_option("--store-queue", gcfg.storeQueue, "storage requests that may wait; past that they are answered 33 at once")
      ->capture_default_str()->check(CLI::Range(1, 100000));
  app.add_option("--statement-timeout", gcfg.store.statementTimeoutMs,
                 "ms a database statement may take (lock waits included) before it is answered 33")
      ->capture_default_str()->check(CLI::Range(10, 600000));
  app.add_option("--db-connections", gcfg.store.connections, "PostgreSQL connections at most")
      ->capture_default_str()->check(CLI::Range(1, 256));
  app.add_option("--accounts-per-hour", gcfg.newAccountsPerAddressPerHour,
                 "new games accounts one address may make in an hour (0: no limit)")
      ->capture_default_str()->check(CLI::Range(0, 1000000));
  app.add_option("--allow-origin", cfg.allowedOrigins,
                 "web pages whose browsers may connect, e.g. http://127.0.0.1:8350 (\"*\": any); "
                 "clients that send no Origin are always let in")
      ->capture_default_str();
  app.add_option("--tls-cert", cfg.tlsCert, "PEM certificate chain: serve TLS (wss://) with --tls-key")
      ->check(CLI::ExistingFile);
  app.add_option("--tls-key", cfg.tlsKey, "PEM private key for --tls-cert")->check(CLI::ExistingFile);
  CLI11_PARSE(app, argc, argv);
  // Each side says whether a path is missing, so the test is true only when exactly one of the two
  // was given. Neither one means no TLS, both mean TLS.
  if (cfg.tlsCert.empty() != cfg.tlsKey.empty()) {
    qv::log::Error("--tls-cert and --tls-key go together");
    return 2;
  }
  cfg.trimCheck = std::chrono::seconds(trimCheck);
  cfg.busyLag = std::chrono::milliseconds(busyLag);

  if (!ParseListen(listen, cfg)) {
    qv::log::Error("--listen wants ADDR:PORT, e.g. 127.0.0.1:7350 (got \"{}\")", listen);
    return 2;
  }

  // Every client is a descriptor: take the whole allowance, and hold no more clients than it
  // lets us accept (past it, newcomers are refused politely, not left to time out).
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  // A process may raise its soft limit up to the hard one without special rights.
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    // rl changes only if the raise worked, so the loop and client counts below are worked out from
    // the limit that is really in force.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  // Each I/O loop holds a few descriptors of its own: a small allowance gets fewer loops.
  if (threads->count() == 0)
    cfg.threads = std::clamp(static_cast<int>(rl.rlim_cur / 1024), 1, cfg.threads);
  // Has to come after the raise above, or the count would be based on the smaller limit.
  const std::size_t allowed = qv::server::MaxClientsForDescriptors(rl.rlim_cur);
  if (maxClients->count() == 0) {
    cfg.maxClients = allowed;
    qv::log::Info("Holding at most {} clients: the descriptor limit is {} (--max-clients to change)", allowed, rl.rlim_cur);
  } else if (cfg.maxClients > allowed) {
    // A number the user chose is kept even when it is too high; this only reports it. The default
    // is the one that gets fitted to the limit.
    qv::log::Error("--max-clients {} is more than the descriptor limit {} allows (about {}): newcomers past that are refused",
                  cfg.maxClients, rl.rlim_cur, allowed);
  }

  if (!advertise.empty()) {
    // A scratch config lets ParseListen be used again without overwriting the address this server
    // listens on; only the host and port are copied out of it.
    qv::server::ServerConfig a;
    if (!ParseListen(advertise, a) || advertise.find(':') == std::string::npos) {
      qv::log::Error("--advertise wants HOST:PORT, e.g. 127.0.0.1:7351 (got \"{}\")", advertise);
      return 2;
    }
    cfg.advertiseHost = a.address;
    cfg.advertisePort = a.port;
  }
  if (!clusterUrl.empty()) {
    auto redis = qv::server::cluster::ParseRedisUrl(clusterUrl);
    if (!redis) {
      qv::log::Error("--cluster wants redis://HOST:PORT (got \"{}\")", clusterUrl);
      return 2;
    }
    qv::server::cluster::NodeConfig ncfg;
    ncfg.redis = *redis;
    auto node = std::make_shared<qv::server::cluster::Node>(ncfg);
    // Node 12 gives the prefix "12.". The id is read here because the next line moves the node
    // away.
    cfg.userIdPrefix = std::to_string(node->Id()) + ".";
    cfg.directory = std::move(node);
  }

  // Signals are taken by one thread with sigwait, so the I/O threads never see them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Threads inherit the mask of the thread that creates them, so this must run before the games
  // service and the server can start any. sigwait also needs its signals blocked, or their default
  // action could end the process first.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection the other side has closed then returns an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  // gcfg is complete from here on and is moved away by the next line, so any further setting has
  // to be made before that.
  gcfg.db = db;
  cfg.games = qv::games::GamesService::Open(std::move(gcfg));
  // The rooms need no storage: they keep serving while the games database is unusable.
  if (!cfg.games) qv::log::Error("The games service is off: its database could not be used (see above); serving rooms only");
  // The social service is built on the games service, so without a usable database both are left
  // out.
  if (cfg.games) cfg.social = std::make_shared<qv::social::SocialService>(qv::social::SocialConfig{}, cfg.games);

  qv::server::Server server(std::move(cfg));
  // A failed start returns before the waiter thread exists, so there is nothing to wake or join on
  // this path.
  if (!server.Start()) return 1;
  // Captures the signal set and the server by reference. Both are locals of main, so the thread
  // has to be joined before main returns.
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    qv::log::Info("Received {}, stopping", sig == SIGINT ? "SIGINT" : "SIGTERM");
    // Called from this thread while the main thread is inside Run(), which is how a signal gets
    // Run() to return.
    server.Stop();
  });
  // Blocks the main thread until the server stops; everything below is shutdown.
  server.Run();
  // Run() also ends if the loop stops on its own; release the waiter then.
  pthread_kill(waiter.native_handle(), SIGTERM);
  // The waiter leaves sigwait through a real signal or through the SIGTERM just sent. In the
  // second case it logs SIGTERM and calls Stop() after Run() has already ended, so the server must
  // still exist here.
  waiter.join();
  auto s = server.Stats();
  qv::log::Info("Stopped after {} frames in, {} frames out", s.framesIn, s.framesOut);
  return 0;
}
