#pragma once
// One qorvane-server as a node of a cluster that shares its room directory, lobby list and
// node liveness through Redis. Redis is a helper, never a master: when it goes away the node
// keeps serving the rooms it holds, the directory is marked stale, and everything is put
// back when it returns.
//
// In Redis (all keys under "qv:"):
//   qv:seq             counter that numbers nodes (user ids carry the number)
//   qv:nodes           set of node numbers
//   qv:node:N          the node's address and load, expiring unless renewed
//   qv:rooms           hash: application, version and room name -> holder node and listing
//   qv:lobby           pub/sub channel of listing changes
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/cluster/redis.h"
#include "server/rooms.h"

namespace qv::server::cluster {

struct NodeConfig {
  RedisAddress redis;
  std::chrono::milliseconds beat{500};        // renewal of the node's key, and a look at the others
  std::chrono::milliseconds nodeTtl{2500};    // a node silent this long is gone
  std::chrono::milliseconds retry{500};       // between attempts to reach Redis
  std::chrono::milliseconds timeout{250};     // of one Redis call
};

class Node final : public Directory {
 public:
  // Takes a node number from Redis; when Redis cannot be reached a random one is used (and
  // logged), so the node still starts.
  explicit Node(NodeConfig config);
  ~Node() override;

  long long Id() const { return id_; }
  // True while Redis answers and the directory has been caught up with.
  bool Fresh() const { return fresh_; }

  void Serve(Registry& registry, std::function<NodeLoad()> load, std::string host, int port) override;
  void Stop() override;
  Route Place(const std::string& partition, const JoinRequest& req) override;
  void Listed(const std::string& partition, const std::string& name, const RoomListing& listing) override;
  void Removed(const std::string& partition, const std::string& name) override;

 private:
  struct NodeInfo {
    std::string host;
    int port = 0;
    long long rooms = 0, players = 0, capacity = 0;
  };
  struct Held {
    long long node = 0;
    RoomListing listing;
  };
  struct Change {
    std::string field;
    std::optional<RoomListing> listing;
  };

  void Loop();
  bool Connect();
  void Lost(const std::string& why);
  bool Beat();
  bool Flush();
  bool Publish(const std::string& field, long long node, const std::optional<RoomListing>& listing);
  bool LoadAll();
  void Apply(const std::string& payload);
  void SetRemote(const std::string& field, std::optional<Held> held);
  void ForgetNode(long long node);
  std::optional<Held> Holder(const std::string& field);
  std::optional<NodeInfo> PeerOf(long long node);
  static std::optional<NodeInfo> ReadPeer(const std::string& text);
  std::string NodeRecord() const;

  NodeConfig cfg_;
  long long id_ = 0;
  Registry* registry_ = nullptr;
  std::function<NodeLoad()> load_;
  std::string host_;
  int port_ = 0;

  RedisConnection cmd_, sub_;
  std::mutex claimMu_;
  RedisConnection claim_;  // Place() runs on the I/O threads

  std::mutex mu_;
  std::condition_variable wake_;
  std::map<std::string, RoomListing> local_;  // rooms held here, to put back after an outage
  std::map<std::string, Held> remote_;        // rooms of other nodes
  std::map<long long, NodeInfo> peers_;           // other live nodes
  std::vector<Change> queue_;
  bool stop_ = false;

  std::atomic<bool> fresh_{false};
  bool lostLogged_ = false;
  std::chrono::steady_clock::time_point graceUntil_{};
  std::thread thread_;
};

}  // namespace qv::server::cluster
