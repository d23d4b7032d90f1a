#include "server/cluster/node.h"

#include <nlohmann/json.hpp>
#include <random>

#include "engine/log.h"

namespace qv::server::cluster {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace proto = net::proto;
using proto::Op;

namespace {

constexpr const char* kSeq = "qv:seq";
constexpr const char* kNodes = "qv:nodes";
constexpr const char* kRooms = "qv:rooms";
constexpr const char* kLobby = "qv:lobby";

std::string NodeKey(long long id) { return "qv:node:" + std::to_string(id); }

// A room is known by its partition (application and version, already joined by a newline)
// and its name, which holds no control characters: the last newline splits them.
std::string Field(const std::string& partition, const std::string& name) { return partition + "\n" + name; }
std::pair<std::string, std::string> Split(const std::string& field) {
  auto at = field.rfind('\n');
  if (at == std::string::npos) return {"", field};
  return {field.substr(0, at), field.substr(at + 1)};
}

json ListingJson(const RoomListing& l) {
  return {{"n", l.players}, {"max", l.maxPlayers}, {"open", l.open}, {"visible", l.visible}};
}

std::optional<RoomListing> ReadListing(const json& j) {
  if (!j.is_object()) return std::nullopt;
  RoomListing l;
  l.players = j.value("n", 0);
  l.maxPlayers = j.value("max", 0);
  l.open = j.value("open", true);
  l.visible = j.value("visible", true);
  return l;
}

// Deletes a directory entry only while it still names the given node, so a node cleaning up
// after a dead one never removes a room another node has claimed since.
constexpr const char* kDeleteIfHeldBy =
    "local v = redis.call('HGET', KEYS[1], ARGV[1]) "
    "if v and cjson.decode(v).node == tonumber(ARGV[2]) then redis.call('HDEL', KEYS[1], ARGV[1]) return 1 end "
    "return 0";

}  // namespace

std::optional<Node::NodeInfo> Node::ReadPeer(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  NodeInfo p;
  p.host = j.value("host", "");
  p.port = j.value("port", 0);
  p.rooms = j.value("rooms", 0LL);
  p.players = j.value("players", 0LL);
  p.capacity = j.value("capacity", 0LL);
  if (p.host.empty() || p.port <= 0) return std::nullopt;
  return p;
}

Node::Node(NodeConfig config)
    : cfg_(std::move(config)), cmd_(cfg_.redis, cfg_.timeout), sub_(cfg_.redis, cfg_.timeout),
      claim_(cfg_.redis, cfg_.timeout) {
  if (auto v = cmd_.Command({"INCR", kSeq}); v && v->kind == RedisValue::Kind::Integer) {
    id_ = v->integer;
  } else {
    // Without Redis a random number keeps user ids apart with high probability.
    std::random_device rd;
    id_ = 1000000 + static_cast<long long>(rd() % 1000000000u);
    qv::log::Error("Redis at {}:{} cannot be reached ({}); this node numbers itself {} and serves on its own until it can",
                   cfg_.redis.host, cfg_.redis.port, v ? v->str : cmd_.LastError(), id_);
  }
}

Node::~Node() { Stop(); }

void Node::Serve(Registry& registry, std::function<NodeLoad()> load, std::string host, int port) {
  registry_ = &registry;
  load_ = std::move(load);
  host_ = std::move(host);
  port_ = port;
  qv::log::Info("Cluster node {} at {}:{}, directory in Redis at {}:{}", id_, host_, port_, cfg_.redis.host,
                cfg_.redis.port);
  thread_ = std::thread([this] { Loop(); });
}

void Node::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // A node that stops politely leaves the directory at once rather than by expiry.
  if (cmd_.Connected()) {
    std::map<std::string, RoomListing> mine;
    {
      std::lock_guard lock(mu_);
      mine = local_;
    }
    for (auto& [field, l] : mine) Publish(field, id_, std::nullopt);
    cmd_.Command({"DEL", NodeKey(id_)});
    cmd_.Command({"SREM", kNodes, std::to_string(id_)});
  }
}

// ---------------------------------------------------------------- I/O threads

void Node::Listed(const std::string& partition, const std::string& name, const RoomListing& listing) {
  const std::string field = Field(partition, name);
  {
    std::lock_guard lock(mu_);
    local_[field] = listing;
    queue_.push_back({field, listing});
  }
  wake_.notify_one();
}

void Node::Removed(const std::string& partition, const std::string& name) {
  const std::string field = Field(partition, name);
  {
    std::lock_guard lock(mu_);
    local_.erase(field);
    queue_.push_back({field, std::nullopt});
  }
  wake_.notify_one();
}

// The holder of a room not held here: from what pub/sub brought, else asked of Redis (a room
// made a moment ago on another node may not have been announced yet).
std::optional<Node::Held> Node::Holder(const std::string& field) {
  {
    std::lock_guard lock(mu_);
    if (auto it = remote_.find(field); it != remote_.end() && peers_.count(it->second.node)) return it->second;
  }
  if (!fresh_) return std::nullopt;
  std::lock_guard lock(claimMu_);
  auto v = claim_.Command({"HGET", kRooms, field});
  if (!v || v->kind != RedisValue::Kind::String) return std::nullopt;
  json j = json::parse(v->str, nullptr, false);
  if (!j.is_object() || !j.contains("node") || !j["node"].is_number_integer()) return std::nullopt;
  Held h;
  h.node = j["node"].get<long long>();
  if (auto l = ReadListing(j)) h.listing = *l;
  return h;
}

// A live node by number: known from the last beat, else read from its key (a node that
// started since may already hold rooms).
std::optional<Node::NodeInfo> Node::PeerOf(long long node) {
  {
    std::lock_guard lock(mu_);
    if (auto p = peers_.find(node); p != peers_.end()) return p->second;
  }
  if (!fresh_) return std::nullopt;
  std::optional<RedisValue> v;
  {
    std::lock_guard lock(claimMu_);
    v = claim_.Command({"GET", NodeKey(node)});
  }
  if (!v || v->kind != RedisValue::Kind::String) return std::nullopt;
  auto p = ReadPeer(v->str);
  if (p) {
    std::lock_guard lock(mu_);
    peers_.emplace(node, *p);
  }
  return p;
}

Directory::Route Node::Place(const std::string& partition, const JoinRequest& req) {
  Route here;
  auto at = [&](long long node) -> std::optional<Route> {
    if (auto p = PeerOf(node)) return Route{Route::Kind::Elsewhere, p->host, p->port};
    return std::nullopt;
  };

  if (req.op == Op::JoinRandom) {
    // None open here: any open room of another live node.
    std::lock_guard lock(mu_);
    for (auto& [field, h] : remote_) {
      const RoomListing& l = h.listing;
      if (Split(field).first != partition || !l.open || !l.visible || l.players >= l.maxPlayers) continue;
      if (auto p = peers_.find(h.node); p != peers_.end()) return {Route::Kind::Elsewhere, p->second.host, p->second.port};
    }
    return here;
  }

  const std::string field = Field(partition, req.room);
  if (auto h = Holder(field); h && h->node != id_) {
    if (req.op == Op::Create) return {Route::Kind::Taken, "", 0};
    if (auto r = at(h->node)) return *r;
    // Its node is gone: the name is free again (the entry is cleaned up by the reaper).
  }
  if (req.op != Op::Create && req.op != Op::JoinOrCreate) return here;

  // A new room goes to the node with the most room to spare; only a clear difference moves
  // it, so nodes with stale figures of each other do not send a client back and forth.
  if (load_) {
    const NodeLoad mine = load_();
    const long long mySpare = static_cast<long long>(mine.capacity) - static_cast<long long>(mine.players);
    const long long margin = std::max<long long>(64, static_cast<long long>(mine.capacity) / 10);
    std::optional<Route> best;
    long long bestSpare = mySpare + margin;
    std::lock_guard lock(mu_);
    for (auto& [id, p] : peers_) {
      const long long spare = p.capacity - p.players;
      if (spare > bestSpare) {
        bestSpare = spare;
        best = Route{Route::Kind::Elsewhere, p.host, p.port};
      }
    }
    if (best) return *best;
  }
  if (!fresh_) return here;  // Redis away: created here, announced when it returns

  json value = ListingJson({0, req.options.maxPlayers > 0 ? req.options.maxPlayers : proto::kMaxPlayersCap,
                            req.options.open, req.options.visible});
  value["node"] = id_;
  std::optional<RedisValue> v;
  {
    std::lock_guard lock(claimMu_);
    v = claim_.Command({"HSETNX", kRooms, field, value.dump()});
  }
  if (!v || v->kind != RedisValue::Kind::Integer) return here;  // Redis failed mid-claim: as if away
  if (v->integer == 1) return here;
  // Someone claimed it first; a join-or-create follows it there.
  auto h = Holder(field);
  if (!h || h->node == id_) return here;
  if (req.op == Op::Create) return {Route::Kind::Taken, "", 0};
  if (auto r = at(h->node)) return *r;
  return here;
}

// ---------------------------------------------------------------- the node's thread

void Node::Loop() {
  auto nextTry = Clock::now();
  auto nextBeat = Clock::now();
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (stop_) return;
    }
    if (!fresh_) {
      if (Clock::now() < nextTry) {
        std::unique_lock lock(mu_);
        wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stop_; });
        continue;
      }
      nextTry = Clock::now() + cfg_.retry;
      if (!Connect()) continue;
      nextBeat = Clock::now();
    }
    std::vector<RedisValue> got;
    if (!sub_.Read(std::chrono::milliseconds(5), got)) {
      Lost(sub_.LastError());
      continue;
    }
    for (auto& m : got)
      if (m.kind == RedisValue::Kind::Array && m.elements.size() == 3 && m.elements[0].str == "message")
        Apply(m.elements[2].str);
    if (!Flush()) continue;
    if (Clock::now() >= nextBeat) {
      nextBeat = Clock::now() + cfg_.beat;
      Beat();
    }
  }
}

bool Node::Connect() {
  if (!cmd_.Ensure() || !sub_.Ensure() || !sub_.Send({"SUBSCRIBE", kLobby})) {
    Lost(!cmd_.Connected() ? cmd_.LastError() : sub_.LastError());
    return false;
  }
  fresh_ = true;  // Beat and LoadAll below clear it again if Redis fails
  if (lostLogged_) graceUntil_ = Clock::now() + cfg_.nodeTtl;
  if (!Beat()) return false;
  // Everything held here goes (back) into the directory, then the others' rooms are read.
  std::map<std::string, RoomListing> mine;
  {
    std::lock_guard lock(mu_);
    mine = local_;
    queue_.clear();
  }
  for (auto& [field, l] : mine)
    if (!Publish(field, id_, l)) return false;
  if (!LoadAll()) return false;
  std::size_t others = 0;
  {
    std::lock_guard lock(mu_);
    others = remote_.size();
  }
  if (lostLogged_) qv::log::Info("Redis is back: the directory caught up ({} rooms here, {} on other nodes)", mine.size(), others);
  lostLogged_ = false;
  return true;
}

void Node::Lost(const std::string& why) {
  fresh_ = false;
  cmd_.Reset();
  sub_.Reset();
  {
    std::lock_guard lock(claimMu_);
    claim_.Reset();
  }
  if (!lostLogged_)
    qv::log::Error("Redis at {}:{} is unreachable ({}): serving the rooms held here, the directory is stale until it returns",
                   cfg_.redis.host, cfg_.redis.port, why);
  lostLogged_ = true;
}

std::string Node::NodeRecord() const {
  NodeLoad l = load_ ? load_() : NodeLoad{};
  return json{{"host", host_}, {"port", port_}, {"rooms", l.rooms}, {"players", l.players}, {"capacity", l.capacity}}.dump();
}

// Renews this node's key and reads the others'; nodes whose key expired are forgotten.
bool Node::Beat() {
  const auto ttl = std::to_string(cfg_.nodeTtl.count());
  auto set = cmd_.Command({"SET", NodeKey(id_), NodeRecord(), "PX", ttl});
  auto add = set ? cmd_.Command({"SADD", kNodes, std::to_string(id_)}) : std::nullopt;
  auto ids = add ? cmd_.Command({"SMEMBERS", kNodes}) : std::nullopt;
  if (!ids || ids->kind != RedisValue::Kind::Array) {
    Lost(cmd_.LastError());
    return false;
  }
  std::vector<std::string> mget{"MGET"};
  std::vector<long long> order;
  for (auto& e : ids->elements) {
    long long n = std::atoll(e.str.c_str());
    if (n == id_ || n <= 0) continue;
    order.push_back(n);
    mget.push_back(NodeKey(n));
  }
  std::map<long long, NodeInfo> live;
  std::vector<long long> dead;
  if (!order.empty()) {
    auto recs = cmd_.Command(mget);
    if (!recs || recs->kind != RedisValue::Kind::Array || recs->elements.size() != order.size()) {
      Lost(cmd_.LastError());
      return false;
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
      const RedisValue& r = recs->elements[i];
      auto p = r.kind == RedisValue::Kind::String ? ReadPeer(r.str) : std::nullopt;
      if (!p) {
        dead.push_back(order[i]);
        continue;
      }
      live.emplace(order[i], std::move(*p));
    }
  }
  // Just after Redis came back (perhaps empty) the others may not have renewed their keys
  // yet: nobody is declared gone until a key's lifetime has passed.
  if (Clock::now() < graceUntil_) {
    std::lock_guard lock(mu_);
    for (auto& [id, p] : peers_) live.emplace(id, p);
    dead.clear();
  }
  std::vector<long long> gone;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, p] : peers_)
      if (!live.count(id)) gone.push_back(id);
    peers_ = std::move(live);
  }
  for (long long n : gone) qv::log::Info("Cluster node {} is gone", n);
  for (long long n : gone) ForgetNode(n);
  for (long long n : dead) {
    ForgetNode(n);
    cmd_.Command({"SREM", kNodes, std::to_string(n)});
  }
  return true;
}

// A dead node's rooms leave every lobby list; its directory entries are removed (by whichever
// node gets there first) and the removal announced.
void Node::ForgetNode(long long node) {
  std::vector<std::string> fields;
  {
    std::lock_guard lock(mu_);
    for (auto& [field, h] : remote_)
      if (h.node == node) fields.push_back(field);
  }
  for (auto& f : fields) {
    SetRemote(f, std::nullopt);
    if (!fresh_) continue;
    auto v = cmd_.Command({"EVAL", kDeleteIfHeldBy, "1", kRooms, f, std::to_string(node)});
    if (v && v->kind == RedisValue::Kind::Integer && v->integer == 1)
      cmd_.Command({"PUBLISH", kLobby, json{{"node", node}, {"room", f}}.dump()});
  }
}

bool Node::Flush() {
  std::vector<Change> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(queue_);
  }
  for (auto& c : batch)
    if (!Publish(c.field, id_, c.listing)) return false;
  return true;
}

bool Node::Publish(const std::string& field, long long node, const std::optional<RoomListing>& listing) {
  json msg = {{"node", node}, {"room", field}};
  std::optional<RedisValue> v;
  if (listing) {
    json value = ListingJson(*listing);
    value["node"] = node;
    msg["l"] = ListingJson(*listing);
    v = cmd_.Command({"HSET", kRooms, field, value.dump()});
  } else {
    v = cmd_.Command({"EVAL", kDeleteIfHeldBy, "1", kRooms, field, std::to_string(node)});
  }
  if (v) v = cmd_.Command({"PUBLISH", kLobby, msg.dump()});
  if (!v) {
    Lost(cmd_.LastError());
    return false;
  }
  return true;
}

bool Node::LoadAll() {
  auto all = cmd_.Command({"HGETALL", kRooms});
  if (!all || all->kind != RedisValue::Kind::Array) {
    Lost(cmd_.LastError());
    return false;
  }
  std::map<std::string, Held> now;
  for (std::size_t i = 0; i + 1 < all->elements.size(); i += 2) {
    json j = json::parse(all->elements[i + 1].str, nullptr, false);
    if (!j.is_object() || !j.contains("node") || !j["node"].is_number_integer()) continue;
    Held h;
    h.node = j["node"].get<long long>();
    if (h.node == id_) continue;
    if (auto l = ReadListing(j)) h.listing = *l;
    now.emplace(all->elements[i].str, h);
  }
  std::vector<std::string> stale;
  {
    std::lock_guard lock(mu_);
    for (auto& [f, h] : remote_)
      if (!now.count(f)) stale.push_back(f);
  }
  for (auto& f : stale) SetRemote(f, std::nullopt);
  for (auto& [f, h] : now) SetRemote(f, h);
  return true;
}

void Node::Apply(const std::string& payload) {
  json j = json::parse(payload, nullptr, false);
  if (!j.is_object() || !j.contains("node") || !j["node"].is_number_integer() || !j.contains("room") ||
      !j["room"].is_string())
    return;
  const long long node = j["node"].get<long long>();
  if (node == id_) return;
  const std::string field = j["room"].get<std::string>();
  if (auto l = j.find("l"); l != j.end()) {
    if (auto listing = ReadListing(*l)) SetRemote(field, Held{node, *listing});
  } else {
    std::lock_guard lock(mu_);
    auto it = remote_.find(field);
    // Only the holder's removal counts: the name may already be claimed by another node.
    if (it == remote_.end() || it->second.node != node) return;
  }
  if (!j.contains("l")) SetRemote(field, std::nullopt);
}

void Node::SetRemote(const std::string& field, std::optional<Held> held) {
  {
    std::lock_guard lock(mu_);
    if (held) {
      auto it = remote_.find(field);
      if (it != remote_.end() && it->second.node == held->node && it->second.listing.players == held->listing.players &&
          it->second.listing.maxPlayers == held->listing.maxPlayers && it->second.listing.open == held->listing.open &&
          it->second.listing.visible == held->listing.visible)
        return;
      remote_[field] = *held;
    } else if (!remote_.erase(field)) {
      return;
    }
  }
  auto [partition, name] = Split(field);
  if (registry_) registry_->SetRemoteListing(partition, name, held ? std::optional<RoomListing>(held->listing) : std::nullopt);
}

}  // namespace qv::server::cluster
