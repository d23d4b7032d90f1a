// qorvane-roomload: N clients in rooms of four against a qorvane-server.
// Each client connects, greets, joins its room and publishes its avatar; each
// room's master client sends a buffered remote call at a card game's pace and
// every member raises an emoji event now and then. Reports connect time,
// fan-out latency of the master's call (p50, p99), messages per second and the
// server's CPU and resident memory (when it knows the server's pid).
//
// 10,000 clients need about 10,000 descriptors here and as many in the
// server: the tool raises its own soft limit to the hard one, and starts the
// server (--spawn) after doing so, so the server inherits it.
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

namespace {

struct Options {
  std::string host = "127.0.0.1";
  int port = 7350;
  int clients = 1000;
  int roomSize = 4;
  double seconds = 20;
  int callIntervalMs = 1000;   // per room, the master's remote call
  int eventIntervalMs = 5000;  // per client, an emoji event
  int connectRate = 2000;      // new connections per second
  int threads = 4;
  std::string spawn;
  int serverCore = 0;
  int serverPid = 0;
};

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Totals {
  std::atomic<int> connected{0}, joined{0}, failed{0};
  std::atomic<bool> measuring{false};
  std::atomic<std::uint64_t> received{0}, sent{0};
  std::mutex mu;
  std::vector<double> connectMs;
  std::vector<std::uint32_t> latencyUs;
};

class Bot : public std::enable_shared_from_this<Bot> {
 public:
  Bot(asio::io_context& io, const Options& o, Totals& t, int index)
      : ws_(asio::make_strand(io)), callTimer_(ws_.get_executor()), eventTimer_(ws_.get_executor()), o_(o), t_(t),
        index_(index), room_(fmt::format("load-{}", index / o.roomSize)) {}

  void Start(const tcp::endpoint& ep) {
    started_ = Clock::now();
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(ws_).async_connect(ep, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->Fail("connect", ec);
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ignored);
      beast::get_lowest_layer(self->ws_).expires_never();
      self->ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
      self->ws_.read_message_max(qv::net::proto::kMaxServerFrameBytes);
      self->ws_.async_handshake(self->o_.host, "/", [self](beast::error_code ec) {
        if (ec) return self->Fail("handshake", ec);
        self->Send({{"op", "hello"}, {"app", "qorvane-load"}, {"ver", "0.0.3"}, {"nick", fmt::format("bot{}", self->index_)}});
        self->Read();
      });
    });
  }

  // Play starts once everybody is in, so the join figures are joins alone.
  void StartPlay() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      if (!self->joined_ || self->failed_) return;
      std::mt19937 rng(static_cast<unsigned>(self->index_));
      // Spread the first beat so the rooms do not fire in step.
      if (self->master_) self->ArmCall(std::uniform_int_distribution<int>(0, self->o_.callIntervalMs)(rng));
      self->ArmEvent(std::uniform_int_distribution<int>(0, self->o_.eventIntervalMs)(rng));
    });
  }

 private:
  void Fail(const char* what, beast::error_code ec) {
    if (failed_) return;
    failed_ = true;
    if (!joined_) t_.failed++;
    static std::atomic<int> shown{0};
    if (shown++ < 5) fmt::print(stderr, "client {}: {} failed: {}\n", index_, what, ec.message());
  }

  void Send(const json& j) {
    out_.push_back(j.dump());
    if (t_.measuring) t_.sent++;
    if (!writing_) Write();
  }

  void Write() {
    if (out_.empty()) return;
    writing_ = true;
    current_ = std::move(out_.front());
    out_.pop_front();
    ws_.async_write(asio::buffer(current_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) return self->Fail("write", ec);
      self->Write();
    });
  }

  void Read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Fail("read", ec);
      auto data = beast::buffers_to_string(self->buf_.data());
      self->buf_.consume(self->buf_.size());
      json j = json::parse(data, nullptr, false);
      if (j.is_array()) {
        for (auto& m : j) self->OnMessage(m);
      } else if (j.is_object()) {
        self->OnMessage(j);
      }
      self->Read();
    });
  }

  void OnMessage(const json& m) {
    if (t_.measuring) t_.received++;
    const std::string op = m.value("op", "");
    if (op == "welcome") {
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
      {
        std::lock_guard lock(t_.mu);
        t_.connectMs.push_back(ms);
      }
      t_.connected++;
      Send({{"op", "joinOrCreate"},
            {"room", room_},
            {"opts", {{"max", o_.roomSize}, {"pttl", 30000}, {"ettl", 30000}, {"pub", true}}}});
    } else if (op == "joined") {
      joined_ = true;
      t_.joined++;
      actor_ = m.value("actor", 0);
      master_ = m.value("master", 0) == actor_;
      Send({{"op", "myprops"}, {"props", {{"PlayerImgPro", index_ % 8}}}});
      if (master_) Send({{"op", "rprops"}, {"props", {{"GameMode", 3}, {"GameValue", 2}}}});
    } else if (op == "rpc" && m.value("name", "") == "Tick") {
      auto& args = m["args"];
      if (t_.measuring && args.is_array() && args.size() == 2 && args[1].is_number_integer()) {
        auto sent = static_cast<std::uint32_t>(args[1].get<std::int64_t>());
        auto now = static_cast<std::uint32_t>(NowUs() & 0x7fffffff);
        std::lock_guard lock(t_.mu);
        t_.latencyUs.push_back((now - sent) & 0x7fffffff);
      }
    } else if (op == "fail") {
      if (!failed_) {
        failed_ = true;
        t_.failed++;
      }
    }
  }

  void ArmCall(int delayMs) {
    callTimer_.expires_after(std::chrono::milliseconds(delayMs));
    callTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->failed_) return;
      self->Send({{"op", "rpc"},
                  {"to", "all"},
                  {"scene", "MultiplayerGamePlay"},
                  {"view", "TurnBasedGamePlay"},
                  {"name", "Tick"},
                  {"args", {++self->seq_, static_cast<std::int32_t>(NowUs() & 0x7fffffff)}}});
      self->ArmCall(self->o_.callIntervalMs);
    });
  }

  void ArmEvent(int delayMs) {
    eventTimer_.expires_after(std::chrono::milliseconds(delayMs));
    eventTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->failed_) return;
      self->Send({{"op", "ev"}, {"code", 1}, {"to", "all"}, {"data", {self->actor_ - 1, self->seq_ % 12}}});
      self->ArmEvent(self->o_.eventIntervalMs);
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer callTimer_, eventTimer_;
  const Options& o_;
  Totals& t_;
  const int index_;
  const std::string room_;
  beast::flat_buffer buf_;
  std::deque<std::string> out_;
  std::string current_;
  bool writing_ = false, failed_ = false, joined_ = false, master_ = false;
  int actor_ = 0;
  int seq_ = 0;
  Clock::time_point started_;
};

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

double Percentile(std::vector<std::uint32_t>& v, double p) {
  if (v.empty()) return 0;
  std::size_t k = static_cast<std::size_t>(p * (v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k] / 1000.0;
}

void RaiseFdLimit(int wanted) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  if (static_cast<long>(rl.rlim_cur) < wanted + 64)
    fmt::print(stderr, "warning: only {} file descriptors allowed; {} clients need about {} (raise the hard limit)\n",
               rl.rlim_cur, wanted, wanted + 64);
}

int SpawnServer(const Options& o) {
  pid_t pid = fork();
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(o.serverCore, &set);
    sched_setaffinity(0, sizeof(set), &set);
    std::string listen = fmt::format("{}:{}", o.host, o.port);
    std::string maxClients = std::to_string(o.clients + 100);
    execl(o.spawn.c_str(), o.spawn.c_str(), "--listen", listen.c_str(), "--threads", "1", "--max-clients",
          maxClients.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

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

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"qorvane-roomload: load a qorvane-server with many clients in rooms of four"};
  app.add_option("--host", o.host, "server address (loopback)")->capture_default_str();
  app.add_option("--port", o.port, "server port")->capture_default_str();
  app.add_option("-n,--clients", o.clients, "number of clients")->capture_default_str();
  app.add_option("--seconds", o.seconds, "length of the measured phase")->capture_default_str();
  app.add_option("--call-interval", o.callIntervalMs, "ms between the master's remote calls, per room")->capture_default_str();
  app.add_option("--event-interval", o.eventIntervalMs, "ms between emoji events, per client")->capture_default_str();
  app.add_option("--connect-rate", o.connectRate, "new connections per second")->capture_default_str();
  app.add_option("--threads", o.threads, "the tool's I/O threads")->capture_default_str();
  app.add_option("--spawn", o.spawn, "start this qorvane-server, pinned to one core, and measure it");
  app.add_option("--server-core", o.serverCore, "core the spawned server is pinned to")->capture_default_str();
  app.add_option("--server-pid", o.serverPid, "measure an already running server");
  CLI11_PARSE(app, argc, argv);

  auto addr = asio::ip::make_address(o.host);
  if (!addr.is_loopback()) {
    fmt::print(stderr, "refusing to load {}: this tool only targets loopback addresses\n", o.host);
    return 2;
  }
  RaiseFdLimit(o.clients);
  std::signal(SIGPIPE, SIG_IGN);

  int pid = o.serverPid;
  if (!o.spawn.empty()) {
    pid = SpawnServer(o);
    if (!WaitForPort(o)) {
      fmt::print(stderr, "the spawned server did not start listening\n");
      return 1;
    }
  }
  // Keep the tool off the server's core.
  if (pid > 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 0; c < static_cast<int>(std::thread::hardware_concurrency()); ++c)
      if (c != o.serverCore) CPU_SET(c, &set);
    sched_setaffinity(0, sizeof(set), &set);
  }
  ProcSample base = Sample(pid);

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < o.threads; ++i) threads.emplace_back([&] { io.run(); });

  Totals t;
  tcp::endpoint ep(addr, static_cast<unsigned short>(o.port));
  std::vector<std::shared_ptr<Bot>> bots;
  bots.reserve(o.clients);
  auto connectStart = Clock::now();
  for (int i = 0; i < o.clients; ++i) {
    auto due = connectStart + std::chrono::microseconds(static_cast<std::int64_t>(1e6 * i / o.connectRate));
    std::this_thread::sleep_until(due);
    bots.push_back(std::make_shared<Bot>(io, o, t, i));
    bots.back()->Start(ep);
  }
  while (t.joined + t.failed < o.clients && Clock::now() - connectStart < std::chrono::seconds(120))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double joinSeconds = std::chrono::duration<double>(Clock::now() - connectStart).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ProcSample afterJoin = Sample(pid);

  for (auto& b : bots) b->StartPlay();
  std::this_thread::sleep_for(std::chrono::duration<double>(o.callIntervalMs / 1000.0));
  t.measuring = true;
  auto m0 = Clock::now();
  ProcSample s0 = Sample(pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  t.measuring = false;
  double wall = std::chrono::duration<double>(Clock::now() - m0).count();
  ProcSample s1 = Sample(pid);

  std::vector<double> conn;
  std::vector<std::uint32_t> lat;
  {
    std::lock_guard lock(t.mu);
    conn = t.connectMs;
    lat = t.latencyUs;
  }
  std::sort(conn.begin(), conn.end());
  auto connPct = [&](double p) { return conn.empty() ? 0.0 : conn[static_cast<std::size_t>(p * (conn.size() - 1))]; };

  fmt::print("clients            {} requested, {} connected, {} in rooms, {} failed\n", o.clients, t.connected.load(),
             t.joined.load(), t.failed.load());
  fmt::print("connect + greet    p50 {:.2f} ms, p99 {:.2f} ms (all in rooms after {:.1f} s at {}/s)\n", connPct(0.5),
             connPct(0.99), joinSeconds, o.connectRate);
  fmt::print("fan-out latency    p50 {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms over {} deliveries\n", Percentile(lat, 0.5),
             Percentile(lat, 0.99), lat.empty() ? 0.0 : *std::max_element(lat.begin(), lat.end()) / 1000.0, lat.size());
  fmt::print("messages           {:.0f}/s sent by clients, {:.0f}/s received by clients\n", t.sent / wall,
             t.received / wall);
  if (pid > 0) {
    fmt::print("server CPU         {:.1f}% of one core during the measured phase\n",
               100.0 * (s1.cpuSeconds - s0.cpuSeconds) / wall);
    fmt::print("server resident    {:.1f} MB idle, {:.1f} MB with all clients: {:.1f} KB per client\n", base.rssKb / 1024,
               afterJoin.rssKb / 1024, t.joined ? (afterJoin.rssKb - base.rssKb) / t.joined : 0.0);
    fmt::print("server CPU per join {:.3f} ms (accept, handshake, greeting, join, properties)\n",
               t.joined ? 1000.0 * (afterJoin.cpuSeconds - base.cpuSeconds) / t.joined : 0.0);
  }

  io.stop();
  for (auto& th : threads) th.join();
  bots.clear();
  if (!o.spawn.empty() && pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return t.failed > 0 ? 1 : 0;
}
