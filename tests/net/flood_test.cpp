// Floods below the message level: WebSocket pings, connections that never finish their
// handshake, a full descriptor table and readers that fall behind. Raw sockets and bare
// WebSocket clients on loopback against the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "server/server.h"
#include "services/net/protocol.h"

namespace qv::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace proto = net::proto;

class InProcessServer {
 public:
  explicit InProcessServer(ServerConfig cfg = {}) {
    cfg.port = 0;
    server_ = std::make_unique<Server>(std::move(cfg));
    ok_ = server_->Start();
    if (ok_) server_->RunInBackground();
  }
  bool Ok() const { return ok_; }
  tcp::endpoint Endpoint() const { return {asio::ip::make_address("127.0.0.1"), server_->Port()}; }
  Server& operator*() { return *server_; }

 private:
  std::unique_ptr<Server> server_;
  bool ok_ = false;
};

tcp::endpoint Loopback(const char* address, unsigned short port = 0) { return {asio::ip::make_address(address), port}; }

// One newcomer: connect (from `from`), upgrade, hello, and the server's welcome.
struct Attempt {
  enum class Outcome { Welcome, Busy, Closed, TimedOut };
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer in;
  websocket::response_type res;
  const std::string hello = R"({"op":"hello","app":"qorvane-test","ver":"1"})";
  Outcome outcome = Outcome::TimedOut;
  bool done = false;

  Attempt(const tcp::endpoint& to, Clock::duration limit, const char* from = "127.0.0.1") {
    auto& sock = beast::get_lowest_layer(ws).socket();
    sock.open(tcp::v4());
    sock.bind(Loopback(from));
    beast::get_lowest_layer(ws).async_connect(to, [this](beast::error_code ec) {
      if (ec) return Finish(Outcome::Closed);
      ws.async_handshake(res, "127.0.0.1", "/", [this](beast::error_code ec) {
        if (ec) return Finish(res.result() == beast::http::status::service_unavailable ? Outcome::Busy : Outcome::Closed);
        ws.async_write(asio::buffer(hello), [this](beast::error_code ec, std::size_t) {
          if (ec) return Finish(Outcome::Closed);
          ws.async_read(in, [this](beast::error_code ec, std::size_t) {
            const bool welcome = !ec && beast::buffers_to_string(in.data()).find("\"welcome\"") != std::string::npos;
            Finish(welcome ? Outcome::Welcome : Outcome::Closed);
          });
        });
      });
    });
    for (auto end = Clock::now() + limit; !done && Clock::now() < end;) io.run_for(10ms);
  }
  friend std::ostream& operator<<(std::ostream& os, Outcome o) {
    const char* names[] = {"welcome", "busy (503)", "closed", "timed out"};
    return os << names[static_cast<int>(o)];
  }
  void Finish(Outcome o) {
    outcome = o;
    done = true;
  }
};

// Connections that never say a word, from one loopback address.
std::vector<std::unique_ptr<tcp::socket>> Quiet(asio::io_context& io, const tcp::endpoint& to, const char* from, int n) {
  std::vector<std::unique_ptr<tcp::socket>> out;
  for (int i = 0; i < n; ++i) {
    auto s = std::make_unique<tcp::socket>(io);
    s->open(tcp::v4());
    s->bind(Loopback(from));
    s->connect(to);
    out.push_back(std::move(s));
  }
  return out;
}

// Waits until the server's count of connections holds still for a moment.
std::size_t Settled(Server& server) {
  std::size_t last = server.Stats().connections;
  for (auto end = Clock::now() + 5s; Clock::now() < end;) {
    std::this_thread::sleep_for(200ms);
    const std::size_t now = server.Stats().connections;
    if (now == last) break;
    last = now;
  }
  return last;
}

// A WebSocket client that pings every `gap` (none: back to back) and reads what comes.
struct Pinger {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer in;
  asio::steady_timer timer{io};
  Clock::duration gap;
  int sent = 0, pongs = 0, limit;
  bool closed = false;
  websocket::close_reason reason;

  Pinger(const tcp::endpoint& ep, Clock::duration gap, int limit) : gap(gap), limit(limit) {
    beast::get_lowest_layer(ws).connect(ep);
    ws.handshake("127.0.0.1", "/");
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++pongs;
    });
  }
  void Ping() {
    if (closed || sent >= limit) return;
    ws.async_ping({}, [this](beast::error_code ec) {
      if (ec) return;
      ++sent;
      if (gap == Clock::duration::zero()) return Ping();
      timer.expires_after(gap);
      timer.async_wait([this](beast::error_code ec) {
        if (!ec) Ping();
      });
    });
  }
  void Read() {
    ws.async_read(in, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        closed = true;
        reason = ws.reason();
        timer.cancel();
        return;
      }
      in.consume(in.size());
      Read();
    });
  }
  // Runs until closed or `limit` pings are sent and answered, at most `most`.
  void Run(Clock::duration most) {
    Ping();
    Read();
    for (auto end = Clock::now() + most; Clock::now() < end && !closed && !(sent >= limit && pongs >= limit);)
      io.run_for(20ms);
  }
};

TEST(Pings, APingFloodIsCutLikeAnyFloodAndACalmPingerStays) {
  InProcessServer server;
  ASSERT_TRUE(server.Ok());
  Pinger flood(server.Endpoint(), Clock::duration::zero(), 1'000'000);
  // 20 pings 25 ms apart: 40 a second, within the sustained rate.
  Pinger calm(server.Endpoint(), 25ms, 20);
  std::thread calmThread([&] { calm.Run(10s); });
  flood.Run(10s);
  calmThread.join();
  ASSERT_TRUE(flood.closed) << "still open after " << flood.sent << " pings";
  EXPECT_EQ(flood.reason.code, websocket::close_code::policy_error);
  EXPECT_FALSE(calm.closed);
  EXPECT_EQ(calm.pongs, 20);
  EXPECT_EQ((*server).Stats().kicked, 1u);
}

TEST(HalfOpenHandshakes, OneAddressCannotHoldThePlacesOfEveryoneElse) {
  ServerConfig cfg;
  cfg.maxClients = 200;
  InProcessServer server(cfg);
  ASSERT_TRUE(server.Ok());
  asio::io_context io;
  auto quiet = Quiet(io, server.Endpoint(), "127.0.0.2", 250);
  EXPECT_LE(Settled(*server), cfg.maxHandshakesPerAddress);
  Attempt newcomer(server.Endpoint(), 3s);
  EXPECT_EQ(newcomer.outcome, Attempt::Outcome::Welcome);
}

TEST(HalfOpenHandshakes, NearTheLimitQuietConnectionsAreLetGoSooner) {
  ServerConfig cfg;
  cfg.maxClients = 100;
  InProcessServer server(cfg);
  ASSERT_TRUE(server.Ok());
  asio::io_context io;
  // Half full: quiet connections keep the usual handshake time.
  auto first = Quiet(io, server.Endpoint(), "127.0.0.2", 50);
  // Connected is not yet accepted: a loaded server may still be taking them in.
  for (auto end = Clock::now() + 20s; (*server).Stats().connections < 50 && Clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(cfg.quietHandshakeNearFull * 2);
  EXPECT_EQ((*server).Stats().connections, 50u);
  // Full, from five more addresses, each well under its own cap.
  std::vector<std::unique_ptr<tcp::socket>> rest;
  for (int a = 3; a < 8; ++a) {
    auto more = Quiet(io, server.Endpoint(), ("127.0.0." + std::to_string(a)).c_str(), 10);
    for (auto& s : more) rest.push_back(std::move(s));
  }
  const auto start = Clock::now();
  bool in = false;
  while (!in && Clock::now() - start < 8s) {
    Attempt newcomer(server.Endpoint(), 2s);
    in = newcomer.outcome == Attempt::Outcome::Welcome;
    if (!in) std::this_thread::sleep_for(100ms);
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  ASSERT_TRUE(in) << "locked out for " << waited.count() << " ms";
  // The handshake timeout is ten seconds: the way in was opened well before it.
  EXPECT_LT(waited, cfg.handshakeTimeout / 2);
}

// The real executable under a small descriptor limit, its log in a file.
class LimitedServer {
 public:
  LimitedServer(rlim_t fds, std::vector<std::string> extra)
      : log_((std::filesystem::temp_directory_path() / ("qv-flood-" + std::to_string(getpid()) + ".log")).string()) {
    std::vector<std::string> args{QV_SERVER_EXE, "--listen", "127.0.0.1:0", "--db", log_ + ".games.db"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      rlimit rl{fds, fds};
      setrlimit(RLIMIT_NOFILE, &rl);
      std::freopen(log_.c_str(), "w", stdout);
      dup2(fileno(stdout), fileno(stderr));
      execv(QV_SERVER_EXE, argv.data());
      _exit(127);
    }
  }
  ~LimitedServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    for (const char* end : {"", ".games.db", ".games.db-wal", ".games.db-shm"}) std::remove((log_ + end).c_str());
  }
  unsigned short WaitForPort() {
    const std::regex re(R"(listening on 127\.0\.0\.1:(\d+))");
    for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
      std::smatch m;
      const std::string text = Log();
      if (std::regex_search(text, m, re)) return static_cast<unsigned short>(std::stoi(m[1]));
    }
    return 0;
  }
  std::string Log() const {
    std::ifstream f(log_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

TEST(DescriptorLimit, NewcomersPastTheLimitAreRefusedAtOnceAndTheLogStaysQuiet) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* said;  // at start
  };
  const Case cases[] = {
      {"clients derived from the limit", {}, "Holding at most 32 clients: the descriptor limit is 64"},
      {"--max-clients past the limit", {"--max-clients", "1000"}, "more than the descriptor limit 64 allows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer checks a dynamic type through a pipe: with the table full that check itself
    // fails and reports a fault that is not there. The release build runs this case.
    if (!c.args.empty()) continue;
#endif
    LimitedServer server(64, c.args);
    const unsigned short port = server.WaitForPort();
    ASSERT_NE(port, 0) << server.Log();
    EXPECT_NE(server.Log().find(c.said), std::string::npos) << server.Log();
    std::vector<std::unique_ptr<Attempt>> held;
    int busy = 0, waited = 0;
    for (int i = 0; i < 60; ++i) {
      auto a = std::make_unique<Attempt>(Loopback("127.0.0.1", port), 3s);
      if (a->outcome == Attempt::Outcome::Welcome) held.push_back(std::move(a));
      else if (a->outcome == Attempt::Outcome::Busy) ++busy;
      else if (a->outcome == Attempt::Outcome::TimedOut) ++waited;
    }
    EXPECT_GE(held.size(), 20u);
    // The answer is a 503; one that races the request it has not read may arrive as a reset.
    EXPECT_GE(busy, 1);
    EXPECT_EQ(waited, 0) << "newcomers were left to time out";
    held.clear();
    bool in = false;
    for (auto end = Clock::now() + 5s; !in && Clock::now() < end; std::this_thread::sleep_for(100ms))
      in = Attempt(Loopback("127.0.0.1", port), 2s).outcome == Attempt::Outcome::Welcome;
    EXPECT_TRUE(in) << "nobody gets in once the crowd has gone";
    // Refusals are reported at most once a second, however many newcomers there were.
    const std::string log = server.Log();
    EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 30) << log;
  }
}

// A member of room "r", greeted and joined, on its own I/O context.
struct Member {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer in;

  Member(const tcp::endpoint& to, int receiveBuffer = 0) {
    auto& sock = beast::get_lowest_layer(ws).socket();
    sock.open(tcp::v4());
    if (receiveBuffer) sock.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    sock.connect(to);
    ws.handshake("127.0.0.1", "/");
    ws.write(asio::buffer(std::string(R"({"op":"hello","app":"qorvane-test","ver":"1"})")));
    ReadUntil("\"welcome\"");
    ws.write(asio::buffer(std::string(R"({"op":"joinOrCreate","room":"r"})")));
    ReadUntil("\"joined\"");
  }
  void ReadUntil(const std::string& what) {
    for (;;) {
      ws.read(in);
      const bool found = beast::buffers_to_string(in.data()).find(what) != std::string::npos;
      in.consume(in.size());
      if (found) return;
    }
  }
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(SlowConsumer, AReaderFarBehindIsCutWithItsCodeAndOneThatKeepsUpIsNot) {
  ServerConfig cfg;
  cfg.maxOutboxBytes = 256 * 1024;
  cfg.rateMessagesPerSecond = 1e6;
  cfg.rateBurst = 1e6;
  InProcessServer server(cfg);
  ASSERT_TRUE(server.Ok());
  Member sender(server.Endpoint()), keeper(server.Endpoint()), sleeper(server.Endpoint(), 4096);
  // Far more than the cap and the kernel's buffers on both sides can hold.
  constexpr int kEvents = 1500;
  std::string data;
  for (int i = 0; i < 16; ++i) data += (i ? "," : "") + ("\"" + std::string(500, 'x') + "\"");
  const std::string event = R"({"op":"ev","code":7,"to":"others","data":[)" + data + "]}";
  std::atomic<std::size_t> kept{0};
  std::atomic<bool> keeperClosed{false};
  std::thread reader([&] {
    beast::error_code ec;
    while (kept < kEvents) {
      keeper.ws.read(keeper.in, ec);
      if (ec) {
        keeperClosed = true;
        return;
      }
      kept += Count(beast::buffers_to_string(keeper.in.data()), "\"op\":\"ev\"");
      keeper.in.consume(keeper.in.size());
    }
  });
  // Once cut, it reads what is left at once, as a client that woke up would: the close frame
  // follows, within the moment the server gives a cut client.
  beast::error_code ec;
  std::thread waker([&] {
    for (auto end = Clock::now() + 20s; (*server).Stats().kicked == 0 && Clock::now() < end;)
      std::this_thread::sleep_for(2ms);
    while (!ec) {
      sleeper.ws.read(sleeper.in, ec);
      sleeper.in.consume(sleeper.in.size());
    }
  });
  for (int i = 0; i < kEvents; ++i) sender.ws.write(asio::buffer(event));
  reader.join();
  waker.join();
  EXPECT_FALSE(keeperClosed);
  EXPECT_EQ(kept, static_cast<std::size_t>(kEvents));
  EXPECT_EQ((*server).Stats().kicked, 1u);
  EXPECT_EQ(ec, websocket::error::closed) << ec.message();
  EXPECT_EQ(sleeper.ws.reason().code, proto::kCloseSlowConsumer);
}

// Behind on its own work, the server takes no one new into a room and keeps serving who is in.
TEST(Overload, ABusyServerRefusesNewJoinsAndKeepsServingItsMembers) {
  ServerConfig cfg;
  cfg.lagProbe = 2ms;
  InProcessServer server(cfg);
  ASSERT_TRUE(server.Ok());
  Member member(server.Endpoint());
  auto until = [&](bool busy) {
    for (auto end = Clock::now() + 10s; (*server).Stats().busy != busy && Clock::now() < end;)
      std::this_thread::sleep_for(2ms);
    return (*server).Stats().busy == busy;
  };
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer in;
  auto ask = [&](const std::string& frame) {
    ws.write(asio::buffer(frame));
    ws.read(in);
    std::string reply = beast::buffers_to_string(in.data());
    in.consume(in.size());
    return reply;
  };
  beast::get_lowest_layer(ws).connect(server.Endpoint());
  ws.handshake("127.0.0.1", "/");
  ASSERT_NE(ask(R"({"op":"hello","app":"qorvane-test","ver":"1"})").find("\"welcome\""), std::string::npos);

  (*server).SetBusyLag(0ms);  // any lateness at all is past it
  ASSERT_TRUE(until(true));
  const std::string refused = R"("code":)" + std::to_string(proto::kServerBusy);
  for (const char* join : {R"({"op":"joinOrCreate","room":"r"})", R"({"op":"create","room":"new"})"}) {
    const std::string reply = ask(join);
    EXPECT_NE(reply.find("\"fail\""), std::string::npos) << reply;
    EXPECT_NE(reply.find(refused), std::string::npos) << reply;
  }
  // A kept place is still looked up: this token holds none, and says so.
  const std::string rejoin = ask(R"({"op":"rejoin","room":"r","token":"0123456789abcdef0123456789abcdef"})");
  EXPECT_NE(rejoin.find(R"("code":)" + std::to_string(proto::kRejoinDenied)), std::string::npos) << rejoin;
  // The member's call goes round as ever.
  member.ws.write(asio::buffer(std::string(R"({"op":"rpc","to":"all","scene":"S","view":"V","name":"N","args":[1]})")));
  member.ReadUntil("\"rpc\"");

  (*server).SetBusyLag(10min);
  ASSERT_TRUE(until(false));
  EXPECT_NE(ask(R"({"op":"joinOrCreate","room":"r"})").find("\"joined\""), std::string::npos);
  EXPECT_EQ((*server).Stats().joinsRefusedBusy, 2u);
}

// Stopping while newcomers are being upgraded: a connection whose upgrade answer is still on
// its way is let go, not sent a close frame written over that answer (two writes at once on
// one socket, which a checked build stops on). The moment is short: several rounds of a
// steady stream of upgrades.
TEST(Stopping, NewcomersInTheMiddleOfTheirUpgradeAreLetGo) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto server = std::make_unique<InProcessServer>();
    ASSERT_TRUE(server->Ok());
    const tcp::endpoint ep = server->Endpoint();
    std::atomic<int> upgraded{0};
    std::atomic<bool> over{false};
    std::vector<std::thread> crowd;
    for (int t = 0; t < 4; ++t)
      crowd.emplace_back([&] {
        while (!over) {
          asio::io_context io;
          websocket::stream<beast::tcp_stream> ws(io);
          beast::error_code ec;
          beast::get_lowest_layer(ws).socket().connect(ep, ec);
          if (ec) continue;
          ws.handshake("127.0.0.1", "/", ec);
          if (!ec) ++upgraded;
        }
      });
    for (auto end = Clock::now() + 20s; upgraded < 50 && Clock::now() < end;) std::this_thread::sleep_for(1ms);
    EXPECT_GE(upgraded, 50);
    (**server).Stop();
    server.reset();  // waits for its threads: a fault on them ends the run here
    over = true;
    for (auto& t : crowd) t.join();
  }
}

}  // namespace
}  // namespace qv::server
