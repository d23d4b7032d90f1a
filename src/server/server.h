#pragma once
// qorvane-server: rooms, lobby, remote calls and events over WebSocket.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::games {
class GamesService;
}
namespace qv::social {
class SocialService;
}

namespace qv::server {

class Directory;

inline constexpr const char* kDefaultListenAddress = "127.0.0.1";
inline constexpr std::uint16_t kDefaultPort = 7350;
// Where scripts/web serves the browser build; its origin is the one let in by default.
inline constexpr std::uint16_t kDefaultWebPort = 8350;
std::vector<std::string> DefaultAllowedOrigins();

struct ServerConfig {
  std::string address = kDefaultListenAddress;
  std::uint16_t port = kDefaultPort;  // 0 picks a free port (tests)
  int threads = 1;
  std::vector<std::string> appIds;  // empty: any application id, each kept apart
  std::size_t maxClients = 20000;
  // A connection counts as handshaking from its accept until its WebSocket upgrade is done.
  std::size_t maxHandshakesPerAddress = 64;
  std::chrono::seconds handshakeTimeout{10};
  // Near maxClients, a connection that has sent nothing at all is let go after this.
  std::chrono::milliseconds quietHandshakeNearFull{1000};
  double rateMessagesPerSecond = 40;  // sustained, per connection
  double rateBurst = 120;
  std::size_t maxOutboxBytes = 4 * 1024 * 1024;  // a reader this far behind is cut off
  std::chrono::seconds idleTimeout{20};           // pings after half of it
  std::chrono::milliseconds lobbyFlush{100};
  std::size_t maxBufferedCalls = 2048;
  std::chrono::seconds trimCheck{5};  // how often a fall in load is looked for
  // Overload: each I/O loop measures how late its own handlers run. While one is later than
  // busyLag, new joins are refused (fail 27) until all are back under half of it; members
  // already in rooms, and rejoins to kept places, are served as before.
  std::chrono::milliseconds busyLag{50};
  std::chrono::milliseconds lagProbe{25};
  std::shared_ptr<games::GamesService> games;  // null: no games service on this server
  std::shared_ptr<social::SocialService> social;  // null: none; needs the games service
  // Cluster: the room directory shared with other nodes (null: this machine alone), the
  // address other nodes send clients to (empty: the listen address and bound port), and the
  // prefix that keeps assigned user ids apart across nodes.
  std::shared_ptr<Directory> directory;
  std::string advertiseHost;
  std::uint16_t advertisePort = 0;
  std::string userIdPrefix;
  // Pages whose browser connections are accepted; clients that send no Origin always are.
  std::vector<std::string> allowedOrigins = DefaultAllowedOrigins();
  std::string tlsCert, tlsKey;  // PEM files; both set: every connection is TLS (wss://)
};

struct ServerStats {
  std::size_t connections = 0;
  std::size_t rooms = 0;
  std::uint64_t framesIn = 0;
  std::uint64_t framesOut = 0;
  std::uint64_t kicked = 0;
  bool busy = false;
  std::uint64_t joinsRefusedBusy = 0;
};

// The clients a descriptor limit allows, keeping some for the server's own files (the games
// database and its journals, the event loop, the logs).
std::size_t MaxClientsForDescriptors(std::uint64_t limit);

class Server {
 public:
  explicit Server(ServerConfig config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; false (with a log line) when the address or the TLS files are unusable.
  bool Start();
  std::uint16_t Port() const;
  // Runs the I/O threads until Stop(); the calling thread is one of them.
  void Run();
  // Starts the I/O threads and returns (tests).
  void RunInBackground();
  // Closes every connection politely and ends Run(). Safe from any thread.
  void Stop();
  ServerStats Stats() const;
  // Changes the lag past which the server counts as busy, while it runs (tests).
  void SetBusyLag(std::chrono::milliseconds lag);

 private:
  friend class Session;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::server
