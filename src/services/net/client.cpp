/*
 * Runs one player's session with a room server over a JSON message stream. The transport's sink
 * stamps each event with a connection number and queues it in a shared inbox; Poll empties the
 * inbox on the caller's thread and passes current items through Handle and HandleMessage, which
 * update the state and room before telling listeners. Requests are checked against the state,
 * sent, and answered in a later Poll. Poll also drives reconnect attempts, busy retries and held
 * remote calls, so it has to run regularly. Player and Room are light handles that look up the
 * client's current room on each call.
 */
#include "services/net/client.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <cmath>
#include <mutex>
#include <random>
#include <set>
#include <nlohmann/json.hpp>

#include "engine/log.h"
#include "services/net/protocol.h"
#include "services/net/transport.h"

namespace qv::net {

using nlohmann::json;

namespace {

// Bounds the calls that wait for a receiver; at the limit DeliverCall drops the oldest one to make
// room.
constexpr std::size_t kMaxHeldCalls = 1024;

// A monotonic clock, so changing the system time does not move any deadline. Its zero point is
// arbitrary: only differences between two readings mean something.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads as 64 bits first and then checks the range, so 3000000000 gives the fallback instead of a
// wrapped number. A float such as 2.0 also counts as missing.
int IntOr(const json& j, const char* key, int fallback) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return fallback;
  auto v = it->get<std::int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return fallback;
  return static_cast<int>(v);
}

// As IntOr but without narrowing, for server times and sequence numbers that may not fit an int.
std::int64_t Int64Or(const json& j, const char* key, std::int64_t fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

bool BoolOr(const json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string StrOr(const json& j, const char* key, std::string fallback = {}) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A missing table and one the parser refuses both read as empty, so a bad field does not stop the
// rest of the message from being used.
PropertyTable TableOf(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  auto t = proto::TableFromJson(*it, proto::kMaxPropsPerTable);
  return t ? std::move(*t) : PropertyTable{};
}

ValueList ListOf(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  auto l = proto::ValuesFromJson(*it);
  return l ? std::move(*l) : ValueList{};
}

// Handles return tables by reference, so a stale handle needs an empty table that outlives the
// call.
const PropertyTable kEmptyTable;

}  // namespace

const char* StateName(ClientState s) {
  switch (s) {
    case ClientState::Disconnected: return "Disconnected";
    case ClientState::Connecting: return "Connecting";
    case ClientState::ConnectedToMaster: return "ConnectedToMaster";
    case ClientState::JoiningLobby: return "JoiningLobby";
    case ClientState::JoinedLobby: return "JoinedLobby";
    case ClientState::Joining: return "Joining";
    case ClientState::Joined: return "Joined";
    case ClientState::Leaving: return "Leaving";
    case ClientState::Disconnecting: return "Disconnecting";
  }
  return "?";
}

const char* RejoinEndName(RejoinEnd e) {
  switch (e) {
    case RejoinEnd::KeepTimeOver: return "KeepTimeOver";
    case RejoinEnd::RoomGone: return "RoomGone";
    case RejoinEnd::ServerGone: return "ServerGone";
    case RejoinEnd::Refused: return "Refused";
  }
  return "?";
}

// These texts are not the enumerators' own spelling: ClientDisconnect reads
// "DisconnectByClientLogic" and ServerClosed "DisconnectByServer". They go to the log and into the
// reason of a failed reconnect attempt.
const char* CauseName(DisconnectCause c) {
  switch (c) {
    case DisconnectCause::None: return "None";
    case DisconnectCause::ClientDisconnect: return "DisconnectByClientLogic";
    case DisconnectCause::ExceptionOnConnect: return "ExceptionOnConnect";
    case DisconnectCause::ServerClosed: return "DisconnectByServer";
    case DisconnectCause::ConnectionLost: return "ConnectionLost";
  }
  return "?";
}

// What the worker hands to the main thread.
struct Client::Inbound {
  // Number of the connection the item came from. Poll skips items whose number is not the client's
  // current one.
  std::uint64_t generation = 0;
  // Local is a call this client addressed to itself as master; it comes from PushLocal and not
  // from the transport.
  enum class Kind { Open, Message, Closed, Local } kind = Kind::Message;
  json message;
  DisconnectCause cause = DisconnectCause::None;
  std::string reason;
  // Filled for Local items; Handle checks it before delivering.
  std::optional<RemoteCall> local;
};

// Held by shared_ptr in both the client and each transport sink, so an event that arrives late
// still finds a live queue. The mutex guards the items, since the sink may run on another thread
// than Poll.
struct Client::Inbox {
  std::mutex mu;
  std::deque<Inbound> items;
  void Push(Inbound in) {
    std::lock_guard lock(mu);
    items.push_back(std::move(in));
  }
  // A server frame: one message or an array of them (a batch). Parsed on the worker, to keep
  // the frame short on the main thread; what is not a JSON object is dropped.
  void PushFrame(std::uint64_t generation, std::string_view data) {
    // The last argument turns exceptions off: bad text comes back as a discarded value, which is
    // tested next.
    json j = json::parse(data, nullptr, false);
    if (j.is_discarded()) {
      qv::log::Error("Ignored a server message that is not JSON");
      return;
    }
    // Each message of a batch becomes its own item. If handling the first starts a new connection,
    // the rest then carry an old number and Poll skips them.
    auto push = [&](json m) {
      if (!m.is_object()) return;
      Inbound one;
      one.generation = generation;
      one.message = std::move(m);
      Push(std::move(one));
    };
    if (j.is_array()) {
      for (auto& m : j) push(std::move(m));
    } else {
      push(std::move(j));
    }
  }
};

// ------------------------------------------------------------ Player, Room

bool Player::IsValid() const { return client_ && client_->FindPlayer(actor_) && epoch_ == client_->roomEpoch_; }

// The validity check behind these getters wants the actor in the room and the handle's epoch equal
// to the client's. The epoch moves on every join and leave, so a handle from an earlier room reads
// as empty even if its actor number is in use again.
std::string Player::NickName() const {
  auto* p = IsValid() ? client_->FindPlayer(actor_) : nullptr;
  return p ? p->nick : std::string();
}

std::string Player::UserId() const {
  auto* p = IsValid() ? client_->FindPlayer(actor_) : nullptr;
  return p ? p->userId : std::string();
}

bool Player::IsLocal() const { return IsValid() && client_->room_->localActor == actor_; }
bool Player::IsMasterClient() const { return IsValid() && client_->room_->master == actor_; }
bool Player::IsInactive() const {
  auto* p = IsValid() ? client_->FindPlayer(actor_) : nullptr;
  return p && p->inactive;
}

// The reference points into the client's room state, which later messages change or remove. Copy
// the table to keep it beyond the next Poll.
const PropertyTable& Player::CustomProperties() const {
  auto* p = IsValid() ? client_->FindPlayer(actor_) : nullptr;
  return p ? p->props : kEmptyTable;
}

std::optional<Value> Player::Property(const std::string& key) const {
  auto& t = CustomProperties();
  auto it = t.find(key);
  return it == t.end() ? std::nullopt : std::optional<Value>(it->second);
}

Player Player::GetNext() const { return GetNextFor(actor_); }

// Walks the players as a ring in actor order. With actors 1, 3 and 7, the next for 3 is 7 and for
// 7 it is 1 again; 4, which is not in the room, also gives 7. A lone player gets itself. Inactive
// members are part of the ring. The map cannot be empty here, because IsValid found this player in
// it.
Player Player::GetNextFor(int actor) const {
  if (!IsValid()) return {};
  auto& players = client_->room_->players;
  auto it = players.upper_bound(actor);
  if (it == players.end()) it = players.begin();
  return Player(client_, it->first, epoch_);
}

// Zero stands both for a score of zero and for none set, or a handle that is no longer valid.
std::int32_t Player::GetScore() const {
  auto* p = IsValid() ? client_->FindPlayer(actor_) : nullptr;
  return p && p->score ? *p->score : 0;
}

// Sends a request and leaves the local copy alone; GetScore shows the new value once the server's
// "pprops" message has been handled.
void Player::SetScore(std::int32_t score) const {
  if (IsValid()) client_->WritePlayerStat(actor_, "score", score, false);
}

// Sends the difference, not a sum made from the local copy, which may lag. Two calls with 10
// before any answer go out as two additions rather than as the same total twice.
void Player::AddScore(std::int32_t delta) const {
  if (IsValid()) client_->WritePlayerStat(actor_, "score", delta, true);
}

// Minus one means no number is set, which keeps 0 usable as a real player number.
std::int32_t Player::GetPlayerNumber() const {
  auto* p = IsValid() ? client_->FindPlayer(actor_) : nullptr;
  return p && p->number ? *p->number : -1;
}

void Player::SetPlayerNumber(std::int32_t number) const {
  if (IsValid()) client_->WritePlayerStat(actor_, "num", number, false);
}

// Carries no epoch, unlike a Player: a Room handle kept from one room reads the next one after the
// client joins it.
bool Room::IsValid() const { return client_ && client_->room_.has_value(); }
std::string Room::Name() const { return IsValid() ? client_->room_->name : std::string(); }
int Room::PlayerCount() const { return IsValid() ? static_cast<int>(client_->room_->players.size()) : 0; }
int Room::MaxPlayers() const { return IsValid() ? client_->room_->maxPlayers : 0; }
bool Room::IsOpen() const { return IsValid() && client_->room_->open; }
bool Room::IsVisible() const { return IsValid() && client_->room_->visible; }
int Room::MasterClientId() const { return IsValid() ? client_->room_->master : 0; }

// Sends just the flag that changes. IsOpen follows when the server's "flags" message arrives.
void Room::SetIsOpen(bool open) const {
  if (!client_ || !client_->Ready("set the room open or closed")) return;
  json j = {{"op", "flags"}, {"open", open}};
  client_->SendJson(&j);
}

void Room::SetIsVisible(bool visible) const {
  if (!client_ || !client_->Ready("show or hide the room")) return;
  json j = {{"op", "flags"}, {"visible", visible}};
  client_->SendJson(&j);
}

const PropertyTable& Room::CustomProperties() const { return IsValid() ? client_->room_->props : kEmptyTable; }

std::optional<Value> Room::Property(const std::string& key) const {
  auto& t = CustomProperties();
  auto it = t.find(key);
  return it == t.end() ? std::nullopt : std::optional<Value>(it->second);
}

// Sends the given keys; the local table changes when the "rprops" message comes back and is
// merged.
void Room::SetCustomProperties(const PropertyTable& update) const {
  if (!client_ || !client_->Ready("set room properties")) return;
  json j = {{"op", "rprops"}, {"props", proto::ToJson(update)}};
  client_->SendJson(&j);
}

// In actor order, with inactive members whose place is still kept included.
std::vector<Player> Room::Players() const {
  std::vector<Player> out;
  if (!IsValid()) return out;
  for (auto& [a, p] : client_->room_->players) out.push_back(Player(client_, a, client_->roomEpoch_));
  return out;
}

Player Room::GetPlayer(int actor) const {
  if (!IsValid() || !client_->room_->players.count(actor)) return {};
  return Player(client_, actor, client_->roomEpoch_);
}

// ------------------------------------------------------------ Client

Client::Client() : Client(ClientSettings{}) {}

// The inbox exists before any connection, so every sink can share it. SetRandom with an empty
// function installs the default generator, without which the retry delays would have nothing to
// call.
Client::Client(ClientSettings settings)
    : settings_(std::move(settings)), nowMs_(SteadyMs), inbox_(std::make_shared<Inbox>()) {
  SetRandom({});
}

void Client::SetRandom(std::function<double()> uniform01) {
  if (!uniform01) {
    // Shared ownership, because std::function copies its target: all copies then draw from one
    // sequence instead of each repeating it.
    auto gen = std::make_shared<std::mt19937_64>(std::random_device{}());
    uniform01 = [gen] { return std::uniform_real_distribution<double>(0.0, 1.0)(*gen); };
  }
  random01_ = std::move(uniform01);
}

// Zero means either that no reconnect is running or that an attempt is under way, as a negative
// nextAtMs marks the latter.
double Client::ReconnectDelaySeconds() const {
  if (!reconnect_ || reconnect_->nextAtMs < 0) return 0;
  return std::max<std::int64_t>(0, reconnect_->nextAtMs - nowMs_()) / 1000.0;
}

void Client::SetClock(std::function<std::int64_t()> nowMs) {
  if (!nowMs) nowMs = SteadyMs;
  // Keep the current estimate of server time across the change of clock.
  const std::int64_t server = ServerTimeMs();
  // The server time had to be read before this assignment, as it combines the old clock with the
  // old base. If the estimate was 50000 and the new clock reads 7, the bases become 50000 and 7,
  // and ServerTimeMs goes on from 50000.
  nowMs_ = std::move(nowMs);
  serverTimeBase_ = server;
  localTimeBase_ = nowMs_();
}

// Ends the transport before the other members go. No listener is called.
Client::~Client() { transport_.reset(); }

// Gives up its own receiver first, then takes over the other's. Clearing the source's pointer
// keeps a later Reset there from unregistering the receiver that has just moved.
Client::Registration& Client::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    Reset();
    client_ = o.client_;
    id_ = o.id_;
    o.client_ = nullptr;
  }
  return *this;
}

// Can be called again without effect. The pointer to the client is a plain one, so the client has
// to outlive its registrations.
void Client::Registration::Reset() {
  if (client_) client_->Unregister(id_);
  client_ = nullptr;
}

// The pointer leads into the room state; do not keep it across a listener call or a Poll, where
// the player or the room can go.
const Client::PlayerState* Client::FindPlayer(int actor) const {
  if (!room_) return nullptr;
  auto it = room_->players.find(actor);
  return it == room_->players.end() ? nullptr : &it->second;
}

// Before the hello has gone out a new nickname or property table is just stored, and the hello
// carries it. Sending it earlier would put another message ahead of the hello.
bool Client::CanSend() const { return transport_ && helloSent_ && IsConnected(); }

void Client::SetNickName(std::string nick) {
  nick_ = std::move(nick);
  if (CanSend()) {
    json j = {{"op", "nick"}, {"nick", nick_}};
    SendJson(&j);
  }
}

// Counts an attempt in progress as connected; IsConnectedAndReady is the test for being able to
// make requests.
bool Client::IsConnected() const {
  return state_ != ClientState::Disconnected && state_ != ClientState::Disconnecting;
}

// The three resting states, where no connect, join or leave is waiting for its answer.
bool Client::IsConnectedAndReady() const {
  return state_ == ClientState::ConnectedToMaster || state_ == ClientState::JoinedLobby || state_ == ClientState::Joined;
}

// If the server said 100000 when the local clock read 400, a local 650 gives 100250. The message's
// travel time is not added.
std::int64_t Client::ServerTimeMs() const { return serverTimeBase_ + (nowMs_() - localTimeBase_); }

// Returns whether an attempt began; success or failure is reported later through Poll. Forgetting
// the node sends the client back to the configured address rather than to the server of its last
// room.
bool Client::ConnectUsingSettings() {
  if (state_ != ClientState::Disconnected) {
    qv::log::Info("Connect ignored: the client is already {}", StateName(state_));
    return false;
  }
  if (reconnect_) qv::log::Info("A new connection replaces the reconnect in progress");
  reconnect_.reset();
  node_.reset();
  following_ = false;
  return Connect(false);
}

// Returns whether a reconnect is running afterwards. It needs the room name and token of an
// earlier join, and a client that is fully disconnected.
bool Client::ReconnectAndRejoin() {
  if (reconnect_) return true;  // already trying, on its own schedule
  if (state_ != ClientState::Disconnected || lastRoomName_.empty() || lastToken_.empty()) {
    qv::log::Info("Reconnect and rejoin ignored: no room to return to, or still connected");
    return false;
  }
  Reconnect r;
  // A keep time already past still allows one attempt: with it at 5000 and the clock at 8000, the
  // deadline is 8000, and the attempt starts now and ends the reconnect if it fails.
  r.deadlineMs = std::max(keptUntilMs_, nowMs_());
  reconnect_ = r;
  node_.reset();  // the configured server finds the room's node again
  following_ = false;
  if (Connect(true)) return true;
  ReconnectAttemptFailed("no transport");
  // The failure just handled may have ended the reconnect or scheduled another attempt, so the
  // answer is read from what is left.
  return reconnect_.has_value();
}

// Needs a reconnect in progress. It either schedules the next attempt or, at the deadline, gives
// up; EndReconnect destroys the object r refers to, which is why that path returns at once.
void Client::ReconnectAttemptFailed(const std::string& why) {
  Reconnect& r = *reconnect_;
  ++r.failures;
  const std::int64_t now = nowMs_();
  if (now >= r.deadlineMs) {
    qv::log::Info("Reconnect attempt {} failed ({}); the room's keep time is over", r.failures, why);
    EndReconnect(RejoinEnd::ServerGone, "the room server could not be reached before the room's keep time was over");
    return;
  }
  // The wait uses the step before doubling. The random number moves it evenly around that step: a
  // jitter of 0.2, for example, would give factors from 0.8 to 1.2. The limit is applied again
  // after the spread, which could otherwise exceed it.
  const double step = r.stepSeconds;
  r.stepSeconds = std::min(step * 2, kReconnectMaxDelaySeconds);
  const double spread = 1.0 - kReconnectJitter + 2.0 * kReconnectJitter * std::clamp(random01_(), 0.0, 1.0);
  const double delay = std::min(step * spread, kReconnectMaxDelaySeconds);
  // The last try falls on the end of the keep time, whatever the step.
  r.nextAtMs = std::min(now + static_cast<std::int64_t>(std::llround(delay * 1000.0)), r.deadlineMs);
  const double next = (r.nextAtMs - now) / 1000.0;
  qv::log::Info("Reconnect attempt {} failed ({}); next in {:.2f} s", r.failures, why, next);
  // Copied out because a listener may call Disconnect, which destroys the reconnect that r refers
  // to while other listeners are still to be told.
  const int failures = r.failures;
  Notify([&](NetListener& l) { l.OnReconnecting(failures, next); });
}

// Everything is settled before listeners hear of it, so one of them can start a new connection
// from the callback. Without the token neither ReconnectAndRejoin nor RejoinRoom will try this
// room again.
void Client::EndReconnect(RejoinEnd end, const std::string& message) {
  reconnect_.reset();
  lastRejoinEnd_ = end;
  lastToken_.clear();
  qv::log::Info("Gave up rejoining room {}: {} ({})", lastRoomName_, RejoinEndName(end), message);
  Notify([&](NetListener& l) { l.OnRejoinFailed(end, message); });
}

// Called from Poll. A nextAtMs of zero or more is a wait for that time; a negative one means an
// attempt is in flight and is merely watched for hanging.
void Client::RunReconnect() {
  if (!reconnect_) return;
  const std::int64_t now = nowMs_();
  if (reconnect_->nextAtMs >= 0) {
    if (now < reconnect_->nextAtMs || state_ != ClientState::Disconnected) return;
    // Marks the attempt as in flight before it starts; if no transport can be made,
    // ReconnectAttemptFailed sets the next time again.
    reconnect_->nextAtMs = -1;
    if (!Connect(true)) ReconnectAttemptFailed("no transport");
    return;
  }
  // An attempt that hangs well past the keep time is abandoned.
  constexpr std::int64_t kGraceMs = 10000;
  if (now >= reconnect_->deadlineMs + kGraceMs) {
    // The new number makes whatever the abandoned connection still has queued stale. With a
    // deadline of 60000 this happens from 70000 on.
    ++generation_;
    transport_.reset();
    state_ = ClientState::Disconnected;
    EndReconnect(RejoinEnd::ServerGone, "the room server did not answer before the room's keep time was over");
  }
}

// Starts a connection and returns whether a transport was made; the outcome arrives as an Open or
// Closed item. The number goes up first, so events of the previous transport no longer count, and
// rejoinAfter is remembered until the server's welcome.
bool Client::Connect(bool rejoinAfter) {
  ++connectAttempts_;
  ++generation_;
  transport_.reset();
  const std::uint64_t gen = generation_;
  auto inbox = inbox_;
  state_ = ClientState::Connecting;
  pendingCause_ = DisconnectCause::None;
  rejoinOnWelcome_ = rejoinAfter;
  helloSent_ = false;
  // May run on the transport's own thread, so it captures the inbox and the number by value and
  // does not touch the client.
  TransportSink sink = [inbox, gen](TransportEvent ev) {
    Inbound in;
    in.generation = gen;
    switch (ev.kind) {
      case TransportEvent::Kind::Open:
        in.kind = Inbound::Kind::Open;
        return inbox->Push(std::move(in));
      case TransportEvent::Kind::Closed:
        in.kind = Inbound::Kind::Closed;
        in.cause = ev.cause;
        in.reason = std::move(ev.data);
        return inbox->Push(std::move(in));
      case TransportEvent::Kind::Frame: return inbox->PushFrame(gen, ev.data);
    }
  };
  // A copy, so that the configured address stays in settings_ and is used again once node_ is
  // cleared.
  ClientSettings target = settings_;
  if (node_) {
    target.host = node_->first;
    target.port = node_->second;
  }
  transport_ = transportFactory_ ? transportFactory_(target, std::move(sink))
                                 : MakeWebSocketTransport(target, std::move(sink));
  // No listener is told here; each caller deals with the false result in its own way.
  if (!transport_) {
    qv::log::Error("No connection could be made to the room server");
    state_ = ClientState::Disconnected;
    return false;
  }
  return true;
}

// Leaves the state as it is. The loss comes back as a Closed item and takes the same path as a
// real one, including the time for which the place is kept.
void Client::DropConnection() {
  if (!transport_ || state_ == ClientState::Disconnected) return;
  transport_->Drop();
}

// Before there is a transport, the built-in kind counts as real time and one from a factory does
// not.
bool Client::RealTimeServer() const { return transport_ ? transport_->RealTime() : !transportFactory_; }

// The first line also cancels a reconnect that is waiting between attempts; in that case no
// OnDisconnected follows. Otherwise the client stays in Disconnecting until the transport reports
// Closed, and the cause stored here takes precedence over the transport's own.
void Client::Disconnect() {
  reconnect_.reset();
  if (!transport_ || state_ == ClientState::Disconnected) return;
  pendingCause_ = DisconnectCause::ClientDisconnect;
  state_ = ClientState::Disconnecting;
  transport_->Close();
}

// The pointer must be to a json value, as the cast is unchecked. True means the text was handed to
// the transport, not that it arrived.
bool Client::SendJson(const void* j) {
  if (!transport_) return false;
  transport_->Send(proto::Dump(*static_cast<const json*>(j)));
  return true;
}

// Keeps the exact text, because a busy server or a move to another node requires the same request
// to be sent again.
bool Client::SendJoin(const void* j) {
  joinFrame_ = proto::Dump(*static_cast<const json*>(j));
  return SendJson(j);
}

// Takes a join to the server that has the room. The first three moves are followed and the fourth
// gives up, leaving the client connected where it is. A random join reports failure as no match, a
// named one as no such room.
void Client::FollowMove(const std::string& host, int port) {
  constexpr int kMaxMoves = 3;  // nodes with stale views of each other cannot bounce a join for ever
  if (host.empty() || port <= 0 || port > 65535 || ++moves_ > kMaxMoves) {
    qv::log::Error("A {} was moved to an unusable node or too often; giving up", joinOp_);
    moves_ = 0;
    state_ = ClientState::ConnectedToMaster;
    ReportJoinFailed(joinOp_, joinOp_ == "joinRandom" ? proto::kNoMatch : proto::kNoSuchRoom, "the room's server could not be reached");
    return;
  }
  qv::log::Info("The room is served at {}:{}; following", host, port);
  node_ = std::make_pair(host, static_cast<std::uint16_t>(port));
  if (!Connect(false)) {
    ReportJoinFailed(joinOp_, joinOp_ == "joinRandom" ? proto::kNoMatch : proto::kNoSuchRoom, "the room's server could not be reached");
    return;
  }
  // Set after Connect, which puts the state back to Connecting. Joining tells callers that their
  // request is still running; following_ makes the hello reuse the user id and the welcome resend
  // the stored join.
  following_ = true;
  state_ = ClientState::Joining;
}

void Client::SendRawFrameForTests(std::string frame) {
  if (transport_) transport_->Send(std::move(frame));
}

// Uses the normal inbox and the current number, so the frame takes effect in the next Poll.
void Client::ReceiveFrameForTests(std::string_view frame) { inbox_->PushFrame(generation_, frame); }

// The text completes the log line, as in "Cannot set room properties: the client is Joining". It
// also passes outside a room, in the master and lobby states.
bool Client::Ready(const char* what) const {
  if (IsConnectedAndReady()) return true;
  qv::log::Error("Cannot {}: the client is {}", what, StateName(state_));
  return false;
}

bool Client::JoinLobby() {
  if (state_ != ClientState::ConnectedToMaster) {
    qv::log::Error("Cannot join the lobby: the client is {}", StateName(state_));
    return false;
  }
  state_ = ClientState::JoiningLobby;
  json j = {{"op", "lobby"}, {"join", true}};
  return SendJson(&j);
}

// The state stays JoinedLobby until the server confirms with a "lobby" message.
bool Client::LeaveLobby() {
  if (state_ != ClientState::JoinedLobby) return false;
  json j = {{"op", "lobby"}, {"join", false}};
  return SendJson(&j);
}

namespace {
// Out-of-range options are pulled to the nearest limit instead of failing the request: a
// maxPlayers of -5 is sent as 0.
json OptionsJson(const RoomOptions& o) {
  return {{"max", std::clamp(o.maxPlayers, 0, proto::kMaxPlayersCap)},
          {"pttl", std::clamp(o.playerTtlMs, 0, proto::kMaxTtlMs)},
          {"ettl", std::clamp(o.emptyRoomTtlMs, 0, proto::kMaxTtlMs)},
          {"pub", o.publishUserId},
          {"visible", o.isVisible},
          {"open", o.isOpen}};
}
}  // namespace

// True means the request went out. The answer is OnCreatedRoom followed by OnJoinedRoom, or a
// failure report from ReportJoinFailed.
bool Client::CreateRoom(const std::string& name, const RoomOptions& options) {
  if (state_ != ClientState::ConnectedToMaster && state_ != ClientState::JoinedLobby) {
    qv::log::Error("Cannot create a room: the client is {}", StateName(state_));
    return false;
  }
  EnterJoining("create");
  json j = {{"op", "create"}, {"room", name}, {"opts", OptionsJson(options)}, {"props", proto::ToJson(options.customRoomProperties)}};
  return SendJoin(&j);
}

// One request with two possible failures: ReportJoinFailed chooses between the join and the create
// callback by the error code.
bool Client::JoinOrCreateRoom(const std::string& name, const RoomOptions& options) {
  if (state_ != ClientState::ConnectedToMaster && state_ != ClientState::JoinedLobby) {
    qv::log::Error("Cannot join or create a room: the client is {}", StateName(state_));
    return false;
  }
  EnterJoining("joinOrCreate");
  json j = {{"op", "joinOrCreate"}, {"room", name}, {"opts", OptionsJson(options)}, {"props", proto::ToJson(options.customRoomProperties)}};
  return SendJoin(&j);
}

bool Client::JoinRoom(const std::string& name) {
  if (state_ != ClientState::ConnectedToMaster && state_ != ClientState::JoinedLobby) {
    qv::log::Error("Cannot join a room: the client is {}", StateName(state_));
    return false;
  }
  EnterJoining("join");
  json j = {{"op", "join"}, {"room", name}};
  return SendJoin(&j);
}

bool Client::JoinRandomRoom() {
  if (state_ != ClientState::ConnectedToMaster && state_ != ClientState::JoinedLobby) {
    qv::log::Error("Cannot join a random room: the client is {}", StateName(state_));
    return false;
  }
  EnterJoining("joinRandom");
  json j = {{"op", "joinRandom"}};
  return SendJoin(&j);
}

// Works just for the room joined last, while its token is held. Leaving for good and a failed
// rejoin both clear the token.
bool Client::RejoinRoom(const std::string& name) {
  if (state_ != ClientState::ConnectedToMaster && state_ != ClientState::JoinedLobby) return false;
  if (name != lastRoomName_ || lastToken_.empty()) {
    qv::log::Error("Cannot rejoin: no place is kept for this client in that room");
    return false;
  }
  EnterJoining("rejoin");
  json j = {{"op", "rejoin"}, {"room", lastRoomName_}, {"token", lastToken_}};
  return SendJoin(&j);
}

bool Client::LeaveRoom(bool becomeInactive) {
  if (state_ != ClientState::Joined) return false;
  state_ = ClientState::Leaving;
  // Leaving for good gives up the token and with it the way back. Leaving as inactive keeps it and
  // notes until when the place is held, counted from now.
  if (!becomeInactive) lastToken_.clear();
  else keptUntilMs_ = nowMs_() + lastTtlMs_;
  json j = {{"op", "leave"}, {"inactive", becomeInactive}};
  return SendJson(&j);
}

Player Client::LocalPlayer() {
  if (!room_) return {};
  return Player(this, room_->localActor, roomEpoch_);
}

// Missing actor numbers read as 0, so without the test for zero two missing numbers would match
// and make this client the master.
bool Client::IsMasterClient() const { return room_ && room_->master != 0 && room_->master == room_->localActor; }

// The stored table goes out in the hello of each later connection. While connected it is also sent
// at once, with "replace" so that keys left out now disappear.
void Client::SetLocalPlayerProperties(const PropertyTable& table) {
  localProps_ = table;
  if (CanSend()) {
    json j = {{"op", "myprops"}, {"props", proto::ToJson(table)}, {"replace", true}};
    SendJson(&j);
  }
}

void Client::WritePlayerStat(int actor, const char* op, std::int32_t value, bool add) {
  if (!Ready("write a player's number or score")) return;
  json j = {{"op", op}, {"actor", actor}, {"value", value}};
  if (add) j["add"] = true;
  SendJson(&j);
}

// Naming the current scene again must change nothing, or calls still waiting for its receivers
// would be lost.
void Client::SetCurrentScene(const std::string& scene) {
  if (scene == scene_) return;
  if (!held_.empty()) qv::log::Info("Dropped {} held remote call(s) of scene {}", held_.size(), scene_);
  // FlushHeld matches held calls by view alone, so one left from the old scene could reach a
  // receiver of the same view name in the new one.
  held_.clear();
  scene_ = scene;
}

bool Client::LoadLevel(const std::string& scene) {
  if (!InRoom() || !IsMasterClient()) {
    qv::log::Error("Only the master client in a room can load a scene for the room");
    return false;
  }
  if (!proto::IsValidSceneName(scene)) {
    qv::log::Error("Cannot load scene \"{}\" for the room: the name is not valid", scene);
    return false;
  }
  // Sent before the local switch: remote calls made by the loader then follow the scene message on
  // the same ordered stream and already carry the new scene name.
  json j = {{"op", "scene"}, {"name", scene}};
  SendJson(&j);
  SetCurrentScene(scene);
  if (sceneLoader_) sceneLoader_(scene);
  return true;
}

// Calls already held for this view are not run here; the next FlushHeld in Poll hands them over in
// order.
Client::Registration Client::RegisterReceiver(const std::string& scene, const std::string& view, RpcHandler handler) {
  const std::uint64_t id = nextReceiverId_++;
  receivers_[id] = Receiver{scene, view, std::move(handler)};
  return Registration(this, id);
}

void Client::Unregister(std::uint64_t id) { receivers_.erase(id); }

// Checks the names and argument count before anything is sent. True means the call is on its way,
// not that a receiver ran it.
bool Client::Rpc(const std::string& view, const std::string& method, RpcTarget target, ValueList args) {
  if (!InRoom()) {
    qv::log::Error("Cannot send {}: not in a room", method);
    return false;
  }
  if (!proto::IsIdentifier(view) || !proto::IsIdentifier(method) || args.size() > proto::kMaxArgs) {
    qv::log::Error("Cannot send a remote call with a bad name or too many arguments");
    return false;
  }
  const char* to = target == RpcTarget::All ? "all" : target == RpcTarget::Others ? "others" : "master";
  if (target == RpcTarget::MasterClient && IsMasterClient()) {
    // The master's call to itself skips the server. It goes through the inbox and runs in a later
    // Poll rather than inside Rpc; its sequence is 0, as the server gave it none.
    PushLocal(RemoteCall{scene_, view, method, std::move(args), LocalPlayer(), 0, room_->localActor});
    return true;
  }
  // A call to all runs here too, but only when the server sends it back in the room's order.
  json j = {{"op", "rpc"}, {"to", to}, {"scene", scene_}, {"view", view}, {"name", method}, {"args", proto::ToJson(args)}};
  return SendJson(&j);
}

// Stamped with the current connection, so a call still queued when a new connection starts is
// dropped.
void Client::PushLocal(RemoteCall call) {
  Inbound in;
  in.generation = generation_;
  in.kind = Inbound::Kind::Local;
  in.local = std::move(call);
  inbox_->Push(std::move(in));
}

// Unlike Rpc there is no local shortcut: an event for the master goes to the server even when this
// client is the master. Codes run from 0 to 255.
bool Client::RaiseEvent(int code, ValueList content, EventGroup group, bool /*reliable*/) {
  // Every event is reliable: one ordered stream per connection.
  if (!InRoom()) {
    qv::log::Error("Cannot raise event {}: not in a room", code);
    return false;
  }
  if (code < 0 || code > 255 || content.size() > proto::kMaxArgs) {
    qv::log::Error("Cannot raise event {}: bad code or too much content", code);
    return false;
  }
  const char* to = group == EventGroup::All ? "all" : group == EventGroup::Others ? "others" : "master";
  json j = {{"op", "ev"}, {"code", code}, {"to", to}, {"data", proto::ToJson(content)}};
  return SendJson(&j);
}

// Null and repeated listeners are ignored, so one listener hears each report once. The client does
// not own it: remove it before destroying it.
void Client::AddListener(NetListener* l) {
  if (l && std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) listeners_.push_back(l);
}

// During a report the slot is emptied instead of erased, which keeps the indexes of the running
// loop in Notify correct.
void Client::RemoveListener(NetListener* l) {
  auto it = std::find(listeners_.begin(), listeners_.end(), l);
  if (it == listeners_.end()) return;
  if (notifying_) {
    *it = nullptr;  // compacted after the current report
    listenersDirty_ = true;
  } else {
    listeners_.erase(it);
  }
}

// The counter is a depth, since a listener may call back into the client and cause a report within
// a report. Emptied slots are removed when the outermost one ends.
template <class F>
void Client::Notify(F&& f) {
  ++notifying_;
  // Listeners added during a report hear from the next one.
  const std::size_t n = listeners_.size();
  // Goes by index because a listener may add another, and the growing vector would invalidate
  // iterators.
  for (std::size_t i = 0; i < n; ++i)
    if (listeners_[i]) f(*listeners_[i]);
  if (--notifying_ == 0 && listenersDirty_) {
    std::erase(listeners_, nullptr);
    listenersDirty_ = false;
  }
}

void Client::Poll() {
  std::deque<Inbound> batch;
  {
    // The lock covers just the swap. Handlers then run without it, which they need: a handler that
    // calls Rpc can reach PushLocal, and that takes the same mutex. What is queued meanwhile waits
    // for the next Poll.
    std::lock_guard lock(inbox_->mu);
    batch.swap(inbox_->items);
  }
  for (auto& in : batch) {
    // Run before each item, so that held calls whose receiver was registered by the previous
    // handler come ahead of newer messages.
    FlushHeld();
    // Compared for each item, as an earlier one in the same batch may have replaced the
    // connection.
    if (in.generation == generation_) Handle(in);
  }
  FlushHeld();
  // The timed work follows the batch, so a reply or a close that has already arrived is taken into
  // account before anything is retried.
  RunReconnect();
  RetryBusyJoin();
  Notify([](NetListener& l) { l.OnTick(); });
}

void Client::Handle(Inbound& in) {
  switch (in.kind) {
    case Inbound::Kind::Open: {
      // The hello is what the client sends on a new connection before anything else. An empty game
      // version is sent as "0".
      json j = {{"op", "hello"},
                {"app", settings_.appId},
                {"ver", settings_.gameVersion.empty() ? std::string("0") : settings_.gameVersion},
                {"nick", nick_},
                {"props", proto::ToJson(localProps_)}};
      if (!settings_.userId.empty()) j["uid"] = settings_.userId;
      else if (following_ && !userId_.empty()) j["uid"] = userId_;  // the same player on the room's node
      SendJson(&j);
      helloSent_ = true;
      return;
    }
    case Inbound::Kind::Closed: {
      following_ = false;
      // A cause set by Disconnect outranks the transport's: a socket that reports a lost
      // connection after a requested close still counts as closed by the client.
      DisconnectCause cause = pendingCause_ != DisconnectCause::None ? pendingCause_ : in.cause;
      if (cause != DisconnectCause::ClientDisconnect)
        qv::log::Info("Disconnected from {}:{} ({}{}{})", settings_.host, settings_.port, CauseName(cause),
                      in.reason.empty() ? "" : ": ", in.reason);
      // Lost from a room: the room keeps the place for its player time-to-live from now.
      if (room_ && cause != DisconnectCause::ClientDisconnect) keptUntilMs_ = nowMs_() + lastTtlMs_;
      // State and room are settled before listeners run, because ConnectUsingSettings and
      // ReconnectAndRejoin refuse unless the client is Disconnected. The keep time had to be taken
      // earlier, while room_ still showed that there was a room.
      state_ = ClientState::Disconnected;
      pendingCause_ = DisconnectCause::None;
      ClearRoom();
      if (reconnect_ && cause != DisconnectCause::ClientDisconnect) {
        // One failed attempt of a reconnect already reported: no new OnDisconnected, which
        // would only ask for another attempt at once.
        ReconnectAttemptFailed(in.reason.empty() ? CauseName(cause) : in.reason);
        return;
      }
      reconnect_.reset();
      Notify([&](NetListener& l) { l.OnDisconnected(cause); });
      return;
    }
    case Inbound::Kind::Local:
      // The client may have left the room between the call and this Poll; the call is then
      // dropped.
      if (in.local && InRoom()) DeliverCall(std::move(*in.local));
      return;
    case Inbound::Kind::Message:
      HandleMessage(&in.message);
      return;
  }
}

// Raising the epoch makes every Player handle given out for this room invalid at once.
void Client::ClearRoom() {
  room_.reset();
  ++roomEpoch_;
  held_.clear();
}

// Builds the new room aside, installs it with the state and the rejoin data, and then runs the
// scene loader and the listeners, so that they see a complete room.
void Client::OnJoined(const void* p) {
  const json& j = *static_cast<const json*>(p);
  RoomState r;
  r.rejoined = BoolOr(j, "rejoined", false);
  r.name = StrOr(j, "room");
  r.localActor = IntOr(j, "actor", 0);
  r.master = IntOr(j, "master", 0);
  r.props = TableOf(j, "props");
  if (auto o = j.find("opts"); o != j.end() && o->is_object()) {
    r.maxPlayers = IntOr(*o, "max", 0);
    r.playerTtlMs = IntOr(*o, "pttl", 0);
    r.emptyRoomTtlMs = IntOr(*o, "ettl", 0);
    r.publishUserId = BoolOr(*o, "pub", false);
    r.open = BoolOr(*o, "open", true);
    r.visible = BoolOr(*o, "visible", true);
  }
  if (auto ps = j.find("players"); ps != j.end() && ps->is_array()) {
    for (auto& pj : *ps) {
      if (!pj.is_object()) continue;
      PlayerState s;
      s.actor = IntOr(pj, "a", 0);
      // Actor numbers start at 1; a 0 means the field was missing or unreadable, and such an entry
      // is skipped.
      if (s.actor <= 0) continue;
      s.nick = StrOr(pj, "nick");
      s.userId = StrOr(pj, "uid");
      s.props = TableOf(pj, "props");
      // Tested for presence, so that a player without a number stays apart from one whose number
      // is 0.
      if (pj.contains("num")) s.number = IntOr(pj, "num", 0);
      if (pj.contains("score")) s.score = IntOr(pj, "score", 0);
      s.inactive = BoolOr(pj, "inactive", false);
      r.players[s.actor] = std::move(s);
    }
  }
  serverTimeBase_ = Int64Or(j, "time", serverTimeBase_);
  localTimeBase_ = nowMs_();
  // A new epoch even when returning to the same room: handles from before the loss stay invalid,
  // although the actor number may be unchanged.
  ++roomEpoch_;
  room_ = std::move(r);
  held_.clear();
  state_ = ClientState::Joined;
  lastRoomName_ = room_->name;
  lastToken_ = StrOr(j, "token");
  lastTtlMs_ = room_->playerTtlMs;
  lastRejoinEnd_.reset();
  if (reconnect_) qv::log::Info("Back in room {} after {} failed attempt(s)", room_->name, reconnect_->failures);
  // A reconnect counts as done here, once the room is joined, and not when the connection opens.
  reconnect_.reset();
  // Read out before the loader and the listeners run, since they can act on the client and change
  // what room_ holds.
  const bool rejoined = room_->rejoined;
  const bool created = BoolOr(j, "created", false);
  const std::string roomScene = StrOr(j, "scene");
  // A member who joins late follows the scene the room is on.
  if (autoSyncScene_ && !roomScene.empty() && roomScene != scene_) {
    SetCurrentScene(roomScene);
    if (sceneLoader_) sceneLoader_(roomScene);
  }
  if (created) Notify([](NetListener& l) { l.OnCreatedRoom(); });
  Notify([](NetListener& l) { l.OnJoinedRoom(); });
  // Asked again because a listener may have left the room in OnJoinedRoom.
  if (rejoined && InRoom()) Notify([](NetListener& l) { l.OnRejoined(); });
}

// The order of the branches matters. Connection, lobby and join replies come first; the test for
// no room then catches whatever else arrives outside one, so the branches below it can use room_
// directly. After a listener has run it has to be checked again. An unknown op is ignored.
void Client::HandleMessage(const void* p) {
  const json& j = *static_cast<const json*>(p);
  const std::string op = StrOr(j, "op");
  if (op == "welcome") {
    userId_ = StrOr(j, "uid");
    roomCount_ = IntOr(j, "rooms", 0);
    serverTimeBase_ = Int64Or(j, "time", 0);
    localTimeBase_ = nowMs_();
    state_ = ClientState::ConnectedToMaster;
    // In the middle of a move the welcome is just a step: the stored join goes out again and
    // listeners do not hear OnConnectedToMaster.
    if (following_) {
      following_ = false;
      state_ = ClientState::Joining;
      if (transport_) transport_->Send(joinFrame_);
      return;
    }
    if (rejoinOnWelcome_) {
      rejoinOnWelcome_ = false;
      // Goes through the normal join states, so that a refusal reaches the "fail" or "err" branch
      // with joinOp_ set to "rejoin".
      EnterJoining("rejoin");
      json r = {{"op", "rejoin"}, {"room", lastRoomName_}, {"token", lastToken_}};
      SendJoin(&r);
      return;
    }
    Notify([](NetListener& l) { l.OnConnectedToMaster(); });
  } else if (op == "lobby") {
    if (BoolOr(j, "in", false)) {
      // A lobby answer that comes after a join was started must not pull the state back from
      // Joining.
      if (state_ == ClientState::JoiningLobby || state_ == ClientState::ConnectedToMaster) state_ = ClientState::JoinedLobby;
      qv::log::Info("Joined Lobby");
      Notify([](NetListener& l) { l.OnJoinedLobby(); });
    } else {
      if (state_ == ClientState::JoinedLobby) state_ = ClientState::ConnectedToMaster;
      Notify([](NetListener& l) { l.OnLeftLobby(); });
    }
  } else if (op == "rooms") {
    roomCount_ = IntOr(j, "count", roomCount_);
    std::vector<RoomInfo> list;
    if (auto l = j.find("list"); l != j.end() && l->is_array()) {
      for (auto& e : *l) {
        if (!e.is_object()) continue;
        list.push_back({StrOr(e, "name"), IntOr(e, "n", 0), IntOr(e, "max", 0), BoolOr(e, "removed", false)});
      }
    }
    // The count above is kept in any state, but the list goes to listeners just while the client
    // is in the lobby.
    if (state_ == ClientState::JoinedLobby) Notify([&](NetListener& l) { l.OnRoomListUpdate(list); });
  } else if (op == "joined") {
    // The limit on moves applies to one chain of redirections, so reaching a room starts the count
    // again.
    moves_ = 0;
    OnJoined(&j);
  } else if (op == "moved" && state_ == ClientState::Joining && !joinFrame_.empty()) {
    FollowMove(StrOr(j, "host"), IntOr(j, "port", 0));
  } else if (op == "fail") {
    const std::string req = StrOr(j, "req");
    const int code = IntOr(j, "code", 0);
    const std::string msg = StrOr(j, "msg");
    constexpr int kBusyRetries = 3;  // 0.5, 1 and 2 s: a moment's overload, not a full server
    // Listeners hear nothing while these retries last; the fourth busy answer falls through to the
    // failure report. A rejoin is left out and fails at once.
    if (code == proto::kServerBusy && state_ == ClientState::Joining && req == joinOp_ && req != "rejoin" &&
        !joinFrame_.empty() && busyRetries_ < kBusyRetries) {
      // Raised before it is used as the shift: 250 << 1 is 500, and the factor of 0.8 to 1.2 makes
      // that 400 to 600 ms. The next pauses are around 1000 and 2000 ms.
      ++busyRetries_;
      // Spread, so that the clients a busy server turned away do not all come back at once.
      const auto pause = static_cast<std::int64_t>((250 << busyRetries_) * (0.8 + 0.4 * random01_()));
      busyRetryAtMs_ = nowMs_() + pause;
      qv::log::Info("The server is busy: the {} goes again in {} ms", req, pause);
      return;
    }
    // The server took the client out of the lobby for the join.
    if (state_ == ClientState::Joining) state_ = ClientState::ConnectedToMaster;
    // A refused rejoin ends the whole reconnect, so listeners get OnRejoinFailed with the reason
    // derived from the code and not OnJoinRoomFailed.
    if (req == "rejoin" && reconnect_) {
      const RejoinEnd end = code == proto::kNoSuchRoom      ? RejoinEnd::RoomGone
                            : code == proto::kRejoinDenied ? RejoinEnd::KeepTimeOver
                                                           : RejoinEnd::Refused;
      EndReconnect(end, msg);
      return;
    }
    ReportJoinFailed(req, code, msg);
  } else if (op == "err" && state_ == ClientState::Joining && (StrOr(j, "req") == "?" || StrOr(j, "req") == joinOp_)) {
    // The server could not take the join's frame (a room name beyond its limits): refused
    // before anything changed, so the client is back where it was, in the lobby or not.
    qv::log::Error("Server refused {}: {}", joinOp_, StrOr(j, "msg"));
    state_ = joinFrom_;
    if (joinOp_ == "rejoin" && reconnect_) return EndReconnect(RejoinEnd::Refused, StrOr(j, "msg"));
    ReportJoinFailed(joinOp_, IntOr(j, "code", 0), StrOr(j, "msg"));
  } else if (op == "left") {
    roomCount_ = IntOr(j, "rooms", roomCount_);
    ClearRoom();
    state_ = ClientState::ConnectedToMaster;
    Notify([](NetListener& l) { l.OnLeftRoom(); });
    // Back in the master state a new join is possible, which the second report tells listeners
    // just as after a first connect.
    Notify([](NetListener& l) { l.OnConnectedToMaster(); });
  } else if (!room_) {
    if (op == "err") {
      qv::log::Error("Server refused {}: {}", StrOr(j, "req"), StrOr(j, "msg"));
      Notify([&](NetListener& l) { l.OnServerError(IntOr(j, "code", 0), StrOr(j, "msg")); });
    }
    // Anything else belongs to a room this client has already left.
  } else if (op == "enter") {
    auto it = j.find("p");
    if (it == j.end() || !it->is_object()) return;
    PlayerState s;
    s.actor = IntOr(*it, "a", 0);
    if (s.actor <= 0) return;
    s.nick = StrOr(*it, "nick");
    s.userId = StrOr(*it, "uid");
    s.props = TableOf(*it, "props");
    if (it->contains("num")) s.number = IntOr(*it, "num", 0);
    if (it->contains("score")) s.score = IntOr(*it, "score", 0);
    const int actor = s.actor;
    // Replaces the whole entry, so a member who comes back does not keep values from before.
    room_->players[actor] = std::move(s);
    Player pl(this, actor, roomEpoch_);
    Notify([&](NetListener& l) { l.OnPlayerEnteredRoom(pl); });
  } else if (op == "gone") {
    const int actor = IntOr(j, "a", 0);
    auto it = room_->players.find(actor);
    if (it == room_->players.end()) return;
    const bool inactive = BoolOr(j, "inactive", false);
    // Three cases: an active member who turns inactive is reported and kept, an active one who
    // leaves for good is reported and removed, and an inactive one whose place ends is removed
    // without a report.
    const bool wasInactive = it->second.inactive;
    it->second.inactive = inactive;
    Player pl(this, actor, roomEpoch_);
    // An inactive member whose place expires is only removed; it left already.
    if (!wasInactive) Notify([&](NetListener& l) { l.OnPlayerLeftRoom(pl); });
    // Erased after the report, so that the handle passed to listeners still finds the player's
    // name and properties.
    if (!inactive && room_) room_->players.erase(actor);
  } else if (op == "master") {
    room_->master = IntOr(j, "a", 0);
    Player pl(this, room_->master, roomEpoch_);
    Notify([&](NetListener& l) { l.OnMasterClientSwitched(pl); });
  } else if (op == "rprops") {
    PropertyTable changed = TableOf(j, "props");
    for (auto& [k, v] : changed) room_->props[k] = v;
    PropertyWrite w;
    w.writer = IntOr(j, "by", 0);
    // Writer 0 means the message named nobody. The comparison uses the master as known at this
    // moment.
    w.writerWasMaster = w.writer != 0 && w.writer == room_->master;
    w.changed = changed;
    Notify([&](NetListener& l) { l.OnPropertiesWritten(w); });
    Notify([&](NetListener& l) { l.OnRoomPropertiesUpdate(changed); });
  } else if (op == "pprops") {
    const int actor = IntOr(j, "a", 0);
    auto it = room_->players.find(actor);
    // An update for a player who is no longer listed is dropped.
    if (it == room_->players.end()) return;
    PlayerState& s = it->second;
    PropertyTable changed = TableOf(j, "props");
    if (BoolOr(j, "replace", false)) s.props = changed;
    else
      for (auto& [k, v] : changed) s.props[k] = v;
    if (j.contains("nick")) s.nick = StrOr(j, "nick");
    PropertyWrite w;
    // Number and score are set in the report just when the message carries them, so a listener can
    // tell a change from an unchanged value.
    if (j.contains("num")) w.number = s.number = IntOr(j, "num", 0);
    if (j.contains("score")) w.score = s.score = IntOr(j, "score", 0);
    Player pl(this, actor, roomEpoch_);
    w.target = pl;
    w.writer = IntOr(j, "by", 0);
    w.writerWasMaster = w.writer != 0 && w.writer == room_->master;
    w.changed = changed;
    Notify([&](NetListener& l) { l.OnPropertiesWritten(w); });
    // Checked again because a listener of the first report may have changed the room.
    if (room_) Notify([&](NetListener& l) { l.OnPlayerPropertiesUpdate(pl, changed); });
  } else if (op == "flags") {
    room_->open = BoolOr(j, "open", room_->open);
    room_->visible = BoolOr(j, "visible", room_->visible);
  } else if (op == "rpc") {
    // The sender may have gone by now; the handle is then invalid and reads as empty, but the call
    // is still delivered.
    RemoteCall call{StrOr(j, "scene"), StrOr(j, "view"), StrOr(j, "name"), ListOf(j, "args"),
                    Player(this, IntOr(j, "from", 0), roomEpoch_), Int64Or(j, "seq", 0), IntOr(j, "master", 0)};
    DeliverCall(std::move(call));
  } else if (op == "ev") {
    NetEvent ev{IntOr(j, "code", -1), ListOf(j, "data"), Player(this, IntOr(j, "from", 0), roomEpoch_)};
    Notify([&](NetListener& l) { l.OnEvent(ev); });
  } else if (op == "scene") {
    const std::string name = StrOr(j, "name");
    // Without scene syncing the game chooses its own scenes, and the room's choice is ignored.
    if (!autoSyncScene_ || name.empty()) return;
    SetCurrentScene(name);
    if (sceneLoader_) sceneLoader_(name);
  } else if (op == "err") {
    qv::log::Error("Server refused {}: {}", StrOr(j, "req"), StrOr(j, "msg"));
    Notify([&](NetListener& l) { l.OnServerError(IntOr(j, "code", 0), StrOr(j, "msg")); });
  } else if (op == "pong") {
    // Both bases move together, since ServerTimeMs adds the local time passed since the second to
    // the first.
    serverTimeBase_ = Int64Or(j, "time", serverTimeBase_);
    localTimeBase_ = nowMs_();
  }
}

// For joinOrCreate the code decides: a full, closed or missing room is a failed join, anything
// else a failed create. A failed rejoin also gives up the token, as the place can no longer be
// claimed.
void Client::ReportJoinFailed(const std::string& req, int code, const std::string& msg) {
  if (req == "rejoin") lastToken_.clear();
  const bool joinSide = code == proto::kRoomFull || code == proto::kRoomClosed || code == proto::kNoSuchRoom ||
                        code == proto::kRejoinDenied;
  if (req == "joinRandom") Notify([&](NetListener& l) { l.OnJoinRandomFailed(code, msg); });
  else if (req == "create" || (req == "joinOrCreate" && !joinSide)) Notify([&](NetListener& l) { l.OnCreateRoomFailed(code, msg); });
  else Notify([&](NetListener& l) { l.OnJoinRoomFailed(code, msg); });
}

void Client::EnterJoining(const char* op) {
  // Taken before the state is overwritten; a request the server refuses outright puts the client
  // back there.
  joinFrom_ = state_;
  joinOp_ = op;
  state_ = ClientState::Joining;
  busyRetries_ = 0;
  busyRetryAtMs_ = -1;
}

// Called from Poll; a negative time means no retry is waiting.
void Client::RetryBusyJoin() {
  if (busyRetryAtMs_ < 0) return;
  if (state_ != ClientState::Joining || !transport_) {
    busyRetryAtMs_ = -1;  // the connection went meanwhile: its own reports tell the screen
    return;
  }
  if (nowMs_() < busyRetryAtMs_) return;
  // Cleared before sending, so each busy answer leads to one resend. The count of retries stays,
  // and another busy answer continues from it.
  busyRetryAtMs_ = -1;
  transport_->Send(joinFrame_);
}

void Client::DeliverCall(RemoteCall call) {
  // A call with no scene name is accepted on whichever scene the client is on.
  if (!call.scene.empty() && call.scene != scene_) {
    qv::log::Info("Dropped remote call {} of scene {} while on scene {}", call.method, call.scene, scene_);
    return;
  }
  // Behind held calls of the same receiver, so the order stays as sent.
  bool queuedAhead = std::any_of(held_.begin(), held_.end(), [&](const RemoteCall& h) { return h.view == call.view; });
  // If call 1 waits for view "a" and its receiver has registered since, call 2 still joins the
  // queue; FlushHeld then runs 1 before 2.
  if (!queuedAhead) {
    for (auto& [id, r] : receivers_) {
      if (r.scene == scene_ && r.view == call.view) {
        auto handler = r.handler;  // the handler may unregister itself
        handler(call);
        // Returns at once, since the handler may have changed receivers_ and the loop's iterator
        // cannot be relied on.
        return;
      }
    }
  }
  if (held_.size() >= kMaxHeldCalls) {
    qv::log::Error("Too many remote calls wait for receivers of scene {}; dropping the oldest", scene_);
    held_.pop_front();
  }
  held_.push_back(std::move(call));
}

// Delivers one call per pass and starts again from the front. With A1, B1 and A2 held and a
// receiver for B alone, the first pass runs B1; the second finds A blocked, skips A2 as well,
// delivers nothing and ends.
void Client::FlushHeld() {
  while (!held_.empty()) {
    bool delivered = false;
    std::set<std::string> blocked;  // views that keep an earlier call waiting
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (blocked.count(it->view)) continue;
      const Receiver* found = nullptr;
      for (auto& [id, r] : receivers_)
        if (r.scene == scene_ && r.view == it->view) found = &r;
      if (!found) {
        blocked.insert(it->view);
        continue;
      }
      // Taken out of the queue before the handler runs, because the handler may change the scene
      // and so clear held_.
      RemoteCall call = std::move(*it);
      held_.erase(it);
      // A copy, since the handler may remove its own registration and with it the function being
      // run.
      auto handler = found->handler;
      handler(call);
      delivered = true;
      break;  // the handler may have changed anything; look again
    }
    if (!delivered) return;
  }
}

}  // namespace qv::net
