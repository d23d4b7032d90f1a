#include <utility>

#include "server/server.h"

#include <atomic>
#include <functional>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "engine/log.h"
#include "server/games/games_service.h"
#include "server/handler_memory.h"
#include "server/social/social_service.h"
#include "server/rooms.h"
#include "server/stream.h"

namespace qv::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace proto = net::proto;
using tcp = asio::ip::tcp;
using nlohmann::json;
using proto::Op;

class Session;

struct Server::Impl {
  explicit Impl(ServerConfig c)
      : cfg(std::move(c)),
        loops(MakeLoops(cfg.threads)),
        io(*loops.front()),
        acceptor(io),
        registry(io, Limits{100000, cfg.maxBufferedCalls, 1000, cfg.lobbyFlush}) {
    for (auto& l : loops) work.push_back(asio::make_work_guard(*l));
  }

  // One loop per I/O thread: a connection and the rooms it creates stay on one thread, so
  // most of a room's traffic never crosses threads and no thread waits on another's lock.
  static std::vector<std::unique_ptr<asio::io_context>> MakeLoops(int n) {
    std::vector<std::unique_ptr<asio::io_context>> v;
    // With one thread a loop skips cross-thread wake-ups of its own handlers.
    for (int i = 0; i < std::max(1, n); ++i) v.push_back(std::make_unique<asio::io_context>(1));
    return v;
  }
  asio::io_context& NextLoop() { return *loops[nextLoop++ % loops.size()]; }
  // Rooms take the loops in turn on their own count: creators often come in a pattern (every
  // fourth connection) that would pile every room on one loop if rooms followed them.
  asio::io_context& RoomLoop() { return *loops[nextRoomLoop.fetch_add(1, std::memory_order_relaxed) % loops.size()]; }

  void Accept();
  void Shed();
  void AcceptLater();
  void Forget(std::uint64_t id);
  void ReleaseSessions();
  void HandshakeOver(const asio::ip::address& from);
  bool NearFull();

  ServerConfig cfg;
  std::vector<std::unique_ptr<asio::io_context>> loops;
  asio::io_context& io;  // the first loop: acceptor, registry, timers
  std::size_t nextLoop = 0;
  std::atomic<std::size_t> nextRoomLoop{0};
  tcp::acceptor acceptor;
  Registry registry;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> framesIn{0}, framesOut{0}, kicked{0};
  std::mutex mu;
  std::map<std::uint64_t, std::weak_ptr<Session>> sessions;
  std::uint64_t nextId = 1;
  std::uint16_t port = 0;
  bool refusedLogged = false;
  // Spare descriptor: when the table is full it is given up for a moment, so that the
  // newcomer waiting in the backlog can be accepted and told to come back later.
  int spareFd = -1;
  std::uint64_t shed = 0;
  Clock::time_point shedLogged{};
  std::unique_ptr<asio::steady_timer> acceptTimer;
  std::map<asio::ip::address, std::size_t> handshaking;  // under mu: per address, upgrade not done
  std::uint64_t handshakeRefused = 0;
  Clock::time_point handshakeLogged{};
  std::unique_ptr<asio::steady_timer> statsTimer;
  std::uint64_t lastIn = 0, lastOut = 0;
  void LogStats();
  std::unique_ptr<asio::steady_timer> trimTimer;
  std::size_t peakSessions = 0, peakRooms = 0;  // since the last trim
  bool fallSeen = false;
  void WatchMemory();
  std::unique_ptr<asio::ssl::context> tls;  // set when serving wss://
  // How late each loop's last lag probe ran, and whether that makes the server busy.
  std::vector<std::unique_ptr<asio::steady_timer>> lagTimers;
  std::unique_ptr<std::atomic<std::int64_t>[]> lagNs;
  std::unique_ptr<std::atomic<int>[]> lateProbes;  // in a row past the bound, per loop
  std::atomic<std::int64_t> busyLagNs{0};
  std::atomic<bool> busy{false};
  std::atomic<std::uint64_t> joinsRefusedBusy{0};
  std::mutex busyMu;  // the transitions and their log lines
  Clock::time_point busyLogged{};
  std::uint64_t refusedAtLog = 0;
  void ProbeLag(std::size_t loop, Clock::time_point due);
  void JudgeLag();
};

std::vector<std::string> DefaultAllowedOrigins() {
  std::vector<std::string> out;
  for (const char* scheme : {"http", "https"})
    for (const char* host : {"127.0.0.1", "localhost"})
      out.push_back(fmt::format("{}://{}:{}", scheme, host, kDefaultWebPort));
  return out;
}

class Session : public Peer, public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server::Impl& srv, std::uint64_t id, asio::ip::address from)
      : ws_(std::move(socket), srv.tls.get()), srv_(srv), id_(id), from_(std::move(from)), tokens_(srv.cfg.rateBurst),
        refill_(Clock::now()), games_(from_.to_string()) {}

  asio::io_context* RoomLoop() override { return &srv_.RoomLoop(); }

  void Start() {
    asio::dispatch(ws_.get_executor(), [self = shared_from_this()] { self->Open(); });
  }

  // Rooms on other threads hand frames over through a small inbox: one wake-up of this
  // connection's thread per burst, not one per frame. The bytes count from here: past
  // saturation the handed-over frames are the queue that grows, so a reader that far
  // behind is cut from the room's side, before its thread has caught up.
  void Send(Frame f) override {
    const std::size_t n = f->size();
    if (queued_.fetch_add(n, std::memory_order_relaxed) + n > srv_.cfg.maxOutboxBytes) {
      queued_.fetch_sub(n, std::memory_order_relaxed);
      if (!slow_.exchange(true)) asio::post(ws_.get_executor(), [self = shared_from_this()] { self->CutSlow(); });
      return;
    }
    {
      std::lock_guard lock(inboxMu_);
      inbox_.push_back(std::move(f));
      if (inbox_.size() > 1) return;  // a drain is already on its way
    }
    asio::post(ws_.get_executor(), Pool([self = shared_from_this()] { self->DrainInbox(); }));
  }

  void Kick(const std::string& reason) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), reason] {
      self->CloseWith(websocket::close_code::policy_error, reason);
    });
  }

  void Shutdown() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      self->CloseWith(websocket::close_code::going_away, "server stopping");
    });
  }

  // Only once no I/O thread runs: a session still in a room when the loop
  // stopped holds the room that holds it, so the pair would never be freed.
  void ReleaseAfterStop() {
    state_ = State::Closed;
    closing_ = true;
    room_.reset();
  }

  void RoomResult(std::shared_ptr<Room> room, bool member) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), room = std::move(room), member] {
      if (member) {
        if (self->state_ != State::Joining) {
          // Gone (or gave up) while the join was in flight: free the place.
          room->PostDrop(self);
          return;
        }
        self->room_ = room;
        self->state_ = State::InRoom;
      } else if (self->state_ == State::Joining) {
        self->state_ = State::Idle;
      }
    });
  }

 private:
  // room_ is set exactly while InRoom. Closed is final: once torn down, no
  // handler still queued for this session acts on what it reads.
  enum class State { Hello, Idle, Joining, InRoom, Closed };

  // Until its first bytes arrive a connection costs a place and gives nothing: when the
  // server is near its limit, such a quiet one is let go after a second, not ten.
  void Open() {
    opened_ = Clock::now();
    beast::get_lowest_layer(ws_).expires_never();
    beast::get_lowest_layer(ws_).socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (self->state_ == State::Closed) return;
      if (ec) return self->Teardown();
      self->cut_.cancel();
      self->Upgrade();
    });
    WatchQuiet();
  }

  void WatchQuiet() {
    cut_.expires_after(srv_.cfg.quietHandshakeNearFull);
    cut_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->state_ == State::Closed || self->upgrading_) return;
      // Bytes waiting means the upgrade has begun and only our own backlog hides it.
      beast::error_code ignored;
      if (beast::get_lowest_layer(self->ws_).socket().available(ignored) > 0) return;
      if (Clock::now() - self->opened_ >= self->srv_.cfg.handshakeTimeout || self->srv_.NearFull()) return self->Teardown();
      self->WatchQuiet();
    });
  }

  void Upgrade() {
    upgrading_ = true;
    const auto left = srv_.cfg.handshakeTimeout - std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - opened_);
    websocket::stream_base::timeout t{std::max<Clock::duration>(left, std::chrono::seconds(1)), srv_.cfg.idleTimeout, true};
    ws_.set_option(t);
    ws_.read_message_max(proto::kMaxFrameBytes);
    // Pings and pongs cost their sender like any message: Beast answers pings inside the
    // read, so without this a ping flood is served for ever. Closing waits for the read.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close || closing_ || controlFlood_ || TakeToken()) return;
      controlFlood_ = true;
      asio::post(ws_.get_executor(), [self = shared_from_this()] {
        self->CloseWith(websocket::close_code::policy_error, "too many messages");
      });
    });
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(beast::http::field::server, "qorvane-server"); }));
    // The TLS handshake and the upgrade request count in the handshake's time.
    beast::get_lowest_layer(ws_).expires_after(std::max<Clock::duration>(left, std::chrono::seconds(1)));
    if (!ws_.next_layer().Tls()) return ReadUpgrade();
    ws_.next_layer().TlsLayer().async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
      if (ec || self->state_ == State::Closed) return self->Teardown();
      self->ReadUpgrade();
    });
  }

  // The upgrade request is read here, not inside the accept, so its Origin can be checked.
  void ReadUpgrade() {
    upgrade_ = std::make_unique<UpgradeRead>();
    http::async_read(ws_.next_layer(), upgrade_->buffer, upgrade_->request, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || self->state_ == State::Closed) return self->Teardown();
      auto& req = self->upgrade_->request;
      const auto origin = req[http::field::origin];
      if (!OriginAllowed(self->srv_.cfg.allowedOrigins, std::string_view(origin.data(), origin.size()))) {
        qv::log::Info("Connection {} refused: page origin {} is not allowed", self->id_, std::string(origin));
        return self->Refuse(http::status::forbidden, "origin not allowed\n");
      }
      beast::get_lowest_layer(self->ws_).expires_never();
      self->ws_.async_accept(req, [self](beast::error_code ec) {
        self->upgrade_.reset();
        if (ec || self->state_ == State::Closed) return self->Teardown();
        self->EndHandshake();
        self->Read();
      });
    });
  }

  void Refuse(http::status status, const char* body) {
    auto res = std::make_shared<http::response<http::string_body>>(status, upgrade_->request.version());
    res->set(http::field::server, "qorvane-server");
    res->set(http::field::content_type, "text/plain");
    res->keep_alive(false);
    res->body() = body;
    res->prepare_payload();
    http::async_write(ws_.next_layer(), *res, [self = shared_from_this(), res](beast::error_code, std::size_t) {
      self->Teardown();
    });
  }

  void Read() {
    ws_.async_read(in_, Pool([self = shared_from_this()](beast::error_code ec, std::size_t) {
      // A read that completed before the teardown may still be queued behind it.
      if (ec || self->state_ == State::Closed) return self->Teardown();
      self->srv_.framesIn.fetch_add(1, std::memory_order_relaxed);
      if (!self->closing_) {
        if (!self->ws_.got_text()) {
          self->Queue(ErrorFrame("?", proto::kMalformed, "only text frames are accepted"));
        } else {
          auto data = self->in_.cdata();
          self->Handle(std::string_view(static_cast<const char*>(data.data()), data.size()));
        }
      }
      self->in_.consume(self->in_.size());
      self->Read();
    }));
  }

  bool TakeToken() {
    auto now = Clock::now();
    double dt = std::chrono::duration<double>(now - refill_).count();
    refill_ = now;
    tokens_ = std::min(srv_.cfg.rateBurst, tokens_ + dt * srv_.cfg.rateMessagesPerSecond);
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

  void Handle(std::string_view text) {
    if (!TakeToken()) return CloseWith(websocket::close_code::policy_error, "too many messages");
    // Games requests need no hello and answer on their own, possibly from a hashing thread.
    if (auto& gs = srv_.cfg.games; gs && games::GamesService::MaybeGamesFrame(text) &&
        gs->Handle(games_, text, [self = shared_from_this()](std::string r) {
          self->Send(std::make_shared<const std::string>(std::move(r)));
        }))
      return;
    if (auto& ss = srv_.cfg.social; ss && social::SocialService::MaybeSocialFrame(text) &&
        ss->Handle(this, text, [self = shared_from_this()](std::string r) {
          self->Send(std::make_shared<const std::string>(std::move(r)));
        }))
      return;
    auto parsed = proto::ParseClientMessage(text);
    if (!parsed.message) {
      Queue(ErrorFrame("?", parsed.code, parsed.error));
      if (++badFrames_ > 20) CloseWith(websocket::close_code::policy_error, "too many malformed messages");
      return;
    }
    proto::ClientMessage& m = *parsed.message;
    const char* req = proto::OpName(m.op);
    if (state_ == State::Hello && m.op != Op::Hello) {
      Queue(ErrorFrame(req, proto::kHelloFirst, "say hello first"));
      return CloseWith(websocket::close_code::policy_error, "hello required");
    }
    auto self = shared_from_this();
    switch (m.op) {
      case Op::Hello: {
        if (state_ != State::Hello) return Queue(ErrorFrame(req, proto::kBusy, "already greeted"));
        auto& ids = srv_.cfg.appIds;
        if (!ids.empty() && std::find(ids.begin(), ids.end(), m.app) == ids.end()) {
          Queue(ErrorFrame(req, proto::kBadApp, "this application id is not served here"));
          return CloseWith(websocket::close_code::policy_error, "application refused");
        }
        // Players of different applications or game versions never meet.
        partition_ = m.app + "\n" + m.version;
        nick_ = m.nick;
        userId_ = m.userId.empty() ? fmt::format("u{}{}", srv_.cfg.userIdPrefix, id_) : m.userId;
        props_ = std::move(m.props);
        state_ = State::Idle;
        return Queue(MakeFrame({{"op", "welcome"},
                                {"uid", userId_},
                                {"time", ServerTimeMs()},
                                {"rooms", srv_.registry.RoomCount(partition_)}}));
      }
      case Op::Nick:
        nick_ = m.nick;
        if (state_ == State::InRoom) room_->PostMessage(self, std::move(m));
        return;
      case Op::MyProps: {
        auto next = m.flag ? m.props : props_;
        if (!m.flag)
          for (auto& [k, v] : m.props) next[k] = v;
        if (next.size() > proto::kMaxPropsPerTable) return Queue(ErrorFrame(req, proto::kTooLarge, "the player property table is full"));
        props_ = std::move(next);
        if (state_ == State::InRoom) room_->PostMessage(self, std::move(m));
        return;
      }
      case Op::Lobby:
        if (m.flag) {
          if (state_ != State::Idle) return Queue(ErrorFrame(req, proto::kBusy, "leave the room before joining the lobby"));
          inLobby_ = true;
          return srv_.registry.EnterLobby(partition_, self);
        }
        inLobby_ = false;
        srv_.registry.LeaveLobby(partition_, self);
        return Queue(MakeFrame({{"op", "lobby"}, {"in", false}}));
      case Op::Create:
      case Op::JoinOrCreate:
      case Op::Join:
      case Op::JoinRandom:
      case Op::Rejoin: {
        if (state_ != State::Idle) return Queue(FailFrame(req, proto::kBusy, "already in a room or joining one"));
        // Behind on its own work, the server takes in no one new; a kept place is still taken back.
        if (m.op != Op::Rejoin && srv_.busy.load(std::memory_order_relaxed)) {
          srv_.joinsRefusedBusy.fetch_add(1, std::memory_order_relaxed);
          return Queue(FailFrame(req, proto::kServerBusy, "the server is busy; try again in a moment"));
        }
        state_ = State::Joining;
        inLobby_ = false;
        JoinRequest jr{m.op, std::move(m.room), std::move(m.token), m.options, std::move(m.props), nick_, userId_, props_};
        return srv_.registry.Join(partition_, self, std::move(jr));
      }
      case Op::Leave:
        if (state_ != State::InRoom) return Queue(ErrorFrame(req, proto::kNotInRoom, "not in a room"));
        room_->PostLeave(self, m.flag);
        room_.reset();
        state_ = State::Idle;
        return;
      case Op::Ping:
        return Queue(MakeFrame({{"op", "pong"}, {"time", ServerTimeMs()}}));
      default:
        if (state_ != State::InRoom) return Queue(ErrorFrame(req, proto::kNotInRoom, "not in a room"));
        return room_->PostMessage(self, std::move(m));
    }
  }

  void DrainInbox() {
    {
      std::lock_guard lock(inboxMu_);
      drained_.swap(inbox_);
    }
    for (auto& f : drained_)
      if (!Add(std::move(f), true)) break;
    drained_.clear();
    if (!writing_ && !closing_) Write();
  }

  void Queue(Frame f) {
    if (Add(std::move(f), false) && !writing_) Write();
  }

  // counted: already in queued_ (Send); the connection's own replies are counted here.
  // False once the reader is too far behind and has been cut off.
  bool Add(Frame f, bool counted) {
    const std::size_t n = f->size();
    if (!counted) queued_.fetch_add(n, std::memory_order_relaxed);
    if (closing_) return false;
    outboxBytes_ += n;
    outbox_.push_back(std::move(f));
    if (queued_.load(std::memory_order_relaxed) > srv_.cfg.maxOutboxBytes) {
      CutSlow();
      return false;
    }
    return true;
  }

  void CutSlow() {
    outbox_.clear();
    outboxBytes_ = 0;
    CloseWith(proto::kCloseSlowConsumer, "slow consumer: not reading fast enough");
  }

  // Everything queued while the last write was on the wire goes out as one
  // frame holding a JSON array: one syscall per receiver, not per message.
  void Write() {
    if (outbox_.empty()) return;
    if (outbox_.size() == 1) {
      current_ = std::move(outbox_.front());
    } else {
      std::string batch;
      batch.reserve(outboxBytes_ + outbox_.size() + 2);
      batch.push_back('[');
      for (std::size_t i = 0; i < outbox_.size(); ++i) {
        if (i) batch.push_back(',');
        batch += *outbox_[i];
      }
      batch.push_back(']');
      current_ = std::make_shared<const std::string>(std::move(batch));
    }
    outbox_.clear();
    inflight_ = outboxBytes_;
    outboxBytes_ = 0;
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(*current_), Pool([self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      self->current_.reset();
      self->queued_.fetch_sub(self->inflight_, std::memory_order_relaxed);
      self->inflight_ = 0;
      if (ec || self->state_ == State::Closed) return self->Teardown();
      self->srv_.framesOut.fetch_add(1, std::memory_order_relaxed);
      if (self->closePending_) return self->DoClose();
      self->Write();
    }));
  }

  void CloseWith(std::uint16_t code, const std::string& reason) {
    if (closing_) return;
    // Before the upgrade is answered there is no WebSocket to close, and a close frame would
    // be written over the upgrade's own answer still on its way. (Only the answered upgrade
    // ends the handshake before a teardown, which sets closing_.)
    if (!handshakeOver_) return Teardown();
    closing_ = true;
    const bool cut = code == websocket::close_code::policy_error || code == proto::kCloseSlowConsumer;
    if (cut) {
      srv_.kicked.fetch_add(1, std::memory_order_relaxed);
      qv::log::Info("Connection {} cut off: {}", id_, reason);
    }
    closeReason_ = websocket::close_reason(reason);
    closeReason_.code = code;
    if (cut) {
      // A client cut off gets a moment for the close handshake, not the usual ten seconds of
      // reading whatever it still floods us with, or of waiting on a reader that never reads.
      cut_.expires_after(std::chrono::seconds(1));
      cut_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->Teardown();
      });
    }
    if (writing_) {
      closePending_ = true;
      return;
    }
    DoClose();
  }

  void DoClose() {
    closePending_ = false;
    ws_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) { self->Teardown(); });
  }

  void EndHandshake() {
    if (handshakeOver_) return;
    handshakeOver_ = true;
    srv_.HandshakeOver(from_);
  }

  void Teardown() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    closing_ = true;
    EndHandshake();
    outbox_.clear();
    if (inLobby_) srv_.registry.LeaveLobby(partition_, shared_from_this());
    inLobby_ = false;
    if (room_) room_->PostDrop(shared_from_this());
    room_.reset();
    cut_.cancel();
    games_.Close();  // its sign-ins still waiting are dropped
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    srv_.Forget(id_);
  }

  websocket::stream<MaybeTlsStream> ws_;
  struct UpgradeRead {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
  };
  std::unique_ptr<UpgradeRead> upgrade_;  // only while the handshake is read
  Server::Impl& srv_;
  const std::uint64_t id_;
  const asio::ip::address from_;
  Clock::time_point opened_;
  bool upgrading_ = false, handshakeOver_ = false;
  beast::flat_buffer in_;
  std::vector<Frame> outbox_;
  std::mutex inboxMu_;
  std::vector<Frame> inbox_, drained_;
  Frame current_;
  std::size_t outboxBytes_ = 0, inflight_ = 0;
  std::atomic<std::size_t> queued_{0};  // posted or in the outbox or on the wire, not yet written
  std::atomic<bool> slow_{false};
  bool writing_ = false, closing_ = false, closePending_ = false, controlFlood_ = false;
  asio::steady_timer cut_{ws_.get_executor()};
  websocket::close_reason closeReason_;
  State state_ = State::Hello;
  std::string partition_, nick_, userId_;
  net::PropertyTable props_;
  bool inLobby_ = false;
  std::shared_ptr<Room> room_;
  double tokens_;
  Clock::time_point refill_;
  int badFrames_ = 0;
  games::GamesConnection games_;
};

void Server::Impl::Forget(std::uint64_t id) {
  std::lock_guard lock(mu);
  sessions.erase(id);
}

void Server::Impl::ReleaseSessions() {
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mu);
    for (auto& [id, w] : sessions)
      if (auto s = w.lock()) live.push_back(std::move(s));
    sessions.clear();
  }
  for (auto& s : live) s->ReleaseAfterStop();
}

namespace {

// Said to a newcomer that cannot be served now, before its request is read: a client sees
// a clear refusal at once instead of waiting for a timeout.
constexpr std::string_view kBusyResponse =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

void Refuse(int fd) {
  // What the client already sent is read first: closing on unread bytes would reset the
  // connection and could throw the answer away.
  char sink[4096];
  for (int i = 0; i < 4 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  [[maybe_unused]] auto n = ::send(fd, kBusyResponse.data(), kBusyResponse.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::close(fd);
}

bool OutOfDescriptors(const beast::error_code& ec) {
  return ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

void Server::Impl::HandshakeOver(const asio::ip::address& from) {
  std::lock_guard lock(mu);
  auto it = handshaking.find(from);
  if (it != handshaking.end() && --it->second == 0) handshaking.erase(it);
}

// The last tenth of the places: quiet handshakes are let go sooner.
bool Server::Impl::NearFull() {
  std::lock_guard lock(mu);
  return sessions.size() + std::max<std::size_t>(1, cfg.maxClients / 10) > cfg.maxClients;
}

// The table is full: give up the spare, accept the newcomer with it, refuse it politely and
// take the spare back. Without this the newcomer stays in the backlog and every accept fails
// again at once, spinning the loop.
void Server::Impl::Shed() {
  ++shed;
  const auto now = Clock::now();
  if (now - shedLogged >= std::chrono::seconds(1)) {
    qv::log::Error("Out of file descriptors: {} newcomer(s) refused since the last report (raise the descriptor limit "
                   "or lower --max-clients)", shed);
    shed = 0;
    shedLogged = now;
  }
  if (spareFd >= 0) {
    ::close(spareFd);
    spareFd = -1;
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Refuse(fd);
    spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && spareFd >= 0) return Accept();
  }
  // No spare to give up (something else took the descriptor): wait rather than spin.
  AcceptLater();
}

void Server::Impl::AcceptLater() {
  acceptTimer->expires_after(std::chrono::milliseconds(100));
  acceptTimer->async_wait([this](const beast::error_code& ec) {
    if (ec || stopping) return;
    if (spareFd < 0) spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    Accept();
  });
}

void Server::Impl::Accept() {
  // A loop has one thread, so its executor already runs a connection's handlers one at a time;
  // a strand on top cost a lock and, through the stream's type-erased executor, an allocation
  // for every operation.
  acceptor.async_accept(NextLoop().get_executor(), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (stopping) return;
      if (OutOfDescriptors(ec)) return Shed();
      qv::log::Error("Accepting a connection failed: {}", ec.message());
      return AcceptLater();
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto from = socket.remote_endpoint(ignored).address();
    std::shared_ptr<Session> s;
    bool refuse = false;
    {
      std::lock_guard lock(mu);
      const auto now = Clock::now();
      auto& waiting = handshaking[from];
      if (sessions.size() >= cfg.maxClients) {
        if (!refusedLogged) qv::log::Error("Connection refused: the server already holds {} clients", cfg.maxClients);
        refusedLogged = true;
        refuse = true;
      } else if (waiting >= cfg.maxHandshakesPerAddress) {
        // One address cannot hold the places of everyone else with handshakes it never finishes.
        ++handshakeRefused;
        if (now - handshakeLogged >= std::chrono::seconds(1)) {
          qv::log::Error("Connection refused: {} handshake(s) already waiting from one address ({} refused since the "
                         "last report)", waiting, handshakeRefused);
          handshakeRefused = 0;
          handshakeLogged = now;
        }
        refuse = true;
      } else {
        refusedLogged = false;
        ++waiting;
        std::uint64_t id = nextId++;
        s = std::make_shared<Session>(std::move(socket), *this, id, from);
        sessions.emplace(id, s);
        peakSessions = std::max(peakSessions, sessions.size());
      }
      if (waiting == 0) handshaking.erase(from);
    }
    if (refuse) Refuse(socket.release(ignored));
    if (s) s->Start();
    Accept();
  });
}

// A timer's lateness is how long the loop's queue kept it waiting: what every other handler
// on that loop waits too.
void Server::Impl::ProbeLag(std::size_t loop, Clock::time_point due) {
  auto& t = *lagTimers[loop];
  t.expires_at(due);
  t.async_wait([this, loop, due](const beast::error_code& ec) {
    if (ec || stopping) return;
    const auto now = Clock::now();
    const std::int64_t lag = std::chrono::duration_cast<std::chrono::nanoseconds>(now - due).count();
    lagNs[loop].store(lag, std::memory_order_relaxed);
    if (lag > busyLagNs.load(std::memory_order_relaxed)) lateProbes[loop].fetch_add(1, std::memory_order_relaxed);
    else lateProbes[loop].store(0, std::memory_order_relaxed);
    JudgeLag();
    ProbeLag(loop, now + cfg.lagProbe);
  });
}

// Busy once a loop has been later than the bound twice in a row (one long handler, such as
// a crowd leaving at once, is not overload), and until every loop is under half of it, so
// that a server right at the bound does not flap.
void Server::Impl::JudgeLag() {
  std::int64_t worst = 0;
  bool behind = false;
  for (std::size_t i = 0; i < loops.size(); ++i) {
    worst = std::max(worst, lagNs[i].load(std::memory_order_relaxed));
    behind = behind || lateProbes[i].load(std::memory_order_relaxed) >= 2;
  }
  const std::int64_t bound = busyLagNs.load(std::memory_order_relaxed);
  const bool was = busy.load(std::memory_order_relaxed);
  const bool now = was ? worst > bound / 2 : behind;
  if (now == was) return;
  std::lock_guard lock(busyMu);
  if (busy.exchange(now) == now) return;
  const auto t = Clock::now();
  const std::uint64_t refused = joinsRefusedBusy.load();
  if (t - busyLogged < std::chrono::seconds(1)) return;  // flapping: the next report counts it
  busyLogged = t;
  if (now)
    qv::log::Error("Server busy: a loop runs {:.1f} ms late (bound {} ms); new joins are refused", worst / 1e6,
                   bound / 1000000);
  else
    qv::log::Info("Server no longer busy: {} join(s) refused since the last report", refused - refusedAtLog);
  if (!now) refusedAtLog = refused;
}

// One line a minute while anything moves, so the log shows the load without noise.
void Server::Impl::LogStats() {
  statsTimer->expires_after(std::chrono::seconds(60));
  statsTimer->async_wait([this](const beast::error_code& ec) {
    if (ec || stopping) return;
    std::size_t conns = 0;
    {
      std::lock_guard lock(mu);
      conns = sessions.size();
    }
    const std::uint64_t in = framesIn.load(), out = framesOut.load();
    if (in != lastIn || out != lastOut)
      qv::log::Info("{} connection(s), {} room(s), {:.0f} frames/s in, {:.0f} frames/s out", conns,
                    registry.TotalRooms(), (in - lastIn) / 60.0, (out - lastOut) / 60.0);
    lastIn = in;
    lastOut = out;
    LogStats();
  });
}

// The allocator keeps the pages a departed crowd freed; a long-running server
// would sit at its peak for good. Checked now and then, never on a message.
void Server::Impl::WatchMemory() {
  trimTimer->expires_after(cfg.trimCheck);
  trimTimer->async_wait([this](const beast::error_code& ec) {
    if (ec || stopping) return;
    const std::size_t rooms = registry.TotalRooms();
    std::size_t conns = 0, connPeak = 0;
    {
      std::lock_guard lock(mu);
      conns = sessions.size();
      connPeak = peakSessions;
    }
    peakRooms = std::max(peakRooms, rooms);
    // Only a real drop: a quarter of the peak and a few hundred clients or rooms. The
    // trim waits one more check, so that what the departed still held is freed by then.
    auto fell = [](std::size_t peak, std::size_t now) { return peak - now >= std::max<std::size_t>(256, peak / 4); };
    const bool fallen = fell(connPeak, conns) || fell(peakRooms, rooms);
    const bool trim = fallen && fallSeen;
    fallSeen = fallen;
    if (trim) {
      fallSeen = false;
      const auto start = Clock::now();
      // Each loop keeps spare handler memory of its own: it goes back first, on its own thread.
      for (std::size_t i = 1; i < loops.size(); ++i)
        asio::post(*loops[i], [] {
          HandlerMemory::Release();
          malloc_trim(0);
        });
      HandlerMemory::Release();
      malloc_trim(0);
      qv::log::Info("Load fell to {} clients and {} rooms (from {} and {}): freed memory returned in {:.1f} ms", conns,
                    rooms, connPeak, peakRooms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      peakRooms = rooms;
      std::lock_guard lock(mu);
      peakSessions = sessions.size();
    }
    WatchMemory();
  });
}

std::size_t MaxClientsForDescriptors(std::uint64_t limit) {
  limit = std::min<std::uint64_t>(limit, 1'000'000);
  const std::uint64_t kept = std::clamp<std::uint64_t>(limit / 20, 32, 256);
  return limit > kept + 1 ? static_cast<std::size_t>(limit - kept) : 1;
}

Server::Server(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Server::~Server() {
  Stop();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  if (impl_->cfg.directory) impl_->cfg.directory->Stop();
  impl_->cfg.social.reset();
  impl_->cfg.games.reset();  // its hashing threads may still post replies; the loop must outlive them
  impl_->ReleaseSessions();
  if (impl_->spareFd >= 0) ::close(impl_->spareFd);
}

bool Server::Start() {
  beast::error_code ec;
  auto addr = asio::ip::make_address(impl_->cfg.address, ec);
  if (ec) {
    qv::log::Error("Cannot listen: \"{}\" is not an IP address", impl_->cfg.address);
    return false;
  }
  if (!impl_->cfg.tlsCert.empty() || !impl_->cfg.tlsKey.empty()) {
    if (impl_->cfg.tlsCert.empty() || impl_->cfg.tlsKey.empty()) {
      qv::log::Error("TLS needs both a certificate and a key file");
      return false;
    }
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                     asio::ssl::context::single_dh_use);
    ctx->use_certificate_chain_file(impl_->cfg.tlsCert, ec);
    if (ec) {
      qv::log::Error("Cannot use the TLS certificate {}: {}", impl_->cfg.tlsCert, ec.message());
      return false;
    }
    ctx->use_private_key_file(impl_->cfg.tlsKey, asio::ssl::context::pem, ec);
    if (ec) {
      qv::log::Error("Cannot use the TLS key {}: {}", impl_->cfg.tlsKey, ec.message());
      return false;
    }
    impl_->tls = std::move(ctx);
  }
  tcp::endpoint ep(addr, impl_->cfg.port);
  auto& a = impl_->acceptor;
  a.open(ep.protocol(), ec);
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    qv::log::Error("Cannot listen on {}:{}: {}", impl_->cfg.address, impl_->cfg.port, ec.message());
    return false;
  }
  impl_->port = a.local_endpoint().port();
  impl_->spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  impl_->acceptTimer = std::make_unique<asio::steady_timer>(impl_->io);
  impl_->Accept();
  impl_->statsTimer = std::make_unique<asio::steady_timer>(impl_->io);
  impl_->LogStats();
  impl_->trimTimer = std::make_unique<asio::steady_timer>(impl_->io);
  impl_->WatchMemory();
  impl_->busyLagNs = std::chrono::duration_cast<std::chrono::nanoseconds>(impl_->cfg.busyLag).count();
  impl_->lagNs = std::make_unique<std::atomic<std::int64_t>[]>(impl_->loops.size());
  impl_->lateProbes = std::make_unique<std::atomic<int>[]>(impl_->loops.size());
  for (std::size_t i = 0; i < impl_->loops.size(); ++i) {
    impl_->lagTimers.push_back(std::make_unique<asio::steady_timer>(*impl_->loops[i]));
    impl_->ProbeLag(i, Clock::now() + impl_->cfg.lagProbe);
  }
  if (auto& d = impl_->cfg.directory) {
    impl_->registry.SetDirectory(d.get());
    Impl* impl = impl_.get();
    d->Serve(
        impl->registry,
        [impl] {
          Directory::NodeLoad l;
          l.rooms = impl->registry.TotalRooms();
          l.capacity = impl->cfg.maxClients;
          std::lock_guard lock(impl->mu);
          l.players = impl->sessions.size();
          return l;
        },
        impl->cfg.advertiseHost.empty() ? impl->cfg.address : impl->cfg.advertiseHost,
        impl->cfg.advertisePort ? impl->cfg.advertisePort : impl->port);
  }
  qv::log::Info("qorvane-server listening on {}:{} with {} thread(s){}", impl_->cfg.address, impl_->port, impl_->cfg.threads,
                impl_->tls ? ", TLS" : "");
  return true;
}

std::uint16_t Server::Port() const { return impl_->port; }

void Server::RunInBackground() {
  for (auto& l : impl_->loops) impl_->threads.emplace_back([loop = l.get()] { loop->run(); });
}

void Server::Run() {
  for (std::size_t i = 1; i < impl_->loops.size(); ++i)
    impl_->threads.emplace_back([loop = impl_->loops[i].get()] { loop->run(); });
  impl_->io.run();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->threads.clear();
}

void Server::Stop() {
  if (impl_->stopping.exchange(true)) return;
  // Waiting sign-ins and storage work are dropped now, not served while the clients go.
  if (impl_->cfg.games) impl_->cfg.games->Shutdown();
  asio::post(impl_->io, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    if (impl->acceptTimer) impl->acceptTimer->cancel();
    if (impl->statsTimer) impl->statsTimer->cancel();
    if (impl->trimTimer) impl->trimTimer->cancel();
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard lock(impl->mu);
      for (auto& [id, w] : impl->sessions)
        if (auto s = w.lock()) live.push_back(std::move(s));
    }
    qv::log::Info("Stopping: closing {} connection(s)", live.size());
    for (auto& s : live) s->Shutdown();
    // Give the close frames a moment to leave (at most 300 ms), then end the loop.
    auto timer = std::make_shared<asio::steady_timer>(impl->io);
    auto deadline = Clock::now() + std::chrono::milliseconds(300);
    auto check = std::make_shared<std::function<void()>>();
    *check = [impl, timer, deadline, check] {
      bool drained = false;
      {
        std::lock_guard lock(impl->mu);
        drained = impl->sessions.empty();
      }
      if (drained || Clock::now() >= deadline) {
        impl->work.clear();
        for (auto& l : impl->loops) l->stop();
        *check = nullptr;  // break the self-reference
        return;
      }
      timer->expires_after(std::chrono::milliseconds(5));
      timer->async_wait([check](const beast::error_code&) {
        if (*check) (*check)();
      });
    };
    (*check)();
  });
}

ServerStats Server::Stats() const {
  ServerStats s;
  {
    std::lock_guard lock(impl_->mu);
    s.connections = impl_->sessions.size();
  }
  s.rooms = impl_->registry.TotalRooms();
  s.framesIn = impl_->framesIn.load();
  s.framesOut = impl_->framesOut.load();
  s.kicked = impl_->kicked.load();
  s.busy = impl_->busy.load();
  s.joinsRefusedBusy = impl_->joinsRefusedBusy.load();
  return s;
}

void Server::SetBusyLag(std::chrono::milliseconds lag) {
  impl_->busyLagNs = std::chrono::duration_cast<std::chrono::nanoseconds>(lag).count();
}

}  // namespace qv::server
