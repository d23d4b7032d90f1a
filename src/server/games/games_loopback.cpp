/*
 * Joins games clients to a GamesService in the same process: the factory from Device gives each
 * connection a LoopTransport, which passes frames to Handle and brings replies back through the
 * client's sink. Shared holds the reachable flag and weak references to the sinks, so
 * SetReachable(false) can close live connections and make later ones fail. Transports share
 * ownership of the service and keep it alive after the GamesLoopback is gone.
 */
#include "server/games/games_loopback.h"

#include <mutex>
#include <sodium.h>
#include <vector>

#include "services/net/transport.h"

namespace qv::games {

struct GamesLoopback::Shared {
  std::mutex mu;
  bool reachable = true;
  std::vector<std::weak_ptr<net::TransportSink>> sinks;
};

namespace {

class LoopTransport final : public net::Transport {
 public:
  LoopTransport(std::shared_ptr<GamesService> service, std::shared_ptr<net::TransportSink> sink)
      : service_(std::move(service)), sink_(std::move(sink)) {}
  // Pending replies hold a copy of this flag and are discarded once it is false.
  ~LoopTransport() override { *alive_ = false; }

  void Send(std::string frame) override {
    std::weak_ptr<net::TransportSink> weak = sink_;
    auto alive = alive_;
    service_->Handle(conn_, frame, [weak, alive](std::string reply) {
      if (auto sink = weak.lock(); sink && *alive) (*sink)({net::TransportEvent::Kind::Frame, std::move(reply), {}});
    });
  }
  void Close() override { (*sink_)({net::TransportEvent::Kind::Closed, "closed by the client", net::DisconnectCause::ClientDisconnect}); }
  void Drop() override { (*sink_)({net::TransportEvent::Kind::Closed, "dropped", net::DisconnectCause::ConnectionLost}); }
  bool RealTime() const override { return false; }

 private:
  std::shared_ptr<GamesService> service_;
  std::shared_ptr<net::TransportSink> sink_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  GamesConnection conn_;
};

// Handed out after the Closed event has been delivered, so it swallows frames and raises no second
// event.
class DeadTransport final : public net::Transport {
 public:
  void Send(std::string) override {}
  void Close() override {}
  void Drop() override {}
  bool RealTime() const override { return false; }
};

}  // namespace

std::unique_ptr<GamesLoopback> GamesLoopback::Open(std::string db) {
  GamesConfig cfg;
  cfg.db = std::move(db);
  cfg.hashOps = crypto_pwhash_OPSLIMIT_MIN;
  cfg.hashMemBytes = crypto_pwhash_MEMLIMIT_MIN;
  // Sign-in replies come from this one hashing thread, not from the caller's.
  cfg.hashThreads = 1;
  cfg.storeThreads = 0;  // replies in order, on the caller's thread
  auto service = GamesService::Open(std::move(cfg));
  if (!service) return nullptr;
  return std::make_unique<GamesLoopback>(std::move(service));
}

GamesLoopback::GamesLoopback(std::unique_ptr<GamesService> service)
    : shared_(std::make_shared<Shared>()), service_(std::move(service)) {}

net::TransportFactory GamesLoopback::Device() {
  return [shared = shared_, service = service_](const net::ClientSettings&, net::TransportSink sink) -> std::unique_ptr<net::Transport> {
    auto s = std::make_shared<net::TransportSink>(std::move(sink));
    // Held through the Open event, so SetReachable cannot send Closed before it; the sink must not
    // call SetReachable or the factory from inside that event.
    std::lock_guard lock(shared->mu);
    if (!shared->reachable) {
      (*s)({net::TransportEvent::Kind::Closed, "cannot reach the server", net::DisconnectCause::ExceptionOnConnect});
      return std::make_unique<DeadTransport>();
    }
    shared->sinks.push_back(s);
    (*s)({net::TransportEvent::Kind::Open, {}, {}});
    return std::make_unique<LoopTransport>(service, s);
  };
}

void GamesLoopback::SetReachable(bool on) {
  // Collected under the lock but called after it, since a client may answer Closed by connecting
  // again, which takes the same lock.
  std::vector<std::shared_ptr<net::TransportSink>> open;
  {
    std::lock_guard lock(shared_->mu);
    shared_->reachable = on;
    if (on) return;
    for (auto& w : shared_->sinks)
      if (auto s = w.lock()) open.push_back(std::move(s));
    shared_->sinks.clear();
  }
  for (auto& s : open) (*s)({net::TransportEvent::Kind::Closed, "the server went away", net::DisconnectCause::ConnectionLost});
}

}  // namespace qv::games
