// qorvane-roomload: N clients in rooms of four against a qorvane-server.
//
// Modes (--mode):
//   master  each room's master client sends a buffered remote call every
//           --call-interval ms (timed at the three others) and every client
//           raises an emoji event every --event-interval ms: a card game's pace.
//   all     every client sends one event to all members every --period s, the
//           sender included, timed at all four receivers: the shape other room
//           servers are loaded with, so the figures compare.
//   churn   as "all", and a third of the way into the window --drop-share of
//           the clients vanish (connection reset) and come back after
//           --rejoin-after s with their rejoin tokens.
// Clients join at --connect-rate a second; the measured window (--seconds)
// starts one period after everyone is in. After it every client leaves and the
// tool waits --after-leave s to see how much memory the server gives back.
// With --spawn it starts the server pinned to one core (--server-core) with
// one I/O thread, and keeps itself on other cores (--tool-cores).
//
// 10,000 clients need about 10,000 descriptors here and as many in the
// server: the tool raises its own soft limit to the hard one, and starts the
// server after doing so, so the server inherits it.
#include <utility>

#include <CLI/CLI.hpp>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <csignal>
#include <deque>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "services/net/protocol.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

// All and Churn run the same beat in the clients; Churn differs in main, which calls Vanish on
// some of them during the window.
enum class Mode { Master, All, Churn };

// Filled by main before the first thread or client starts. Each Bot keeps a reference to it, so it
// must outlive them and stay unchanged while they run.
struct Options {
  Mode mode = Mode::Master;
  std::string host = "127.0.0.1";
  int port = 7350;
  int clients = 1000;
  int roomSize = 4;
  double seconds = 20;
  int callIntervalMs = 1000;   // master: per room, the master's remote call
  int eventIntervalMs = 5000;  // master: per client, an emoji event
  double period = 2;           // all, churn: per client, one event to all
  double dropShare = 0.25;     // churn
  double rejoinAfter = 2;      // churn
  double afterLeave = 12;
  int connectRate = 2000;      // new connections per second
  int threads = 4;
  std::string spawn;
  int serverCore = 0;
  std::string toolCores;
  int serverPid = 0;
  std::string roomPrefix = "load-";  // several tools against one server need their own names
  std::vector<int> ports;            // rooms spread over these ports (several nodes), else --port
  int enterPort = 0;                 // the room's other members enter here and are moved to its node
};

// A steady clock, so a change of the system time cannot bend a measured delay. All clients live in
// this process and share its epoch, which lets one client subtract a stamp made by another.
std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// A send time in 31 bits of microseconds: fits a 32-bit argument, wraps after 35 minutes.
std::int32_t Stamp() { return static_cast<std::int32_t>(NowUs() & 0x7fffffff); }
// Masking the difference to 31 bits undoes one wrap of the stamp: sent at 0x7ffffff0 and read at
// 0x10 gives 0x20, so 32 microseconds. A delay longer than the wrap itself would come out too
// short.
std::uint32_t Since(std::int64_t stamp) {
  return (static_cast<std::uint32_t>(NowUs() & 0x7fffffff) - static_cast<std::uint32_t>(stamp)) & 0x7fffffff;
}

// One object shared by main and the clients on all loop threads. The counters are atomic; the
// vectors need mu. main polls joined and failed to learn when the joining is over.
struct Totals {
  std::atomic<int> connected{0}, joined{0}, failed{0};
  std::atomic<int> dropped{0}, rejoined{0}, rejoinFailed{0};
  std::atomic<int> cut{0}, cutSlow{0};  // connections the server closed after the join
  std::atomic<int> busyRefused{0};       // joins answered "server busy", each tried again
  // main turns this on and off around the window. It is checked when a message arrives, so a
  // delivery sent just before the window but received inside it is timed too.
  std::atomic<bool> measuring{false};
  std::atomic<std::uint64_t> received{0}, sent{0};
  std::mutex mu;
  std::vector<double> connectMs, rejoinMs;
  std::vector<double> directJoinMs, movedJoinMs;  // first connect to joined
};

// One simulated client. Its handlers run on its own strand, so its fields need no lock, and the
// public actions post themselves there so main may call them from its thread. A pending handler
// holds a shared_ptr, which keeps the client alive until it has run. The path is Connect, hello,
// welcome, SendJoin, joined; after that StartPlay sets the timers going.
class Bot : public std::enable_shared_from_this<Bot> {
 public:
  // Integer division puts neighbours together: with rooms of four, clients 0 to 3 share load-0 and
  // clients 4 to 7 share load-1.
  Bot(asio::io_context& io, const Options& o, Totals& t, int index, tcp::endpoint ep)
      : strand_(asio::make_strand(io)), callTimer_(strand_), eventTimer_(strand_), o_(o), t_(t), index_(index),
        room_(fmt::format("{}{}", o.roomPrefix, index / o.roomSize)), ep_(ep) {}

  // shared_from_this needs an owner already in place, so a client has to be made with make_shared
  // before this is called.
  void Start() {
    asio::post(strand_, [self = shared_from_this()] { self->Connect(); });
  }

  // Play starts once everybody is in, so the join figures are joins alone.
  void StartPlay() {
    asio::post(strand_, [self = shared_from_this()] {
      if (!self->joined_ || self->failed_) return;
      // Seeding with the index gives each client its own offset and the same offsets again on the
      // next run.
      std::mt19937 rng(static_cast<unsigned>(self->index_));
      // Spread the first beat so the rooms do not fire in step.
      if (self->o_.mode == Mode::Master) {
        // A client that is not the master never arms the call timer in this mode; it sends just
        // its emoji events.
        if (self->master_) self->ArmCall(std::uniform_int_distribution<int>(0, self->o_.callIntervalMs)(rng));
        self->ArmEvent(std::uniform_int_distribution<int>(0, self->o_.eventIntervalMs)(rng));
      } else {
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(self->o_.period));
        // A random point within the first period, so the load is spread over the whole period
        // instead of arriving in bursts.
        self->nextBeat_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             period * std::uniform_real_distribution<double>(0, 1)(rng));
        self->ArmBeat();
      }
    });
  }

  // Gone without a word, as a phone losing its network; back after a while with the token.
  void Vanish(std::chrono::duration<double> back) {
    asio::post(strand_, [self = shared_from_this(), back] {
      // A client that never got in, or has already failed, has no seat to come back to and is not
      // counted as dropped.
      if (!self->joined_ || self->failed_ || !self->c_) return;
      self->t_.dropped++;
      self->DropConnection();
      // The event timer is free for this wait, because emoji events are armed in master mode and
      // main drops clients in churn mode. The beat on callTimer_ keeps running meanwhile.
      self->eventTimer_.expires_after(std::chrono::duration_cast<Clock::duration>(back));
      self->eventTimer_.async_wait([self](beast::error_code ec) {
        if (ec) return;
        // Set before Connect, so that firstStart_ is kept and the coming welcome is answered with
        // the token instead of a fresh join.
        self->rejoining_ = true;
        self->Connect();
      });
    });
  }

  void Leave() {
    asio::post(strand_, [self = shared_from_this()] {
      // Set first, so that the read error that follows the server's close is not counted by Fail
      // as a cut connection.
      self->leaving_ = true;
      self->callTimer_.cancel();
      self->eventTimer_.cancel();
      if (!self->c_ || !self->online_) return;
      // Send may start the write at once, but its completion cannot run before this handler ends,
      // because both are on the strand. So the flag on the next line is in place when Write finds
      // the queue empty and closes the socket after the leave message.
      self->Send({{"op", "leave"}});
      self->closeAfterWrite_ = true;
    });
  }

  // Timed deliveries; read once the loop has stopped.
  const std::vector<std::uint32_t>& Latencies() const { return latencyUs_; }

 private:
  // One connection; a rejoin makes a new one, and the old one's handlers may still be queued.
  struct Conn {
    // The stream and both buffers live together, because pending reads and writes point into them.
    // They have to stay in memory until those operations have finished.
    explicit Conn(const Strand& s) : ws(s) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer in;
    std::string writing;
  };

  // Used for the first connection, for following a move and for a rejoin. The flags following_ and
  // rejoining_ must be set beforehand, since they decide what is timed and what is sent after the
  // welcome.
  void Connect() {
    // The old connection is kept, not destroyed: cancelled operations may still have handlers
    // queued that refer to its stream and buffers.
    if (c_) retired_.push_back(std::move(c_));
    c_ = std::make_unique<Conn>(strand_);
    // Each handler carries the number of the connection it was started for and returns early once
    // a newer one exists. Without this a late error from the old socket would mark the new
    // connection as failed.
    const int gen = ++generation_;
    started_ = Clock::now();
    // A move or a rejoin leaves the first start alone, so the time of a moved join covers both
    // connections.
    if (!following_ && !rejoining_) firstStart_ = started_;
    out_.clear();
    writing_ = false;
    online_ = false;
    // This limit covers the TCP connect alone; it is lifted once the socket is connected.
    beast::get_lowest_layer(c_->ws).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(c_->ws).async_connect(ep_, [self = shared_from_this(), gen](beast::error_code ec) {
      if (gen != self->generation_) return;
      if (ec) return self->Fail("connect", ec);
      beast::error_code ignored;
      auto& ws = self->c_->ws;
      // Small frames should leave at once. Nagle's algorithm could hold them back and the delay
      // would show up as server latency.
      beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
      // The websocket stream has its own timeouts, set on the next line, and the timer of the TCP
      // stream beneath must not run against them.
      beast::get_lowest_layer(ws).expires_never();
      ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
      ws.read_message_max(qv::net::proto::kMaxServerFrameBytes);
      ws.async_handshake(self->o_.host, "/", [self, gen](beast::error_code ec) {
        if (gen != self->generation_) return;
        if (ec) return self->Fail("handshake", ec);
        // Has to come before the hello, because Send drops everything while the client is offline.
        self->online_ = true;
        json hello = {{"op", "hello"}, {"app", "qorvane-load"}, {"ver", "0.0.3"}, {"nick", fmt::format("bot{}", self->index_)}};
        // After a move the new node is given the uid that the first node handed out.
        if (self->following_ && !self->uid_.empty()) hello["uid"] = self->uid_;
        self->Send(hello);
        self->Read(gen);
      });
    });
  }

  // Needs a live c_, which Vanish has checked. The connection object itself stays in place until
  // the next Connect retires it. Messages still queued are lost.
  void DropConnection() {
    ++generation_;  // handlers of the old connection fall silent
    online_ = false;
    writing_ = false;
    out_.clear();
    auto& s = beast::get_lowest_layer(c_->ws).socket();
    beast::error_code ignored;
    // With a linger time of zero the close sends a reset instead of an orderly end, so the server
    // sees an abrupt loss.
    s.set_option(asio::socket_base::linger(true, 0), ignored);
    s.close(ignored);
  }

  // Counts a client's failure once: failed_ stays set, and an end after Leave is ignored. A client
  // that had joined counts as cut, one on its way back as a failed rejoin, and one that never got
  // in as failed, which is the figure main waits for.
  void Fail(const char* what, beast::error_code ec) {
    if (failed_ || leaving_) return;
    failed_ = true;
    if (joined_ && !rejoining_) {
      t_.cut++;
      if (c_ && c_->ws.reason().code == qv::net::proto::kCloseSlowConsumer) t_.cutSlow++;
    }
    if (rejoining_) t_.rejoinFailed++;
    else if (!joined_) t_.failed++;
    // Shared by all clients on all threads, so a server that refuses thousands prints about five
    // lines and not thousands.
    static std::atomic<int> shown{0};
    if (shown++ < 5) fmt::print(stderr, "client {}: {} failed: {}\n", index_, what, ec.message());
  }

  // Drops the message without a word when offline. Otherwise it is queued and counted as sent at
  // this point, before it reaches the socket.
  void Send(const json& j) {
    if (!online_) return;
    out_.push_back(j.dump());
    if (t_.measuring) t_.sent++;
    if (!writing_) Write();
  }

  // A Beast stream allows one outstanding write, so writing_ guards the socket and the completion
  // handler calls Write again until the queue is empty.
  void Write() {
    if (out_.empty()) {
      // The queue has drained, so the leave message is out and the closing handshake can begin.
      // The flag is cleared so that the close is started once.
      if (closeAfterWrite_) {
        closeAfterWrite_ = false;
        c_->ws.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
      }
      return;
    }
    writing_ = true;
    // Moved into the connection, because the bytes must stay put until the write completes, while
    // out_ may be cleared by a drop or a reconnect.
    c_->writing = std::move(out_.front());
    out_.pop_front();
    const int gen = generation_;
    c_->ws.async_write(asio::buffer(c_->writing), [self = shared_from_this(), gen](beast::error_code ec, std::size_t) {
      if (gen != self->generation_) return;
      self->writing_ = false;
      if (ec) return self->Fail("write", ec);
      self->Write();
    });
  }

  void Read(int gen) {
    c_->ws.async_read(c_->in, [self = shared_from_this(), gen](beast::error_code ec, std::size_t) {
      if (gen != self->generation_) return;
      if (ec) return self->Fail("read", ec);
      auto& in = self->c_->in;
      auto data = beast::buffers_to_string(in.data());
      in.consume(in.size());
      // Exceptions are off: text that is not JSON yields a discarded value, which is neither array
      // nor object and is passed over.
      json j = json::parse(data, nullptr, false);
      if (j.is_array()) {
        // One frame may carry several messages; each is handled in order and counts as one
        // received.
        for (auto& m : j) self->OnMessage(m);
      } else if (j.is_object()) {
        self->OnMessage(j);
      }
      self->Read(gen);
    });
  }

  // Each client has its own list, so the busiest path takes no lock. main merges the lists after
  // the threads have ended.
  void Record(std::uint32_t us) {
    if (t_.measuring) latencyUs_.push_back(us);
  }

  // Drives the client's state: welcome leads to a join or rejoin, joined records the seat, and
  // timed deliveries go to Record. An op not named here is counted as received and otherwise
  // ignored.
  void OnMessage(const json& m) {
    if (t_.measuring) t_.received++;
    const std::string op = m.value("op", "");
    if (op == "welcome") {
      // Runs from the start of this connection, so it covers the TCP connect, the websocket
      // handshake and the greeting.
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
      if (rejoining_) {
        // Returns before the counting below, so a client coming back is not taken for a new
        // connection.
        Send({{"op", "rejoin"}, {"room", room_}, {"token", token_}});
        return;
      }
      if (uid_.empty()) uid_ = m.value("uid", "");
      // A client that followed a move was counted at its first node, so its second welcome adds
      // nothing to connected or connectMs.
      if (!following_) {
        {
          std::lock_guard lock(t_.mu);
          t_.connectMs.push_back(ms);
        }
        t_.connected++;
      }
      following_ = false;
      SendJoin();
    } else if (op == "joined") {
      // The actor number tells the client's own echo from the others' calls, and comparing it with
      // the master's number decides who sends the room's calls.
      actor_ = m.value("actor", 0);
      master_ = m.value("master", 0) == actor_;
      token_ = m.value("token", "");
      // The beat timer kept running while the client was away, so play resumes by itself once this
      // flag is cleared. The join figures are left alone.
      if (rejoining_) {
        rejoining_ = false;
        t_.rejoined++;
        std::lock_guard lock(t_.mu);
        t_.rejoinMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started_).count());
        return;
      }
      joined_ = true;
      t_.joined++;
      {
        // The bucket depends on whether the client was sent to another node, since a moved join
        // pays for two connections and two greetings.
        std::lock_guard lock(t_.mu);
        (moved_ ? t_.movedJoinMs : t_.directJoinMs)
            .push_back(std::chrono::duration<double, std::milli>(Clock::now() - firstStart_).count());
      }
      // Sent straight after the join, so the server's CPU time per join in the report includes
      // handling the properties.
      Send({{"op", "myprops"}, {"props", {{"PlayerImgPro", index_ % 8}}}});
      if (master_) Send({{"op", "rprops"}, {"props", {{"GameMode", 3}, {"GameValue", 2}}}});
    } else if (op == "rpc" && m.value("name", "") == "Tick" && m.value("from", 0) != actor_) {
      // The sender's own echo is not one of the three deliveries this mode times.
      auto& args = m["args"];
      // The arguments are the sequence number and the stamp, as ArmCall sends them; any other
      // shape is not timed.
      if (args.is_array() && args.size() == 2 && args[1].is_number_integer()) Record(Since(args[1].get<std::int64_t>()));
    } else if (op == "ev" && m.value("code", 0) == 2) {
      // Code 2 is the stamped event of ArmBeat; the emoji events of ArmEvent use code 1 and carry
      // no time. There is no check of the sender, so the client's own copy is timed as well.
      auto& data = m["data"];
      if (data.is_array() && data.size() == 2 && data[1].is_number_integer()) Record(Since(data[1].get<std::int64_t>()));
    } else if (op == "moved") {
      // A cluster node holds the room elsewhere: go there, as the room client does.
      const int port = m.value("port", 0);
      beast::error_code ec;
      auto addr = asio::ip::make_address(m.value("host", ""), ec);
      // main checked --host, but this address comes from the server, so the loopback rule is
      // applied again. A second move counts as a failure, which keeps two nodes from passing a
      // client back and forth without end.
      if (ec || !addr.is_loopback() || port <= 0 || port > 65535 || moved_) {
        failed_ = true;
        t_.failed++;
        return;
      }
      moved_ = true;
      following_ = true;
      ep_ = tcp::endpoint(addr, static_cast<unsigned short>(port));
      auto& s = beast::get_lowest_layer(c_->ws).socket();
      // Raised before the close, so that handlers cancelled by it see a newer generation and do
      // not report a failure.
      ++generation_;
      beast::error_code ignored;
      s.close(ignored);
      Connect();
    } else if (op == "fail" && m.value("code", 0) == qv::net::proto::kServerBusy && !rejoining_ && !joined_) {
      // A busy server asks newcomers to come back in a moment, as a player would.
      t_.busyRefused++;
      // Mixing the index with the running number of refusals varies the wait between clients and
      // between tries, so those refused together do not all return together.
      std::mt19937 rng(static_cast<unsigned>(index_ * 7919 + t_.busyRefused));
      eventTimer_.expires_after(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 400)(rng)));
      // The retry uses the same connection. If that has been replaced in the meantime, or the
      // client is leaving, nothing is sent.
      eventTimer_.async_wait([self = shared_from_this(), gen = generation_](beast::error_code ec) {
        if (!ec && gen == self->generation_ && !self->leaving_) self->SendJoin();
      });
    } else if (op == "fail") {
      if (rejoining_) {
        rejoining_ = false;
        t_.rejoinFailed++;
      } else if (!failed_) {
        failed_ = true;
        t_.failed++;
      }
    }
  }

  // Each member sends the same request, so whichever reaches the server first creates the room and
  // the others join it, with no agreement between clients needed.
  void SendJoin() {
    Send({{"op", "joinOrCreate"},
          {"room", room_},
          {"opts", {{"max", o_.roomSize}, {"pttl", 30000}, {"ettl", 30000}, {"pub", true}}}});
  }

  // Counts the next interval from the moment this handler runs, so a late call pushes back the
  // ones after it, unlike ArmBeat. Cancelling the timer or a failure ends the chain.
  void ArmCall(int delayMs) {
    callTimer_.expires_after(std::chrono::milliseconds(delayMs));
    callTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->failed_) return;
      self->Send({{"op", "rpc"},
                  {"to", "all"},
                  {"scene", "MultiplayerGamePlay"},
                  {"view", "TurnBasedGamePlay"},
                  {"name", "Tick"},
                  {"args", {++self->seq_, Stamp()}}});
      self->ArmCall(self->o_.callIntervalMs);
    });
  }

  // Adds the background traffic of a game. It has no stamp, so it loads the server without
  // entering the latency figures.
  void ArmEvent(int delayMs) {
    eventTimer_.expires_after(std::chrono::milliseconds(delayMs));
    eventTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->failed_) return;
      self->Send({{"op", "ev"}, {"code", 1}, {"to", "all"}, {"data", {self->actor_ - 1, self->seq_ % 12}}});
      self->ArmEvent(self->o_.eventIntervalMs);
    });
  }

  // One event to all, the sender's own copy included; on a fixed beat, so a slow
  // moment does not shift the rest. A client away (churn) skips its beats.
  void ArmBeat() {
    // The deadline is absolute. With a period of 2 s and a first beat at 10.3 s, the next are due
    // at 12.3 and 14.3 s, even if the handler for 12.3 ran at 12.5.
    callTimer_.expires_at(nextBeat_);
    callTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->failed_) return;
      // The stamp is taken at the actual send, so a late timer in the tool is not charged to the
      // server.
      if (self->online_ && !self->rejoining_) self->Send({{"op", "ev"}, {"code", 2}, {"to", "all"}, {"data", {++self->seq_, Stamp()}}});
      self->nextBeat_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(self->o_.period));
      self->ArmBeat();
    });
  }

  // Must stay declared before the timers: members are built in this order and both timers are
  // constructed from the strand.
  Strand strand_;
  std::unique_ptr<Conn> c_;
  // Replaced connections, held until the client itself is destroyed.
  std::vector<std::unique_ptr<Conn>> retired_;
  asio::steady_timer callTimer_, eventTimer_;
  const Options& o_;
  Totals& t_;
  const int index_;
  const std::string room_;
  tcp::endpoint ep_;
  // Taken from the first welcome and kept afterwards.
  std::string uid_;
  bool following_ = false, moved_ = false;
  Clock::time_point firstStart_;
  std::deque<std::string> out_;
  std::string token_;
  // writing_ is true while a write is outstanding. joined_ stays true through a drop and a rejoin,
  // so it means the client got in once, while online_ describes the present connection.
  bool writing_ = false, failed_ = false, joined_ = false, master_ = false, online_ = false;
  bool rejoining_ = false, leaving_ = false, closeAfterWrite_ = false;
  // Raised by each connect, drop and move; handlers compare it with the number they captured.
  int generation_ = 0;
  int actor_ = 0;
  int seq_ = 0;
  Clock::time_point started_, nextBeat_;
  std::vector<std::uint32_t> latencyUs_;
};

// CPU time is a running total since the process began, so callers subtract two samples. Both
// values stay zero when there is no process to measure or its entries cannot be read.
struct ProcSample {
  double cpuSeconds = 0;
  double rssKb = 0;
};

ProcSample Sample(int pid) {
  ProcSample s;
  if (pid <= 0) return s;
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  std::getline(stat, line);
  // The process name stands in parentheses and may itself hold spaces or brackets, so the fields
  // are counted from the last closing one. The first field after it is number 3, which puts utime,
  // number 14, at f[11].
  auto close = line.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (rest >> field) f.push_back(field);
    // After the name: state is field 3, utime 14, stime 15 (1-based).
    if (f.size() > 13) s.cpuSeconds = (std::stod(f[11]) + std::stod(f[12])) / sysconf(_SC_CLK_TCK);
  }
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::stod(line.substr(6));
  return s;
}

// Reorders v, since nth_element sorts just enough to place one element. The index is rounded down:
// for five values and p = 0.99 it is 3, the fourth smallest. An empty list gives 0, and a scale of
// 1000 turns microseconds into milliseconds.
template <class T>
double Percentile(std::vector<T>& v, double p, double scale) {
  if (v.empty()) return 0;
  std::size_t k = static_cast<std::size_t>(p * (v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k] / scale;
}

// Returns the limit for the report, or -1 if it cannot be read. The 64 on top are for descriptors
// other than the clients' sockets, so 10,000 clients ask for 10,064. A shortage brings a warning
// and the run goes on.
long RaiseFdLimit(int wanted) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  if (static_cast<long>(rl.rlim_cur) < wanted + 64)
    fmt::print(stderr, "warning: only {} file descriptors allowed; {} clients need about {} (raise the hard limit)\n",
               rl.rlim_cur, wanted, wanted + 64);
  return static_cast<long>(rl.rlim_cur);
}

// "2-7", "2,4,6" or "2-4,9"; empty: every core but the server's.
bool ParseCores(const std::string& text, int skip, cpu_set_t& set) {
  CPU_ZERO(&set);
  const int n = static_cast<int>(std::thread::hardware_concurrency());
  if (text.empty()) {
    // The server's core is left out here; for a list given by hand, main makes that check.
    for (int c = 0; c < n; ++c)
      if (c != skip) CPU_SET(c, &set);
    return true;
  }
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    int a = 0, b = 0;
    char dash = 0;
    std::stringstream ps(part);
    if (!(ps >> a)) return false;
    // A single number is a range of one: "9" gives 9 to 9, while "2-4" replaces b with 4.
    b = a;
    if (ps >> dash && (dash != '-' || !(ps >> b))) return false;
    // Cores beyond those of this machine are skipped, so the final count may be zero and the text
    // is then refused.
    for (int c = a; c <= b && c < n; ++c) CPU_SET(c, &set);
  }
  return CPU_COUNT(&set) > 0;
}

// Runs before main creates its loop threads, as fork copies the calling thread alone. The child
// pins itself before execl, and since affinity survives that call the server's threads inherit the
// one core.
int SpawnServer(const Options& o) {
  pid_t pid = fork();
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(o.serverCore, &set);
    sched_setaffinity(0, sizeof(set), &set);
    std::string listen = fmt::format("{}:{}", o.host, o.port);
    std::string maxClients = std::to_string(o.clients + 100);
    // Every client of the tool comes from one address, and a churn reconnects thousands at once.
    execl(o.spawn.c_str(), o.spawn.c_str(), "--listen", listen.c_str(), "--threads", "1", "--max-clients",
          maxClients.c_str(), "--handshakes-per-address", maxClients.c_str(), static_cast<char*>(nullptr));
    // Reached when execl failed. Unlike exit, _exit does not flush output buffers copied from the
    // parent. The parent notices through WaitForPort.
    _exit(127);
  }
  return pid;
}

// Tries a hundred times with 50 ms between, so it gives up after about five seconds when
// connections are refused at once. Each try uses a new socket, closed again at the end of the
// round.
bool WaitForPort(const Options& o) {
  for (int i = 0; i < 100; ++i) {
    asio::io_context io;
    tcp::socket s(io);
    beast::error_code ec;
    s.connect({asio::ip::make_address(o.host), static_cast<unsigned short>(o.port)}, ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// User and system time of the whole process over all its threads; main takes the difference over
// the window.
double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

// Runs the phases in a fixed order: limits and server, idle sample, joins, sample, measured
// window, leaving, last sample, report. Each server figure is a difference between these samples,
// so moving a step changes what the figures mean.
int main(int argc, char** argv) {
  Options o;
  CLI::App app{"qorvane-roomload: load a qorvane-server with many clients in rooms of four"};
  std::map<std::string, Mode> modes{{"master", Mode::Master}, {"all", Mode::All}, {"churn", Mode::Churn}};
  app.add_option("--mode", o.mode, "master, all or churn (see the top of roomload.cpp)")
      ->transform(CLI::CheckedTransformer(modes, CLI::ignore_case));
  app.add_option("--host", o.host, "server address (loopback)")->capture_default_str();
  app.add_option("--port", o.port, "server port")->capture_default_str();
  app.add_option("-n,--clients", o.clients, "number of clients")->capture_default_str();
  app.add_option("--seconds", o.seconds, "length of the measured window")->capture_default_str();
  app.add_option("--call-interval", o.callIntervalMs, "master: ms between the master's remote calls, per room")->capture_default_str();
  app.add_option("--event-interval", o.eventIntervalMs, "master: ms between emoji events, per client")->capture_default_str();
  app.add_option("--period", o.period, "all, churn: seconds between one client's messages to all")
      ->capture_default_str()->check(CLI::PositiveNumber);
  app.add_option("--drop-share", o.dropShare, "churn: share of clients dropped mid-run")->capture_default_str()->check(CLI::Range(0.0, 1.0));
  app.add_option("--rejoin-after", o.rejoinAfter, "churn: seconds before a dropped client rejoins")->capture_default_str();
  app.add_option("--after-leave", o.afterLeave, "seconds to wait after everyone left before the last memory sample")->capture_default_str();
  app.add_option("--connect-rate", o.connectRate, "new connections per second")->capture_default_str();
  app.add_option("--threads", o.threads, "the tool's I/O threads")->capture_default_str();
  app.add_option("--spawn", o.spawn, "start this qorvane-server, pinned to one core, and measure it");
  app.add_option("--server-core", o.serverCore, "core the spawned server is pinned to")->capture_default_str();
  app.add_option("--tool-cores", o.toolCores, "cores for the tool, e.g. 2-7 (default: all but the server's)");
  app.add_option("--server-pid", o.serverPid, "measure an already running server");
  app.add_option("--room-prefix", o.roomPrefix, "room names start with this (one per tool when several load one server)")
      ->capture_default_str();
  app.add_option("--ports", o.ports, "spread the rooms over these ports, room by room (several servers)");
  app.add_option("--enter-port", o.enterPort,
                 "cluster: all but the first member of each room connect here and follow the move to the room's node");
  CLI11_PARSE(app, argc, argv);

  auto addr = asio::ip::make_address(o.host);
  if (!addr.is_loopback()) {
    fmt::print(stderr, "refusing to load {}: this tool only targets loopback addresses\n", o.host);
    return 2;
  }
  cpu_set_t toolSet;
  // Sharing the server's core would let the tool take time from what it measures, so that is
  // refused.
  if (!ParseCores(o.toolCores, o.serverCore, toolSet) || CPU_ISSET(o.serverCore, &toolSet)) {
    fmt::print(stderr, "--tool-cores wants cores such as 2-7, without the server's core {}\n", o.serverCore);
    return 2;
  }
  const long fds = RaiseFdLimit(o.clients);
  // Writing to a connection the server has closed should come back as an error and not end the
  // tool with a signal.
  std::signal(SIGPIPE, SIG_IGN);

  int pid = o.serverPid;
  if (!o.spawn.empty()) {
    pid = SpawnServer(o);
    if (!WaitForPort(o)) {
      fmt::print(stderr, "the spawned server did not start listening\n");
      return 1;
    }
  }
  // Done before the loop threads are created, because new threads inherit the affinity of the one
  // that starts them. Without a known server process the tool is not pinned.
  if (pid > 0) sched_setaffinity(0, sizeof(toolSet), &toolSet);
  const std::string loadBefore = LoadAverage();
  ProcSample base = Sample(pid);

  // One loop per thread, so the tool's own threads never queue on one lock.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  for (int i = 0; i < std::max(1, o.threads); ++i) {
    loops.push_back(std::make_unique<asio::io_context>(1));
    // Keeps run() from returning while a loop has nothing to do, as before its first client
    // arrives.
    guards.push_back(asio::make_work_guard(*loops.back()));
  }
  for (auto& l : loops) threads.emplace_back([loop = l.get()] { loop->run(); });

  Totals t;
  tcp::endpoint ep(addr, static_cast<unsigned short>(o.port));
  std::vector<std::shared_ptr<Bot>> bots;
  bots.reserve(o.clients);
  auto connectStart = Clock::now();
  for (int i = 0; i < o.clients; ++i) {
    // Each start is due at a time counted from the beginning, so late wake-ups do not add up: at
    // 2000 a second, client 500 is due after 250 ms.
    auto due = connectStart + std::chrono::microseconds(static_cast<std::int64_t>(1e6 * i / o.connectRate));
    std::this_thread::sleep_until(due);
    tcp::endpoint to = ep;
    // Chosen by room and not by client, so a whole room shares a port: with two ports, rooms 0 and
    // 2 use the first and room 1 the second.
    if (!o.ports.empty()) to.port(static_cast<unsigned short>(o.ports[(i / o.roomSize) % o.ports.size()]));
    if (o.enterPort && i % o.roomSize != 0) to.port(static_cast<unsigned short>(o.enterPort));
    // Going round the loops by client index spreads a room's members: with four threads and rooms
    // of four, each member runs on a different one.
    bots.push_back(std::make_shared<Bot>(*loops[i % loops.size()], o, t, i, to));
    bots.back()->Start();
  }
  // Ends when each client has either joined or failed, or 120 s after the first connect.
  while (t.joined + t.failed < o.clients && Clock::now() - connectStart < std::chrono::seconds(120))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double joinSeconds = std::chrono::duration<double>(Clock::now() - connectStart).count();
  // Gives the property messages that follow the last joins time to be handled before the sample is
  // taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ProcSample afterJoin = Sample(pid);

  for (auto& b : bots) b->StartPlay();
  const double beat = o.mode == Mode::Master ? o.callIntervalMs / 1000.0 : o.period;
  // One beat of warm-up, so that clients with a late random offset have begun before the window
  // opens.
  std::this_thread::sleep_for(std::chrono::duration<double>(beat));
  t.measuring = true;
  auto m0 = Clock::now();
  ProcSample s0 = Sample(pid);
  const double tool0 = OwnCpuSeconds();
  if (o.mode == Mode::Churn) {
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds / 3));
    // The share becomes a step: 0.25 gives 4, so clients 0, 4, 8 and so on vanish, one from each
    // room of four. Other shares are rounded: 0.3 gives 3, a third of the clients. Zero drops
    // nobody and avoids the division.
    const int every = o.dropShare > 0 ? std::max(1, static_cast<int>(1.0 / o.dropShare + 0.5)) : 0;
    for (int i = 0; every && i < o.clients; i += every) bots[i]->Vanish(std::chrono::duration<double>(o.rejoinAfter));
  }
  // Counted from m0, so the third already spent in churn mode is part of the window.
  std::this_thread::sleep_until(m0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds)));
  t.measuring = false;
  double wall = std::chrono::duration<double>(Clock::now() - m0).count();
  ProcSample s1 = Sample(pid);
  const double toolCpu = OwnCpuSeconds() - tool0;
  const std::string loadDuring = LoadAverage();

  for (auto& b : bots) b->Leave();
  // The leave messages are sent during this wait, and the server has the rest of it to release
  // memory.
  std::this_thread::sleep_for(std::chrono::duration<double>(o.afterLeave));
  ProcSample afterLeave = Sample(pid);

  // The clients' latency lists have no lock, so the threads must be stopped and joined before they
  // are read below.
  for (auto& l : loops) l->stop();
  for (auto& th : threads) th.join();

  std::vector<std::uint32_t> lat;
  for (auto& b : bots) lat.insert(lat.end(), b->Latencies().begin(), b->Latencies().end());
  std::vector<double> conn, rejoin;
  {
    std::lock_guard lock(t.mu);
    conn = t.connectMs;
    rejoin = t.rejoinMs;
  }
  const char* modeName = o.mode == Mode::Master ? "master" : o.mode == Mode::All ? "all" : "churn";
  fmt::print("mode               {} ({})\n", modeName,
             o.mode == Mode::Master ? fmt::format("a call per room every {} ms, an event per client every {} ms",
                                                  o.callIntervalMs, o.eventIntervalMs)
                                    : fmt::format("every client to all members every {} s, sender included", o.period));
  fmt::print("clients            {} requested, {} connected, {} in rooms, {} failed (descriptor limit {})\n", o.clients,
             t.connected.load(), t.joined.load(), t.failed.load(), fds);
  fmt::print("connect + greet    p50 {:.2f} ms, p99 {:.2f} ms (all in rooms after {:.1f} s at {}/s)\n",
             Percentile(conn, 0.5, 1), Percentile(conn, 0.99, 1), joinSeconds, o.connectRate);
  std::vector<double> direct, moved;
  {
    std::lock_guard lock(t.mu);
    direct = t.directJoinMs;
    moved = t.movedJoinMs;
  }
  fmt::print("join               p50 {:.2f} ms, p99 {:.2f} ms over {} joins straight to the room's node\n",
             Percentile(direct, 0.5, 1), Percentile(direct, 0.99, 1), direct.size());
  if (!moved.empty())
    fmt::print("moved join         p50 {:.2f} ms, p99 {:.2f} ms over {} joins moved to the room's node (connect, greet, "
               "join, move, connect, greet, join)\n",
               Percentile(moved, 0.5, 1), Percentile(moved, 0.99, 1), moved.size());
  if (o.mode == Mode::Churn)
    fmt::print("churn              {} dropped, {} rejoined with their tokens (p50 {:.2f} ms, p99 {:.2f} ms), {} refused\n",
               t.dropped.load(), t.rejoined.load(), Percentile(rejoin, 0.5, 1), Percentile(rejoin, 0.99, 1),
               t.rejoinFailed.load());
  const double maxMs = lat.empty() ? 0.0 : *std::max_element(lat.begin(), lat.end()) / 1000.0;
  fmt::print("latency            p50 {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms over {} deliveries ({:.0f}/s) in {:.1f} s\n",
             Percentile(lat, 0.5, 1000), Percentile(lat, 0.99, 1000), maxMs, lat.size(), lat.size() / wall, wall);
  fmt::print("messages           {:.0f}/s sent by clients, {:.0f}/s received by clients\n", t.sent / wall,
             t.received / wall);
  fmt::print("cut by the server  {} after joining ({} as slow consumers)\n", t.cut.load(), t.cutSlow.load());
  fmt::print("refused as busy    {} joins, each tried again after 100-400 ms\n", t.busyRefused.load());
  fmt::print("load average       {} before, {} at the end of the window\n", loadBefore, loadDuring);
  fmt::print("tool CPU           {:.0f}% of one core over {} threads on {} cores\n", 100.0 * toolCpu / wall, o.threads,
             CPU_COUNT(&toolSet));
  if (pid > 0) {
    // Processor time over elapsed time: 5 s of CPU in a 20 s window prints 25%.
    fmt::print("server CPU         {:.1f}% of one core during the measured window\n",
               100.0 * (s1.cpuSeconds - s0.cpuSeconds) / wall);
    // Growth since the idle sample, shared among those who joined: 40,000 KB over 1000 clients is
    // 40 KB each.
    fmt::print("server resident    {:.1f} MB idle, {:.1f} MB with all clients: {:.1f} KB per client\n", base.rssKb / 1024,
               afterJoin.rssKb / 1024, t.joined ? (afterJoin.rssKb - base.rssKb) / t.joined : 0.0);
    fmt::print("server after leave {:.1f} MB, {:.0f} s after every client left\n", afterLeave.rssKb / 1024, o.afterLeave);
    // Covers everything the server did from the idle sample to the one after the joins, including
    // attempts that failed: 2 s over 1000 joins is 2 ms.
    fmt::print("server CPU per join {:.3f} ms (accept, handshake, greeting, join, properties)\n",
               t.joined ? 1000.0 * (afterJoin.cpuSeconds - base.cpuSeconds) / t.joined : 0.0);
  }

  bots.clear();
  // A server that this tool started is ended and waited for, so it does not linger as a zombie;
  // one named by --server-pid is left running.
  if (!o.spawn.empty() && pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  // The exit status reflects failed joins; cut connections and refused rejoins appear in the
  // report alone.
  return t.failed > 0 ? 1 : 0;
}
