#pragma once
// The games service in the game's own process, for tests and the driver: transports for the
// games client that hand each request straight to a GamesService (on a SQLite file or in
// memory) and its replies back, with no socket.
#include <memory>

#include "server/games/games_service.h"
#include "services/net/client.h"

namespace qv::games {

class GamesLoopback {
 public:
  // Null after a log line when the store does not open. Sign-in hashing is made cheap here.
  static std::unique_ptr<GamesLoopback> Open(std::string db = ":memory:");
  explicit GamesLoopback(std::unique_ptr<GamesService> service);

  net::TransportFactory Device();
  GamesService& Service() { return *service_; }
  // While off, new connections fail as an unreachable server would and open ones close.
  void SetReachable(bool on);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<GamesService> service_;
};

}  // namespace qv::games
