#pragma once
// Rooms and the lobby of qorvane-server. Each room's state is touched only on
// its own strand; the registry (room names, lobby members, listings) sits
// behind one mutex with short critical sections.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/net/protocol.h"

namespace qv::server {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Frame = std::shared_ptr<const std::string>;

class Room;

// A connected client as rooms and the lobby see it. All calls are thread-safe.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void Send(Frame frame) = 0;
  virtual void Kick(const std::string& reason) = 0;
  // The room tells the session whether it is now a member (true) or not.
  virtual void RoomResult(std::shared_ptr<Room> room, bool member) = 0;
  // The loop a room this peer creates is to run on (null: the registry's).
  virtual asio::io_context* RoomLoop() { return nullptr; }
};

struct Limits {
  std::size_t maxRooms = 100000;
  std::size_t maxBufferedCalls = 2048;
  std::size_t maxLobbySnapshot = 1000;
  std::chrono::milliseconds lobbyFlush{100};
};

struct JoinRequest {
  net::proto::Op op = net::proto::Op::Join;
  std::string room, token;
  net::proto::RoomOptions options;
  net::PropertyTable roomProps;
  std::string nick, userId;
  net::PropertyTable playerProps;
};

// A one-shot deadline whose handler runs on the strand the timer was made for.
class DeadlineTimer {
 public:
  virtual ~DeadlineTimer() = default;
  // Replaces any wait still pending.
  virtual void At(Clock::time_point when, std::function<void()> fn) = 0;
  virtual void Cancel() = 0;
};

// Where rooms and the lobby read the time and wait for deadlines. The server runs on the
// steady clock; an in-process copy of the rooms (tests) runs on a virtual clock that its
// owner moves on, so kept places and empty rooms expire as fast as a test wants.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual Clock::time_point Now() const = 0;
  // Milliseconds since the source started: the "time" of welcome, joined and pong.
  virtual std::int64_t ServerTimeMs() const = 0;
  virtual std::unique_ptr<DeadlineTimer> MakeTimer(asio::strand<asio::io_context::executor_type> strand) = 0;
};
TimeSource& SteadyTime();

// The steady clock's ServerTimeMs().
std::int64_t ServerTimeMs();
Frame MakeFrame(const nlohmann::json& j);
Frame ErrorFrame(const char* req, int code, const std::string& msg);
Frame FailFrame(const char* req, int code, const std::string& msg);

// What the lobby list shows of a room.
struct RoomListing {
  int players = 0, maxPlayers = 0;
  bool open = true, visible = true;
};

// Rooms held by several servers that share one directory (a cluster); none on one machine.
// Calls come from any thread and must not block for long.
class Directory {
 public:
  struct Route {
    enum class Kind { Here, Elsewhere, Taken } kind = Kind::Here;
    std::string host;  // Elsewhere: the node that holds the room, or should create it
    int port = 0;
  };
  struct NodeLoad {
    std::size_t rooms = 0, players = 0, capacity = 0;
  };
  virtual ~Directory() = default;
  // Starts keeping the directory for a server that listens at HOST:PORT (as other nodes and
  // clients reach it); LOAD is read from the directory's own thread.
  virtual void Serve(class Registry& registry, std::function<NodeLoad()> load, std::string host, int port) = 0;
  virtual void Stop() = 0;
  // A join for a room this server does not hold (or a random join that found none here):
  // here (a create has claimed the name), at another node, or refused (the name is taken).
  virtual Route Place(const std::string& partition, const JoinRequest& req) = 0;
  virtual void Listed(const std::string& partition, const std::string& name, const RoomListing& listing) = 0;
  virtual void Removed(const std::string& partition, const std::string& name) = 0;
};

class Registry {
 public:
  Registry(asio::io_context& io, Limits limits, TimeSource& time = SteadyTime());

  // Finds or creates the room and posts the join to its strand. The outcome
  // reaches the peer as a "joined" or "fail" frame plus RoomResult.
  void Join(const std::string& partition, std::shared_ptr<Peer> peer, JoinRequest req);
  void EnterLobby(const std::string& partition, const std::shared_ptr<Peer>& peer);
  void LeaveLobby(const std::string& partition, const std::shared_ptr<Peer>& peer);
  int RoomCount(const std::string& partition);
  std::size_t TotalRooms();

  // Called by rooms on their strand.
  using Listing = RoomListing;
  void UpdateListing(const std::string& partition, const std::string& name, Listing listing);
  // Removes the room if it is still the registered one; false if it was not.
  bool RemoveRoom(const std::string& partition, const std::string& name, const Room* room);

  // Cluster: the shared directory (set before serving), and rooms of other nodes as the
  // lobby lists them (nullopt: gone from the list).
  void SetDirectory(Directory* d) { directory_ = d; }
  void SetRemoteListing(const std::string& partition, const std::string& name, std::optional<Listing> listing);

  const Limits& limits() const { return limits_; }
  TimeSource& time() { return time_; }

 private:
  struct Partition {
    std::map<std::string, std::shared_ptr<Room>> rooms;
    std::vector<std::string> order;  // creation order, for the random join
    std::map<std::string, Listing> listings;
    std::map<std::string, Listing> remote;  // rooms of other nodes
    std::set<std::shared_ptr<Peer>> lobby;
    std::set<std::string> dirty;
    bool flushArmed = false;
    Clock::time_point flushDue{};
    std::unique_ptr<DeadlineTimer> timer;
  };
  // The change goes out within WITHIN (default: the lobby's gathering time).
  void MarkDirtyLocked(const std::string& key, Partition& p, const std::string& name,
                       std::optional<std::chrono::milliseconds> within = std::nullopt);
  void Flush(const std::string& key);
  nlohmann::json ListEntry(const std::string& name, const Listing* l) const;
  bool RouteElsewhere(const std::string& partition, const std::shared_ptr<Peer>& peer, const JoinRequest& req);

  asio::io_context& io_;
  asio::strand<asio::io_context::executor_type> strand_;
  Limits limits_;
  TimeSource& time_;
  std::mutex mu_;
  std::map<std::string, Partition> partitions_;
  std::size_t totalRooms_ = 0;
  Directory* directory_ = nullptr;
};

class Room : public std::enable_shared_from_this<Room> {
 public:
  Room(asio::io_context& io, Registry& registry, std::string partition, std::string name,
       net::proto::RoomOptions options, net::PropertyTable props);

  // Entry points; each posts onto the room's strand.
  void PostJoin(std::shared_ptr<Peer> peer, JoinRequest req, bool creating);
  void PostMessage(std::shared_ptr<Peer> peer, net::proto::ClientMessage msg);
  void PostLeave(std::shared_ptr<Peer> peer, bool inactive);
  void PostDrop(std::shared_ptr<Peer> peer);

  const std::string& name() const { return name_; }

 private:
  struct Member {
    int actor = 0;
    std::shared_ptr<Peer> peer;  // null while inactive
    std::string nick, userId, token;
    net::PropertyTable props;
    std::optional<std::int32_t> number, score;
    Clock::time_point expires{};
    std::weak_ptr<Peer> leftBy;  // the connection that left the place kept
  };

  void Join(std::shared_ptr<Peer> peer, JoinRequest req, bool creating);
  void Handle(const std::shared_ptr<Peer>& peer, net::proto::ClientMessage& msg);
  void Depart(Member& m, bool keepPlace, bool notifyLeaver);
  void Remove(int actor);
  void ElectMaster();
  void Reschedule();
  void OnTimer();
  void Publish();
  bool Listed() const;
  void Broadcast(const Frame& f, int exceptActor = 0);
  void SendTo(int actor, const Frame& f);
  Member* FindByPeer(const std::shared_ptr<Peer>& peer);
  nlohmann::json PlayerJson(const Member& m) const;
  int Capacity() const;

  asio::strand<asio::io_context::executor_type> strand_;
  std::unique_ptr<DeadlineTimer> timer_;
  Registry& registry_;
  const std::string partition_, name_;
  net::proto::RoomOptions options_;
  net::PropertyTable props_;
  std::map<int, Member> members_;
  int nextActor_ = 1;
  int master_ = 0;
  std::string scene_;
  std::vector<Frame> buffered_;
  std::int64_t rpcSeq_ = 0;
  bool dead_ = false;
  bool hadMember_ = false;
  Clock::time_point emptySince_{};
};

}  // namespace qv::server
