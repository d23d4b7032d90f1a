/*
 * Holds the server's rooms and decides who may enter them and what their members see. Registry
 * finds or creates the room for a join, keeps the lobby listings and sends gathered changes; mu_
 * guards its state. Room state is touched on the room's own strand, reached through the Post
 * methods: Join admits a player, Handle applies and broadcasts messages, Depart and OnTimer let
 * places go. After a change in membership a room calls Publish, which goes back into the registry.
 * Room code may therefore take mu_, while the registry just posts to rooms under it and sends to
 * peers after releasing it.
 */
#include "server/rooms.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "engine/log.h"
#include "server/handler_memory.h"

namespace qv::server {

using nlohmann::json;
namespace proto = net::proto;
using proto::Op;

namespace {

// Each of the four 32-bit draws gives eight hex digits, lowest four bits first: 0x1234abcd becomes
// "dcba4321". Room::Join compares the 32 characters when a player rejoins.
std::string NewToken() {
  static thread_local std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string t;
  t.reserve(32);
  for (int i = 0; i < 4; ++i) {
    std::uint32_t r = rd();
    for (int k = 0; k < 8; ++k) {
      t.push_back(hex[r & 0xf]);
      r >>= 4;
    }
  }
  return t;
}

std::int32_t SaturatingAdd(std::int32_t a, std::int32_t b) {
  // Widened first, so the sum itself cannot overflow: 2147483647 + 1 is held at 2147483647 instead
  // of wrapping to a negative score.
  std::int64_t s = static_cast<std::int64_t>(a) + b;
  if (s > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (s < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(s);
}

class SteadyDeadline final : public DeadlineTimer {
 public:
  explicit SteadyDeadline(asio::strand<asio::io_context::executor_type> strand) : timer_(std::move(strand)) {}
  void At(Clock::time_point when, std::function<void()> fn) override {
    // Moving the expiry cancels a wait still pending, whose handler then comes back with an error
    // and leaves fn uncalled. A wait that has already completed can still run fn, so Flush and
    // OnTimer look at their state again when called.
    timer_.expires_at(when);
    timer_.async_wait([fn = std::move(fn)](const boost::system::error_code& ec) {
      if (!ec) fn();
    });
  }
  void Cancel() override { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

class SteadySource final : public TimeSource {
 public:
  Clock::time_point Now() const override { return Clock::now(); }
  std::int64_t ServerTimeMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  }
  std::unique_ptr<DeadlineTimer> MakeTimer(asio::strand<asio::io_context::executor_type> strand) override {
    return std::make_unique<SteadyDeadline>(std::move(strand));
  }

 private:
  const Clock::time_point start_ = Clock::now();
};

}  // namespace

TimeSource& SteadyTime() {
  static SteadySource source;
  return source;
}

std::int64_t ServerTimeMs() { return SteadyTime().ServerTimeMs(); }

// The text is built once and shared by pointer, so a broadcast to 20 members serializes once.
// Since they share it, it must not change afterwards, hence const.
Frame MakeFrame(const json& j) { return std::make_shared<const std::string>(proto::Dump(j)); }

Frame ErrorFrame(const char* req, int code, const std::string& msg) {
  return MakeFrame({{"op", "err"}, {"req", req}, {"code", code}, {"msg", msg}});
}

Frame FailFrame(const char* req, int code, const std::string& msg) {
  return MakeFrame({{"op", "fail"}, {"req", req}, {"code", code}, {"msg", msg}});
}

// ---------------------------------------------------------------- Registry

Registry::Registry(asio::io_context& io, Limits limits, TimeSource& time)
    : io_(io), strand_(asio::make_strand(io)), limits_(limits), time_(time) {}

// Cluster: a room this node does not hold is looked up in the shared directory; the client
// is sent to the node that holds it (or that has the most room for a new one).
bool Registry::RouteElsewhere(const std::string& partition, const std::shared_ptr<Peer>& peer, const JoinRequest& req) {
  {
    // A room held here needs no lookup. The lock is released before Place is called, so the answer
    // may be out of date by the time Join looks again under its own lock.
    std::lock_guard lock(mu_);
    Partition& p = partitions_[partition];
    if (req.op == Op::JoinRandom) {
      for (const auto& [name, li] : p.listings)
        if (li.open && li.visible && li.players < li.maxPlayers) return false;
    } else if (p.rooms.count(req.room)) {
      return false;
    }
  }
  const char* reqName = proto::OpName(req.op);
  Directory::Route r = directory_->Place(partition, req);
  switch (r.kind) {
    case Directory::Route::Kind::Here: return false;
    case Directory::Route::Kind::Taken:
      peer->Send(FailFrame(reqName, proto::kNameInUse, "a room with this name already exists"));
      break;
    case Directory::Route::Kind::Elsewhere:
      peer->Send(MakeFrame({{"op", "moved"}, {"req", reqName}, {"room", req.room}, {"host", r.host}, {"port", r.port}}));
      break;
  }
  peer->RoomResult(nullptr, false);
  return true;
}

// An empty listing removes the remote room, and removing an unknown one tells nobody. With a
// lobbyFlush of 100 ms the change is due within 50.
void Registry::SetRemoteListing(const std::string& partition, const std::string& name, std::optional<Listing> listing) {
  std::lock_guard lock(mu_);
  Partition& p = partitions_[partition];
  if (listing) p.remote[name] = *listing;
  else if (!p.remote.erase(name)) return;
  // It has already travelled from its node: half the gathering time keeps the whole way
  // within the lobby's usual delay.
  MarkDirtyLocked(partition, p, name, limits_.lobbyFlush / 2);
}

// Looks the room up and creates or refuses under one lock, so two creates with the same name
// cannot both succeed. Whether a player gets into an existing room is not decided here: PostJoin
// hands that to the room's strand, and the answer comes later.
void Registry::Join(const std::string& partition, std::shared_ptr<Peer> peer, JoinRequest req) {
  const char* reqName = proto::OpName(req.op);
  if (directory_ && RouteElsewhere(partition, peer, req)) return;
  std::unique_lock lock(mu_);
  Partition& p = partitions_[partition];
  p.lobby.erase(peer);
  auto it = p.rooms.find(req.room);
  // Unlocks before it calls the peer, whose code could come back into the registry for the same
  // mutex.
  auto refuse = [&](int code, const std::string& msg) {
    lock.unlock();
    peer->Send(FailFrame(reqName, code, msg));
    peer->RoomResult(nullptr, false);
  };
  auto create = [&]() {
    if (totalRooms_ >= limits_.maxRooms) return refuse(proto::kServerFull, "the server holds as many rooms as it can");
    asio::io_context* home = peer->RoomLoop();
    auto room = std::make_shared<Room>(home ? *home : io_, *this, partition, req.room, req.options, req.roomProps);
    p.rooms.emplace(req.room, room);
    // rooms and order gain and lose a name together, which lets the random join index rooms by a
    // name from order without a check. The listing comes later, when the creator's join publishes
    // the room.
    p.order.push_back(req.room);
    ++totalRooms_;
    MarkDirtyLocked(partition, p, req.room);
    // Posted under the lock, so the creator's join runs before anyone else's.
    room->PostJoin(std::move(peer), std::move(req), true);
  };
  switch (req.op) {
    case Op::Create:
      if (it != p.rooms.end()) return refuse(proto::kNameInUse, "a room with this name already exists");
      return create();
    case Op::JoinOrCreate:
      if (it == p.rooms.end()) return create();
      it->second->PostJoin(std::move(peer), std::move(req), false);
      return;
    case Op::Join:
    case Op::Rejoin:
      if (it == p.rooms.end()) return refuse(proto::kNoSuchRoom, "no room with this name exists");
      it->second->PostJoin(std::move(peer), std::move(req), false);
      return;
    case Op::JoinRandom:
      // Oldest room first. The listing may lag behind the room, so this is a guess the room
      // confirms: if the last place went meanwhile, Room::Join answers kNoMatch.
      for (const auto& name : p.order) {
        auto l = p.listings.find(name);
        if (l == p.listings.end()) continue;
        const Listing& li = l->second;
        if (li.open && li.visible && li.players < li.maxPlayers) {
          p.rooms[name]->PostJoin(std::move(peer), std::move(req), false);
          return;
        }
      }
      return refuse(proto::kNoMatch, "no open room with a free place was found");
    default:
      return refuse(proto::kMalformed, "not a join request");
  }
}

// A full, closed or hidden room is reported as removed, just like a deleted one. With 4 of 4
// places taken it leaves the lobby; when one comes free, UpdateListing marks it and it is listed
// again as 3 of 4.
json Registry::ListEntry(const std::string& name, const Listing* l) const {
  if (!l || !l->open || !l->visible || l->players >= l->maxPlayers)
    return {{"name", name}, {"removed", true}};
  return {{"name", name}, {"n", l->players}, {"max", l->maxPlayers}};
}

void Registry::EnterLobby(const std::string& partition, const std::shared_ptr<Peer>& peer) {
  json list = json::array();
  int count = 0;
  {
    std::lock_guard lock(mu_);
    Partition& p = partitions_[partition];
    // Entering the lobby set and taking the snapshot happen under one lock, so a change is either
    // in the snapshot or gathered for a later flush.
    p.lobby.insert(peer);
    count = static_cast<int>(p.rooms.size() + p.remote.size());
    for (const auto& name : p.order) {
      if (list.size() >= limits_.maxLobbySnapshot) break;
      auto l = p.listings.find(name);
      if (l == p.listings.end()) continue;
      json e = ListEntry(name, &l->second);
      if (!e.contains("removed")) list.push_back(std::move(e));
    }
    for (const auto& [name, l] : p.remote) {
      if (list.size() >= limits_.maxLobbySnapshot) break;
      json e = ListEntry(name, &l);
      if (!e.contains("removed")) list.push_back(std::move(e));
    }
  }
  peer->Send(MakeFrame({{"op", "lobby"}, {"in", true}}));
  peer->Send(MakeFrame({{"op", "rooms"}, {"count", count}, {"list", std::move(list)}}));
}

void Registry::LeaveLobby(const std::string& partition, const std::shared_ptr<Peer>& peer) {
  std::lock_guard lock(mu_);
  auto it = partitions_.find(partition);
  if (it != partitions_.end()) it->second.lobby.erase(peer);
}

int Registry::RoomCount(const std::string& partition) {
  std::lock_guard lock(mu_);
  auto it = partitions_.find(partition);
  return it == partitions_.end() ? 0 : static_cast<int>(it->second.rooms.size() + it->second.remote.size());
}

std::size_t Registry::TotalRooms() {
  std::lock_guard lock(mu_);
  return totalRooms_;
}

void Registry::UpdateListing(const std::string& partition, const std::string& name, Listing listing) {
  std::lock_guard lock(mu_);
  Partition& p = partitions_[partition];
  auto& slot = p.listings[name];
  // Publish runs after joins and departures alike; a listing that did not change costs neither a
  // lobby frame nor a directory call.
  if (slot.players == listing.players && slot.maxPlayers == listing.maxPlayers && slot.open == listing.open &&
      slot.visible == listing.visible)
    return;
  slot = listing;
  MarkDirtyLocked(partition, p, name);
  if (directory_) directory_->Listed(partition, name, listing);
}

bool Registry::RemoveRoom(const std::string& partition, const std::string& name, const Room* room) {
  std::lock_guard lock(mu_);
  Partition& p = partitions_[partition];
  auto it = p.rooms.find(name);
  // The pointer test protects a newer room that has taken the same name. The caller must keep its
  // room alive itself, since the erase drops the registry's reference.
  if (it == p.rooms.end() || it->second.get() != room) return false;
  p.rooms.erase(it);
  p.listings.erase(name);
  std::erase(p.order, name);
  --totalRooms_;
  MarkDirtyLocked(partition, p, name);
  if (directory_) directory_->Removed(partition, name);
  return true;
}

// Call with mu_ held. The first change sets the flush time and later ones join it: with 100 ms,
// changes at 0 and 60 ms both go out at 100. A remote change at 20 ms with 50 ms allowed is due at
// 70 and pulls the timer forward.
void Registry::MarkDirtyLocked(const std::string& key, Partition& p, const std::string& name,
                               std::optional<std::chrono::milliseconds> within) {
  // Nobody to tell: a lobby join sends a fresh snapshot anyway.
  if (p.lobby.empty()) {
    p.dirty.clear();
    return;
  }
  p.dirty.insert(name);
  const auto due = time_.Now() + within.value_or(limits_.lobbyFlush);
  if (p.flushArmed && p.flushDue <= due) return;
  p.flushArmed = true;
  p.flushDue = due;
  if (!p.timer) p.timer = time_.MakeTimer(strand_);
  p.timer->At(due, [this, key] { Flush(key); });
}

// Changes are gathered for a short while and sent as one list, so a burst of
// joins costs each lobby member one frame rather than one per change.
void Registry::Flush(const std::string& key) {
  std::vector<std::shared_ptr<Peer>> peers;
  Frame frame;
  {
    std::lock_guard lock(mu_);
    Partition& p = partitions_[key];
    // Cleared before the early return, or MarkDirtyLocked would take the old due time for a
    // pending flush and set no timer again.
    p.flushArmed = false;
    if (p.dirty.empty() || p.lobby.empty()) {
      p.dirty.clear();
      return;
    }
    json list = json::array();
    // Names are gathered, not states, so each entry shows the room as it is now; a name without a
    // listing goes out as removed.
    for (const auto& name : p.dirty) {
      const Listing* li = nullptr;
      if (auto l = p.listings.find(name); l != p.listings.end()) li = &l->second;
      else if (auto r = p.remote.find(name); r != p.remote.end()) li = &r->second;
      list.push_back(ListEntry(name, li));
    }
    p.dirty.clear();
    frame = MakeFrame({{"op", "rooms"}, {"count", p.rooms.size() + p.remote.size()}, {"list", std::move(list)}});
    peers.assign(p.lobby.begin(), p.lobby.end());
  }
  for (auto& peer : peers) peer->Send(frame);
}

// ---------------------------------------------------------------- Room

Room::Room(asio::io_context& io, Registry& registry, std::string partition, std::string name,
           proto::RoomOptions options, net::PropertyTable props)
    : strand_(asio::make_strand(io)),
      timer_(registry.time().MakeTimer(strand_)),
      registry_(registry),
      partition_(std::move(partition)),
      name_(std::move(name)),
      options_(options),
      props_(std::move(props)) {}

// The handler holds the room through self, so a room removed from the registry stays alive until
// its queued work is done. The same goes for the other Post methods.
void Room::PostJoin(std::shared_ptr<Peer> peer, JoinRequest req, bool creating) {
  asio::post(strand_, [self = shared_from_this(), peer = std::move(peer), req = std::move(req), creating]() mutable {
    self->Join(std::move(peer), std::move(req), creating);
  });
}

void Room::PostMessage(std::shared_ptr<Peer> peer, proto::ClientMessage msg) {
  asio::post(strand_, Pool([self = shared_from_this(), peer = std::move(peer), msg = std::move(msg)]() mutable {
    self->Handle(peer, msg);
  }));
}

void Room::PostLeave(std::shared_ptr<Peer> peer, bool inactive) {
  asio::post(strand_, [self = shared_from_this(), peer = std::move(peer), inactive] {
    if (Member* m = self->FindByPeer(peer)) self->Depart(*m, inactive, true);
    else peer->Send(MakeFrame({{"op", "left"}, {"rooms", self->registry_.RoomCount(self->partition_)}}));
  });
}

void Room::PostDrop(std::shared_ptr<Peer> peer) {
  // If a rejoin has already moved the place to another connection, FindByPeer finds nothing and
  // the late drop of the old connection has no effect.
  asio::post(strand_, [self = shared_from_this(), peer = std::move(peer)] {
    // A dropped connection keeps its place for the player time-to-live.
    if (Member* m = self->FindByPeer(peer)) self->Depart(*m, true, false);
  });
}

int Room::Capacity() const { return options_.maxPlayers > 0 ? options_.maxPlayers : proto::kMaxPlayersCap; }

// peer must not be null: a member whose place is kept has a null peer and would match. The
// returned pointer must not be used after that member is erased.
Room::Member* Room::FindByPeer(const std::shared_ptr<Peer>& peer) {
  for (auto& [a, m] : members_)
    if (m.peer == peer) return &m;
  return nullptr;
}

json Room::PlayerJson(const Member& m) const {
  json p = {{"a", m.actor}, {"nick", m.nick}, {"props", proto::ToJson(m.props)}, {"inactive", m.peer == nullptr}};
  if (options_.publishUserId) p["uid"] = m.userId;
  if (m.number) p["num"] = *m.number;
  if (m.score) p["score"] = *m.score;
  return p;
}

void Room::Broadcast(const Frame& f, int exceptActor) {
  for (auto& [a, m] : members_)
    if (m.peer && a != exceptActor) m.peer->Send(f);
}

void Room::SendTo(int actor, const Frame& f) {
  auto it = members_.find(actor);
  if (it != members_.end() && it->second.peer) it->second.peer->Send(f);
}

bool Room::Listed() const {
  return options_.open && options_.visible && static_cast<int>(members_.size()) < Capacity();
}

void Room::Publish() {
  // A dead room has left the registry, and UpdateListing would create a listing without a room
  // behind it. The player count includes kept places, so 3 connected and 1 kept fill a room of 4.
  if (dead_) return;
  registry_.UpdateListing(partition_, name_,
                          {static_cast<int>(members_.size()), Capacity(), options_.open, options_.visible});
}

// Finds the player a kept place or makes a new one, picks a master if none is connected, then
// tells the others, the newcomer, its session and the registry, in that order. The refusals all
// come before the first change to the room.
void Room::Join(std::shared_ptr<Peer> peer, JoinRequest req, bool creating) {
  const char* reqName = proto::OpName(req.op);
  auto self = shared_from_this();
  auto fail = [&](int code, const std::string& msg) {
    peer->Send(FailFrame(reqName, code, msg));
    peer->RoomResult(self, false);
  };
  const bool random = req.op == Op::JoinRandom;
  if (dead_) {
    // The room expired between lookup and join: a create may start afresh.
    if (req.op == Op::JoinOrCreate || req.op == Op::Create) return registry_.Join(partition_, std::move(peer), std::move(req));
    return fail(random ? proto::kNoMatch : proto::kNoSuchRoom, "no room with this name exists");
  }
  if (FindByPeer(peer)) return fail(proto::kBusy, "already a member of this room");

  Member* m = nullptr;
  bool rejoined = false;
  if (req.op == Op::Rejoin) {
    for (auto& [a, mem] : members_)
      if (mem.token == req.token) m = &mem;
    if (!m) return fail(proto::kRejoinDenied, "no place is kept for this player in the room");
    if (m->peer) m->peer->Kick("the player rejoined from another connection");
    m->peer = peer;
    m->nick = req.nick;
    rejoined = true;
  } else {
    // A player id holds one place. The connection that left its place kept takes it back, as
    // with the token; a user id alone proves nothing, so another connection is refused.
    for (auto& [a, mem] : members_)
      if (!mem.peer && mem.userId == req.userId && (!m || mem.leftBy.lock() == peer)) m = &mem;
    if (m && m->leftBy.lock() != peer)
      return fail(random ? proto::kNoMatch : proto::kBusy, "a place is kept for this player in the room; rejoin to take it back");
    if (m) {
      m->peer = peer;
      m->nick = req.nick;
      rejoined = true;
    }
  }
  if (!m) {
    if (!creating && !options_.open) return fail(random ? proto::kNoMatch : proto::kRoomClosed, "the room is closed");
    if (static_cast<int>(members_.size()) >= Capacity())
      return fail(random ? proto::kNoMatch : proto::kRoomFull, "the room is full");
    Member nm;
    // Ids are not reused within a room: if player 2 leaves for good, the next newcomer still gets
    // a higher number than those before.
    nm.actor = nextActor_++;
    nm.peer = peer;
    nm.nick = req.nick;
    nm.userId = req.userId;
    nm.props = req.playerProps;
    nm.token = NewToken();
    m = &members_.emplace(nm.actor, std::move(nm)).first->second;
  }
  hadMember_ = true;
  const int actor = m->actor;
  bool masterChanged = false;
  // 0 means that no one is master. That, or a master without a connection, is met when the first
  // player enters or somebody comes into a room of kept places.
  if (master_ == 0 || !members_.count(master_) || !members_[master_].peer) {
    master_ = actor;
    masterChanged = true;
  }

  Broadcast(MakeFrame({{"op", "enter"}, {"p", PlayerJson(*m)}}), actor);
  if (masterChanged) Broadcast(MakeFrame({{"op", "master"}, {"a", master_}}), actor);

  json players = json::array();
  for (auto& [a, mem] : members_) players.push_back(PlayerJson(mem));
  json joined = {{"op", "joined"},
                 {"req", reqName},
                 {"room", name_},
                 {"actor", actor},
                 {"master", master_},
                 {"created", creating},
                 {"rejoined", rejoined},
                 {"scene", scene_},
                 {"props", proto::ToJson(props_)},
                 {"opts",
                  {{"max", Capacity()},
                   {"pttl", options_.playerTtlMs},
                   {"ettl", options_.emptyRoomTtlMs},
                   {"pub", options_.publishUserId},
                   {"open", options_.open},
                   {"visible", options_.visible}}},
                 {"players", std::move(players)},
                 {"token", m->token},
                 {"time", registry_.time().ServerTimeMs()}};
  peer->Send(MakeFrame(joined));
  // The replay directly follows the joined frame, and the strand keeps live calls behind it.
  // RoomResult comes last; a loopback session that closed meanwhile answers it with PostDrop,
  // which turns this into an ordinary drop.
  for (auto& f : buffered_) peer->Send(f);
  peer->RoomResult(self, true);
  Publish();
  Reschedule();
}

void Room::Handle(const std::shared_ptr<Peer>& peer, proto::ClientMessage& msg) {
  const char* req = proto::OpName(msg.op);
  Member* me = FindByPeer(peer);
  // A message can reach the strand after its sender's place is gone or has moved to another
  // connection.
  if (!me) return peer->Send(ErrorFrame(req, proto::kNotInRoom, "not a member of this room"));
  const int actor = me->actor;
  auto merged = [](net::PropertyTable base, const net::PropertyTable& upd) {
    for (auto& [k, v] : upd) base[k] = v;
    return base;
  };
  switch (msg.op) {
    case Op::RoomProps: {
      // The size is checked on the merged copy, so a refused update leaves the table as it was.
      // Members receive the changed keys, not the whole table.
      auto next = merged(props_, msg.props);
      if (next.size() > proto::kMaxPropsPerTable) return peer->Send(ErrorFrame(req, proto::kTooLarge, "the room property table is full"));
      props_ = std::move(next);
      return Broadcast(MakeFrame({{"op", "rprops"}, {"by", actor}, {"props", proto::ToJson(msg.props)}}));
    }
    case Op::PlayerProps:
    case Op::MyProps: {
      if (msg.op == Op::PlayerProps && msg.actor != actor)
        return peer->Send(ErrorFrame(req, proto::kBadValue, "a player may write only its own property table"));
      auto next = msg.flag ? msg.props : merged(me->props, msg.props);
      if (next.size() > proto::kMaxPropsPerTable) return peer->Send(ErrorFrame(req, proto::kTooLarge, "the player property table is full"));
      me->props = std::move(next);
      json j = {{"op", "pprops"}, {"a", actor}, {"by", actor}, {"props", proto::ToJson(msg.props)}};
      // The frame carries just what was sent, so without this mark receivers could not tell a
      // replacement from a merge.
      if (msg.flag) j["replace"] = true;
      return Broadcast(MakeFrame(j));
    }
    case Op::Nick:
      me->nick = msg.nick;
      return Broadcast(MakeFrame({{"op", "pprops"}, {"a", actor}, {"by", actor}, {"nick", msg.nick}}));
    case Op::PlayerNumber:
    case Op::PlayerScore: {
      auto it = members_.find(msg.actor);
      if (it == members_.end()) return peer->Send(ErrorFrame(req, proto::kBadValue, "no such player in the room"));
      json j = {{"op", "pprops"}, {"a", msg.actor}, {"by", actor}};
      if (msg.op == Op::PlayerNumber) {
        it->second.number = msg.value;
        j["num"] = msg.value;
      } else {
        // Adding here keeps concurrent additions from losing each other.
        it->second.score = msg.flag ? SaturatingAdd(it->second.score.value_or(0), msg.value) : msg.value;
        // The new total is sent, not the amount added: a score of 10 with 5 added goes out as 15.
        j["score"] = *it->second.score;
      }
      return Broadcast(MakeFrame(j));
    }
    case Op::Flags:
      if (actor != master_) return peer->Send(ErrorFrame(req, proto::kNotMaster, "only the master client may open, close, show or hide the room"));
      if (msg.open) options_.open = *msg.open;
      if (msg.visible) options_.visible = *msg.visible;
      Broadcast(MakeFrame({{"op", "flags"}, {"open", options_.open}, {"visible", options_.visible}}));
      return Publish();
    case Op::Rpc: {
      // After a scene change, calls still under way for the old scene end here. While scene_ is
      // empty, calls for any scene pass.
      if (!scene_.empty() && msg.scene != scene_)
        return peer->Send(ErrorFrame(req, proto::kBadValue, "a call for a scene the room has left was dropped"));
      // Both checks come before ++rpcSeq_, so a refused call uses up no number. Calls to Others or
      // Master do use one, and a member they do not go to sees a gap.
      if (msg.target == proto::Target::All && buffered_.size() >= registry_.limits().maxBufferedCalls)
        return peer->Send(ErrorFrame(req, proto::kTooLarge, "the room holds as many buffered calls as it can"));
      // One count per room: every member sees the same numbers in the same order, and a
      // replayed buffer carries the numbers its calls had the first time.
      Frame f = MakeFrame({{"op", "rpc"},
                           {"seq", ++rpcSeq_},
                           {"from", actor},
                           // Who was master when the room took the call: a device that gets it
                           // later from the buffer judges it by the same rule as those live.
                           {"master", master_},
                           {"scene", msg.scene},
                           {"view", msg.view},
                           {"name", msg.name},
                           {"args", proto::ToJson(msg.args)}});
      switch (msg.target) {
        case proto::Target::All:
          buffered_.push_back(f);
          // The sender gets its own call back in the room's order, like everybody else.
          return Broadcast(f);
        case proto::Target::Others:
          return Broadcast(f, actor);
        case proto::Target::Master:
          if (master_ != actor) SendTo(master_, f);
          return;
      }
      return;
    }
    case Op::Event: {
      // Events carry no number and are not buffered, so a player who joins later does not see
      // them.
      Frame f = MakeFrame({{"op", "ev"}, {"from", actor}, {"code", msg.code}, {"data", proto::ToJson(msg.args)}});
      switch (msg.target) {
        case proto::Target::All: return Broadcast(f);
        case proto::Target::Others: return Broadcast(f, actor);
        case proto::Target::Master: return SendTo(master_, f);
      }
      return;
    }
    case Op::Scene:
      if (actor != master_) return peer->Send(ErrorFrame(req, proto::kNotMaster, "only the master client may load a scene for the room"));
      scene_ = msg.scene;
      buffered_.clear();  // buffered calls belong to the scene they were sent in
      return Broadcast(MakeFrame({{"op", "scene"}, {"name", scene_}, {"by", actor}}), actor);
    default:
      return peer->Send(ErrorFrame(req, proto::kMalformed, "not a room operation"));
  }
}

// m must be connected, and must not be used after the erase, so peer and actor are copied first.
// The leaver is answered while it is still a member; the gone frame comes after its peer is
// cleared and does not reach it.
void Room::Depart(Member& m, bool keepPlace, bool notifyLeaver) {
  auto peer = m.peer;
  const int actor = m.actor;
  // Keeping a place needs a positive time-to-live: with playerTtlMs at 30000 the place expires 30
  // s from now, and with 0 even a dropped connection loses it at once.
  const bool inactive = keepPlace && options_.playerTtlMs > 0;
  if (notifyLeaver) {
    peer->Send(MakeFrame({{"op", "left"}, {"rooms", registry_.RoomCount(partition_)}}));
  }
  if (inactive) {
    // Remembered so that Join can give the place back to this same connection without the token.
    m.leftBy = m.peer;
    m.peer.reset();
    m.expires = registry_.time().Now() + std::chrono::milliseconds(options_.playerTtlMs);
  } else {
    members_.erase(actor);
    if (members_.empty()) emptySince_ = registry_.time().Now();
  }
  Broadcast(MakeFrame({{"op", "gone"}, {"a", actor}, {"inactive", inactive}}));
  if (actor == master_) ElectMaster();
  Publish();
  Reschedule();
}

// The active member with the lowest id takes over; everybody is told.
void Room::ElectMaster() {
  int next = 0;
  for (auto& [a, m] : members_)
    if (m.peer) {
      next = a;
      break;
    }
  master_ = next;
  if (next) Broadcast(MakeFrame({{"op", "master"}, {"a", next}}));
}

// One timer serves the whole room, set to the earliest thing that can fall due: places kept until
// 10 s and 25 s arm it for 10, and OnTimer calls back here for the 25. A room that has not yet had
// a member does not count as empty.
void Room::Reschedule() {
  if (dead_) return;
  auto deadline = Clock::time_point::max();
  for (auto& [a, m] : members_)
    if (!m.peer) deadline = std::min(deadline, m.expires);
  if (hadMember_ && members_.empty())
    deadline = std::min(deadline, emptySince_ + std::chrono::milliseconds(options_.emptyRoomTtlMs));
  if (deadline == Clock::time_point::max()) {
    timer_->Cancel();
    return;
  }
  // The handler holds the room, so an armed timer keeps it alive until it fires or is cancelled.
  timer_->At(deadline, [self = shared_from_this()] { self->OnTimer(); });
}

void Room::OnTimer() {
  if (dead_) return;
  const auto now = registry_.time().Now();
  std::vector<int> expired;
  auto lastExpiry = Clock::time_point::min();
  for (auto& [a, m] : members_)
    if (!m.peer && m.expires <= now) {
      expired.push_back(a);
      lastExpiry = std::max(lastExpiry, m.expires);
    }
  for (int a : expired) {
    members_.erase(a);
    Broadcast(MakeFrame({{"op", "gone"}, {"a", a}, {"inactive", false}}));
  }
  // The empty-room time starts when the last kept place expires, not at the last drop.
  if (!expired.empty() && members_.empty()) emptySince_ = lastExpiry;
  // If the last place expired at 30 s, emptyRoomTtlMs is 10000 and the handler runs at 45 s, the
  // room closes in this call, as 45 is past 40.
  if (members_.empty() && now >= emptySince_ + std::chrono::milliseconds(options_.emptyRoomTtlMs)) {
    // Joins already queued on the strand find this flag set and the room removed: a create goes
    // back to the registry for a new room, and the others are refused.
    dead_ = true;
    buffered_.clear();
    registry_.RemoveRoom(partition_, name_, this);
    qv::log::Info("Room closed after its time-to-live ({} rooms left)", registry_.TotalRooms());
    return;
  }
  Publish();
  Reschedule();
}

}  // namespace qv::server
