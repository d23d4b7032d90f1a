/*
 * Runs the server's registry and rooms inside the client's process, with queues for sockets and a
 * clock that moves when told to. A transport appends frames to the outbox of its Link; Step has
 * Serve drain the outboxes into one LoopbackSession per connection, which parses them and calls
 * the registry or its room. Rooms answer from handlers posted to the io_context, and their frames
 * return through Link::Deliver to the client's sink. Due deadlines then fire in batches, with a
 * poll after each. Clients may send from other threads, so links and outboxes sit behind mutexes;
 * sessions and rooms run inside Step.
 */
#include <utility>

#include "server/loopback.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <map>
#include <set>

#include "server/rooms.h"
#include "services/net/protocol.h"
#include "services/net/transport.h"

namespace qv::net {

namespace asio = boost::asio;
using server::Clock;
using server::Frame;
using proto::Op;

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

// Time stands still between steps; Advance fires every deadline it passes, in order.
class VirtualTime final : public server::TimeSource {
 public:
  class Deadline final : public server::DeadlineTimer {
   public:
    Deadline(VirtualTime& t, Strand s) : time_(t), strand_(std::move(s)) {}
    ~Deadline() override { Cancel(); }
    // Re-arming replaces the earlier deadline and handler. The fresh seq_ decides between equal
    // times: two timers set for the same instant fire in the order they were set, not in the
    // address order of the set.
    void At(Clock::time_point when, std::function<void()> fn) override {
      Cancel();
      when_ = when;
      fn_ = std::move(fn);
      seq_ = ++time_.seq_;
      time_.armed_.insert(this);
    }
    // Also frees the handler, and with it whatever it captured. A handler that FireUntil has
    // already posted is out of reach here and still runs, so Room::OnTimer checks its times again.
    void Cancel() override {
      time_.armed_.erase(this);
      fn_ = {};
    }

   private:
    friend class VirtualTime;
    VirtualTime& time_;
    Strand strand_;
    Clock::time_point when_{};
    std::uint64_t seq_ = 0;
    std::function<void()> fn_;
  };

  Clock::time_point Now() const override { return now_; }
  std::int64_t ServerTimeMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - Clock::time_point{}).count();
  }
  std::unique_ptr<server::DeadlineTimer> MakeTimer(Strand strand) override {
    return std::make_unique<Deadline>(*this, std::move(strand));
  }

  // Posts the handlers of the deadlines up to NOW and returns how many.
  int FireUntil(Clock::time_point now) {
    int fired = 0;
    while (true) {
      Deadline* next = nullptr;
      for (auto* d : armed_)
        if (d->when_ <= now && (!next || d->when_ < next->when_ || (d->when_ == next->when_ && d->seq_ < next->seq_)))
          next = d;
      if (!next) break;
      // A deadline set at or before the current time fires without turning the clock back.
      // Handlers are posted here and run at the caller's next poll, so with deadlines at 100 and
      // 300 ms in one pass both handlers find the clock at 300.
      if (next->when_ > now_) now_ = next->when_;
      armed_.erase(next);
      asio::post(next->strand_, std::exchange(next->fn_, {}));
      ++fired;
    }
    return fired;
  }
  void SetNow(Clock::time_point t) { now_ = t; }

  // Pending handlers hold their rooms; let go of them so the rooms can be freed.
  void Shutdown() {
    // Destroying a handler can free its room, whose timer then erases itself from armed_. The
    // handlers are therefore parked here until the loop and the clear are done, and die when the
    // function returns.
    std::vector<std::function<void()>> dropped;
    for (auto* d : armed_) dropped.push_back(std::exchange(d->fn_, {}));
    armed_.clear();
  }

 private:
  Clock::time_point now_{};
  std::uint64_t seq_ = 0;
  std::set<Deadline*> armed_;
};

// One connection, shared by the client's transport and the hub.
struct Link {
  enum class Kind { Frame, Close, Drop };
  struct Item {
    Kind kind;
    std::string text;
  };
  int device = 0;
  std::uint64_t seq = 0;
  std::mutex mu;
  TransportSink sink;  // empty once the transport is gone
  std::deque<Item> outbox;
  bool opened = false, gone = false;

  void Push(Kind k, std::string text = {}) {
    std::lock_guard lock(mu);
    if (!gone) outbox.push_back({k, std::move(text)});
  }
  // The sink runs with mu held, so once the transport's destructor has cleared it, no call into
  // the client is still under way. It follows that a sink must not send on, close or destroy its
  // own transport from inside the call: those take the same non-recursive mutex.
  void Deliver(TransportEvent ev) {
    std::lock_guard lock(mu);
    if (sink) sink(std::move(ev));
  }
};

class LoopbackTransport final : public Transport {
 public:
  explicit LoopbackTransport(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  ~LoopbackTransport() override {
    std::lock_guard lock(link_->mu);
    link_->sink = {};
    link_->gone = true;
  }
  void Send(std::string frame) override { link_->Push(Link::Kind::Frame, std::move(frame)); }
  void Close() override { link_->Push(Link::Kind::Close); }
  void Drop() override { link_->Push(Link::Kind::Drop); }
  bool RealTime() const override { return false; }

 private:
  std::shared_ptr<Link> link_;
};

// What a session needs of its hub.
struct HubParts {
  server::Registry& registry;
  VirtualTime& time;
  const LoopbackOptions& options;
};

// What qorvane-server's session does with a connection, less the socket: greeting, lobby,
// joins and the room's messages. No rate limit or idle timeout: both sides are our own code.
class LoopbackSession final : public server::Peer, public std::enable_shared_from_this<LoopbackSession> {
 public:
  LoopbackSession(HubParts hub, std::shared_ptr<Link> link, std::uint64_t id)
      : hub_(hub), link_(std::move(link)), id_(id) {}

  void Send(Frame f) override {
    if (!closed_) link_->Deliver({TransportEvent::Kind::Frame, *f, DisconnectCause::None});
  }
  void Kick(const std::string& reason) override { End(DisconnectCause::ServerClosed, reason); }
  void RoomResult(std::shared_ptr<server::Room> room, bool member) override;

  void Handle(std::string_view text);
  void End(DisconnectCause cause, const std::string& reason);
  bool Closed() const { return closed_; }
  // Session and room hold each other by shared_ptr, the room through its member's peer. Dropping
  // this side breaks the cycle without telling the room or the client.
  void Forget() { room_.reset(); }

 private:
  enum class State { Hello, Idle, Joining, InRoom };
  void Reply(const nlohmann::json& j) { Send(server::MakeFrame(j)); }

  HubParts hub_;
  std::shared_ptr<Link> link_;
  const std::uint64_t id_;
  State state_ = State::Hello;
  bool closed_ = false, inLobby_ = false;
  std::string partition_, nick_, userId_;
  PropertyTable props_;
  std::shared_ptr<server::Room> room_;
};

}  // namespace

struct LoopbackHub::Impl {
  explicit Impl(LoopbackOptions o)
      : options(std::move(o)),
        registry(MakeRegistry()),
        work(asio::make_work_guard(io)) {}

  std::unique_ptr<server::Registry> MakeRegistry() {
    return std::make_unique<server::Registry>(
        io, server::Limits{100000, options.maxBufferedCalls, 1000, std::chrono::milliseconds(options.lobbyFlushMs)}, time);
  }
  void GoDown();

  ~Impl() {
    for (auto& [link, session] : sessions) session->Forget();
    sessions.clear();
    time.Shutdown();
  }

  void Serve();

  LoopbackOptions options;
  // Declared before io and registry and so destroyed after them: rooms freed by either still have
  // timers that erase themselves from this clock.
  VirtualTime time;
  asio::io_context io{1};
  std::unique_ptr<server::Registry> registry;
  // Without this guard the first poll that runs out of work would stop io, and later polls would
  // return at once without running anything.
  asio::executor_work_guard<asio::io_context::executor_type> work;

  std::mutex mu;  // guards links and nextSeq against transports made on other threads
  std::vector<std::shared_ptr<Link>> links;
  std::uint64_t nextSeq = 0;
  std::vector<std::pair<std::shared_ptr<Link>, std::shared_ptr<LoopbackSession>>> sessions;
  std::uint64_t nextSessionId = 1;
  int open = 0;
  std::map<int, int> attempts;  // guarded by mu
  std::set<int> offline;         // guarded by mu
  bool up = true, goingDown = false;
};

// Every connection cut, every room forgotten, as when the server process dies.
void LoopbackHub::Impl::GoDown() {
  // The order matters: End posts the drops, the poll lets rooms arm their expiry timers, and
  // Shutdown discards those timers with the room references in their handlers. The registry can
  // then be replaced without a room left outside it that still refers to it.
  for (auto& [link, session] : sessions) session->End(DisconnectCause::ConnectionLost, "the server went away");
  io.poll();  // the rooms hear of the drops while their registry still stands
  time.Shutdown();
  for (auto& [link, session] : sessions) session->Forget();
  sessions.clear();
  registry = MakeRegistry();
}

void LoopbackSession::RoomResult(std::shared_ptr<server::Room> room, bool member) {
  if (member) {
    if (closed_ || state_ != State::Joining) {
      room->PostDrop(shared_from_this());  // gone while the join was in flight: free the place
      return;
    }
    room_ = std::move(room);
    state_ = State::InRoom;
  } else if (state_ == State::Joining) {
    state_ = State::Idle;
  }
}

void LoopbackSession::End(DisconnectCause cause, const std::string& reason) {
  if (closed_) return;
  // Set first, so that a second End, as after Close followed by the loss of the transport, does
  // nothing. The Closed event goes straight through the link, since Send would now swallow it.
  closed_ = true;
  if (inLobby_) hub_.registry.LeaveLobby(partition_, shared_from_this());
  if (room_) room_->PostDrop(shared_from_this());
  room_.reset();
  link_->Deliver({TransportEvent::Kind::Closed, reason, cause});
}

void LoopbackSession::Handle(std::string_view text) {
  auto parsed = proto::ParseClientMessage(text);
  if (!parsed.message) return Send(server::ErrorFrame("?", parsed.code, parsed.error));
  proto::ClientMessage& m = *parsed.message;
  const char* req = proto::OpName(m.op);
  auto self = shared_from_this();
  if (state_ == State::Hello && m.op != Op::Hello) {
    Send(server::ErrorFrame(req, proto::kHelloFirst, "say hello first"));
    return End(DisconnectCause::ServerClosed, "hello required");
  }
  switch (m.op) {
    case Op::Hello: {
      if (state_ != State::Hello) return Send(server::ErrorFrame(req, proto::kBusy, "already greeted"));
      auto& ids = hub_.options.appIds;
      if (!ids.empty() && std::find(ids.begin(), ids.end(), m.app) == ids.end()) {
        Send(server::ErrorFrame(req, proto::kBadApp, "this application id is not served here"));
        return End(DisconnectCause::ServerClosed, "application refused");
      }
      // The separator keeps pairs apart: app "ab" with version "c" gives "ab\nc", while "a" with
      // "bc" gives "a\nbc". Lobbies and room names are shared within one such partition.
      partition_ = m.app + "\n" + m.version;
      nick_ = m.nick;
      // A client without a user id gets one from its session number, such as u7 for session 7, so
      // two such clients do not count as one player in Room::Join.
      userId_ = m.userId.empty() ? fmt::format("u{}", id_) : m.userId;
      props_ = std::move(m.props);
      state_ = State::Idle;
      return Reply({{"op", "welcome"},
                    {"uid", userId_},
                    {"time", hub_.time.ServerTimeMs()},
                    {"rooms", hub_.registry.RoomCount(partition_)}});
    }
    case Op::Nick:
      nick_ = m.nick;
      if (state_ == State::InRoom) room_->PostMessage(self, std::move(m));
      return;
    case Op::MyProps: {
      // With flag set the sent table replaces the old one, otherwise it is laid over it. The size
      // is checked on the finished table, so a refused update changes neither the session nor the
      // room.
      PropertyTable next = m.flag ? m.props : props_;
      if (!m.flag)
        for (auto& [k, v] : m.props) next[k] = v;
      if (next.size() > proto::kMaxPropsPerTable)
        return Send(server::ErrorFrame(req, proto::kTooLarge, "the player property table is full"));
      props_ = std::move(next);
      if (state_ == State::InRoom) room_->PostMessage(self, std::move(m));
      return;
    }
    case Op::Lobby:
      if (!m.flag) {
        inLobby_ = false;
        hub_.registry.LeaveLobby(partition_, self);
        return Reply({{"op", "lobby"}, {"in", false}});
      }
      if (state_ != State::Idle) return Send(server::ErrorFrame(req, proto::kBusy, "leave the room before joining the lobby"));
      inLobby_ = true;
      return hub_.registry.EnterLobby(partition_, self);
    case Op::Create:
    case Op::JoinOrCreate:
    case Op::Join:
    case Op::JoinRandom:
    case Op::Rejoin: {
      if (state_ != State::Idle) return Send(server::FailFrame(req, proto::kBusy, "already in a room or joining one"));
      // Set before the call, because the registry can refuse at once and call RoomResult from
      // inside Join; that call must find Joining to return the session to Idle.
      state_ = State::Joining;
      inLobby_ = false;
      server::JoinRequest jr{m.op, std::move(m.room), std::move(m.token), m.options, std::move(m.props), nick_, userId_, props_};
      return hub_.registry.Join(partition_, self, std::move(jr));
    }
    case Op::Leave:
      if (state_ != State::InRoom) return Send(server::ErrorFrame(req, proto::kNotInRoom, "not in a room"));
      // The session is Idle at once, though the room answers with "left" later. If the client
      // joins the same room next, its leave is already ahead of the join on the room's strand.
      room_->PostLeave(self, m.flag);
      room_.reset();
      state_ = State::Idle;
      return;
    case Op::Ping:
      return Reply({{"op", "pong"}, {"time", hub_.time.ServerTimeMs()}});
    default:
      if (state_ != State::InRoom) return Send(server::ErrorFrame(req, proto::kNotInRoom, "not in a room"));
      return room_->PostMessage(self, std::move(m));
  }
}

// Devices in their order, each one's connections in the order they were made.
void LoopbackHub::Impl::Serve() {
  std::vector<std::shared_ptr<Link>> order;
  std::set<int> cut;
  {
    std::lock_guard lock(mu);
    // Works on a copy, so mu is free while sessions run, and transports made meanwhile wait for
    // the next step.
    order = links;
    cut = offline;
  }
  std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) {
    return a->device != b->device ? a->device < b->device : a->seq < b->seq;
  });
  for (auto& link : order) {
    auto it = std::find_if(sessions.begin(), sessions.end(), [&](auto& s) { return s.first == link; });
    const bool reachable = up && !cut.count(link->device);
    if (it != sessions.end() && !reachable) {
      it->second->End(DisconnectCause::ConnectionLost, "the network went down");
      continue;
    }
    if (it == sessions.end()) {
      if (!reachable) {
        link->Deliver({TransportEvent::Kind::Closed, "the server cannot be reached", DisconnectCause::ExceptionOnConnect});
        std::lock_guard lock(link->mu);
        link->gone = true;
        link->sink = {};
        continue;
      }
      sessions.emplace_back(link, std::make_shared<LoopbackSession>(HubParts{*registry, time, options}, link, nextSessionId++));
      it = std::prev(sessions.end());
      link->Deliver({TransportEvent::Kind::Open, {}, DisconnectCause::None});
    }
    auto& session = it->second;
    std::deque<Link::Item> items;
    bool gone = false;
    {
      std::lock_guard lock(link->mu);
      // Taken in one go and handled unlocked: Handle answers through Deliver, which needs the same
      // mutex. Reading gone under the same lock means that no frame sent before the transport went
      // away is missed.
      items.swap(link->outbox);
      gone = link->gone;
    }
    for (auto& item : items) {
      if (session->Closed()) break;
      switch (item.kind) {
        case Link::Kind::Frame: session->Handle(item.text); break;
        case Link::Kind::Close: session->End(DisconnectCause::ClientDisconnect, "closed by the client"); break;
        case Link::Kind::Drop: session->End(DisconnectCause::ConnectionLost, "the connection was cut"); break;
      }
    }
    // A client that let go of its transport without a word has lost its connection.
    if (gone) session->End(DisconnectCause::ConnectionLost, "the client went away");
  }
  // Closed connections leave the hub; their rooms hear of it through PostDrop.
  std::erase_if(sessions, [](auto& s) { return s.second->Closed(); });
  std::lock_guard lock(mu);
  // A link goes when it has no session left and was in this round's copy. One added since the copy
  // has no session yet either and must stay for the next step.
  std::erase_if(links, [&](auto& l) {
    return std::none_of(sessions.begin(), sessions.end(), [&](auto& s) { return s.first == l; }) &&
           std::find(order.begin(), order.end(), l) != order.end();
  });
  open = static_cast<int>(sessions.size());
}

LoopbackHub::LoopbackHub(LoopbackOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

LoopbackHub::~LoopbackHub() = default;

TransportFactory LoopbackHub::Device(int device) {
  // The factory holds a plain pointer to Impl and must not be called once the hub is gone. The
  // transport shares just the Link, which is why it may outlive the hub.
  return [impl = impl_.get(), device](const ClientSettings&, TransportSink sink) -> std::unique_ptr<Transport> {
    auto link = std::make_shared<Link>();
    link->device = device;
    link->sink = std::move(sink);
    std::lock_guard lock(impl->mu);
    link->seq = impl->nextSeq++;
    ++impl->attempts[device];
    impl->links.push_back(link);
    return std::make_unique<LoopbackTransport>(std::move(link));
  };
}

void LoopbackHub::Step(double seconds) {
  Impl& s = *impl_;
  if (s.goingDown) {
    s.goingDown = false;
    s.GoDown();
  }
  s.Serve();
  s.io.poll();
  if (seconds < 0) seconds = 0;
  const auto target = s.time.Now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  // Handlers may set new deadlines within the step; run until none is due.
  while (s.time.FireUntil(target) > 0) s.io.poll();
  // FireUntil leaves the clock at the last deadline it fired: in a step of 0.5 s with deadlines at
  // 0.1 and 0.3 s, the clock stands at 0.3 here and moves on to 0.5.
  s.time.SetNow(target);
  s.io.poll();
}

std::int64_t LoopbackHub::NowMs() const { return impl_->time.ServerTimeMs(); }

int LoopbackHub::Connections() const { return impl_->open; }

int LoopbackHub::ConnectionAttempts(int device) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->attempts.find(device);
  return it == impl_->attempts.end() ? 0 : it->second;
}

void LoopbackHub::SetDeviceOnline(int device, bool online) {
  std::lock_guard lock(impl_->mu);
  if (online) impl_->offline.erase(device);
  else impl_->offline.insert(device);
}

void LoopbackHub::SetServerUp(bool up) {
  // Remembers a fall between two steps, so taking the server down and up again before the next
  // Step still loses the rooms.
  if (!up && impl_->up) impl_->goingDown = true;
  impl_->up = up;
}

}  // namespace qv::net
