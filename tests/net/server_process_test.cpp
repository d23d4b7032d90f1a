// The qorvane-server executable under a crowd of bare WebSocket clients: a
// saturated server losing every client at once, then told to stop, must exit
// cleanly; and the memory a departed crowd used goes back to the system.
#include <utility>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <deque>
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

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Counters {
  std::atomic<int> joined{0}, failed{0};
};

class Flooder : public std::enable_shared_from_this<Flooder> {
 public:
  // ttlMs: the player and empty-room time-to-live of the rooms it makes.
  Flooder(asio::io_context& io, Counters& c, int index, int ttlMs)
      : ws_(asio::make_strand(io)), retry_(ws_.get_executor()), c_(c), index_(index), ttl_(std::to_string(ttlMs)) {}

  void Start(const tcp::endpoint& ep) {
    beast::get_lowest_layer(ws_).async_connect(ep, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->Fail();
      self->ws_.async_handshake("127.0.0.1", "/", [self](beast::error_code ec) {
        if (ec) return self->Fail();
        self->open_ = true;
        self->Send(R"({"op":"hello","app":"qorvane-test","ver":"1"})");
        self->Send(self->Join());
        self->Read();
      });
    });
  }

  // Everyone is in: start the flood (joins under a flood would crawl).
  void Flood() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      self->flooding_ = true;
      if (!self->writing_) self->Write();
    });
  }

  // Gone without a goodbye, as a device losing its network: a reset, no close frame.
  void Vanish() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      self->gone_ = true;
      auto& s = beast::get_lowest_layer(self->ws_).socket();
      beast::error_code ignored;
      s.set_option(asio::socket_base::linger(true, 0), ignored);
      s.close(ignored);
    });
  }

 private:
  void Fail() {
    if (!joined_ && !failed_) c_.failed++;
    failed_ = true;
  }

  void Read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Fail();
      const std::string text = beast::buffers_to_string(self->in_.data());
      if (!self->joined_ && text.find(R"("op":"joined")") != std::string::npos) {
        self->joined_ = true;
        self->c_.joined++;
      } else if (!self->joined_ && text.find(R"("code":27)") != std::string::npos) {
        // A server busy with the crowd's arrival asks for the join again in a moment.
        self->retry_.expires_after(100ms);
        self->retry_.async_wait([self](beast::error_code ec) {
          if (!ec) self->Send(self->Join());
        });
      }
      self->in_.consume(self->in_.size());
      self->Read();
    });
  }

  std::string Join() const {
    return R"({"op":"joinOrCreate","room":"crowd-)" + std::to_string(index_ / 4) + R"(","opts":{"max":4,"pttl":)" +
           ttl_ + R"(,"ettl":)" + ttl_ + "}}";
  }

  void Send(std::string frame) {
    out_.push_back(std::move(frame));
    if (!writing_) Write();
  }

  // Once in the room there is always one more event to everyone on its way.
  void Write() {
    // Nothing goes out before the upgrade: a flood asked of one still connecting waits for it.
    if (gone_ || failed_ || !open_) return;
    if (out_.empty()) {
      if (!flooding_) return;
      out_.push_back(R"({"op":"ev","code":1,"to":"all","data":[1,2,3]})");
    }
    current_ = std::move(out_.front());
    out_.pop_front();
    writing_ = true;
    ws_.async_write(asio::buffer(current_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) return self->Fail();
      self->Write();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer retry_;
  Counters& c_;
  const int index_;
  const std::string ttl_;
  beast::flat_buffer in_;
  std::deque<std::string> out_;
  std::string current_;
  bool open_ = false, writing_ = false, joined_ = false, flooding_ = false, failed_ = false, gone_ = false;
};

// The server as a child process, its log in a file.
class ServerProcess {
 public:
  ServerProcess(const std::string& log, std::vector<std::string> extra = {}) : log_(log) {
    std::vector<std::string> args{QV_SERVER_EXE, "--listen", "127.0.0.1:0", "--threads", "1",
                                  "--rate", "1000000", "--burst", "1000000",
                                  // the whole crowd connects at once, from one address
                                  "--handshakes-per-address", "100000",
                                  // a loaded test machine runs late anyway: the crowd's joins
                                  // are not to be turned away as busy (the longest bound)
                                  "--busy-lag", "60000",
                                  // its own games database, never the user's
                                  "--db", log + ".games.db"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      std::freopen(log.c_str(), "w", stderr);
      execv(QV_SERVER_EXE, argv.data());
      _exit(127);
    }
  }
  ~ServerProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const char* end : {".games.db", ".games.db-wal", ".games.db-shm"}) std::remove((log_ + end).c_str());
  }

  // The port from the "listening on" line, or 0.
  int WaitForPort() {
    const std::regex re(R"(listening on 127\.0\.0\.1:(\d+))");
    for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
      std::smatch m;
      const std::string text = Log();
      if (std::regex_search(text, m, re)) return std::stoi(m[1]);
    }
    return 0;
  }

  // Exit status after SIGTERM; -1 when it did not stop in time.
  int Terminate(std::chrono::seconds limit) {
    kill(pid_, SIGTERM);
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return status;
      }
    }
    return -1;
  }

  long RssKb() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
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
  bool reaped_ = false;
};

// Clients on a few threads of their own, all in rooms of four.
class Crowd {
 public:
  Crowd(int port, int size, int ttlMs = 30000) : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    for (int i = 0; i < size; ++i) {
      members_.push_back(std::make_shared<Flooder>(io_, counters_, i, ttlMs));
      members_.back()->Start(ep);
    }
  }
  ~Crowd() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  // Number in rooms once every join has been answered (or a minute passed).
  int WaitUntilJoined() {
    const int n = static_cast<int>(members_.size());
    for (auto end = Clock::now() + 60s; counters_.joined + counters_.failed < n && Clock::now() < end;)
      std::this_thread::sleep_for(10ms);
    return counters_.joined;
  }
  void Flood() {
    for (auto& f : members_) f->Flood();
  }
  void Vanish() {
    for (auto& f : members_) f->Vanish();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  Counters counters_;
  std::vector<std::shared_ptr<Flooder>> members_;
};

std::string LogPath(const char* what) {
  return (std::filesystem::temp_directory_path() / (std::string("qv-") + what + "-" + std::to_string(getpid()) + ".log")).string();
}

TEST(ServerTeardown, SaturatedServerStopsCleanlyWhenEveryClientVanishesOrOnSigterm) {
  constexpr int kClients = 600;
  struct Case {
    const char* what;
    bool vanish;  // every connection reset just before SIGTERM
  };
  // Each case twice: the fault it guards against shows up in most runs, not all.
  const Case cases[] = {{"every client vanishes, then SIGTERM", true},
                        {"SIGTERM while every client floods", false},
                        {"every client vanishes, then SIGTERM", true},
                        {"SIGTERM while every client floods", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = LogPath("teardown");
    ServerProcess server(log);
    const int port = server.WaitForPort();
    ASSERT_GT(port, 0) << server.Log();
    int status = -1;
    {
      Crowd crowd(port, kClients);
      EXPECT_EQ(crowd.WaitUntilJoined(), kClients);
      crowd.Flood();
      std::this_thread::sleep_for(500ms);  // the server is saturated by now
      if (c.vanish) {
        crowd.Vanish();
        std::this_thread::sleep_for(20ms);
      }
      status = server.Terminate(60s);
    }

    ASSERT_NE(status, -1) << "the server did not stop within a minute";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)))
        << "\n" << server.Log();
    std::filesystem::remove(log);
    if (HasFailure()) return;
  }
}

TEST(ServerMemory, MemoryOfADepartedCrowdGoesBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed pages by design";
#endif
  constexpr int kClients = 1500;
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;  // the server inherits it
  setrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < kClients + 200) GTEST_SKIP() << "needs " << kClients + 200 << " descriptors";

  const std::string log = LogPath("memory");
  ServerProcess server(log, {"--trim-check", "1"});
  const int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.Log();
  const long idle = server.RssKb();
  long full = 0;
  {
    Crowd crowd(port, kClients, 0);  // no places kept, no empty rooms: all of it is freed
    ASSERT_EQ(crowd.WaitUntilJoined(), kClients);
    crowd.Flood();
    std::this_thread::sleep_for(300ms);
    full = server.RssKb();
    crowd.Vanish();
  }
  ASSERT_GT(full - idle, 6000) << "the crowd should have cost the server some megabytes";
  // Without giving memory back the server stays at the crowd's peak. A page that still
  // holds a small live record (the I/O layer keeps one per socket it has seen, for reuse)
  // cannot go back, so the goal is a good part of the crowd's cost, not all of it.
  const long goal = idle + (full - idle) * 3 / 5;
  long now = full;
  for (auto end = Clock::now() + 30s; Clock::now() < end && (now = server.RssKb()) > goal;)
    std::this_thread::sleep_for(100ms);
  EXPECT_LE(now, goal) << "idle " << idle << " KB, with the crowd " << full << " KB, after it left " << now << " KB\n"
                       << server.Log();
  EXPECT_EQ(server.Terminate(30s), 0) << server.Log();
  std::filesystem::remove(log);
}

}  // namespace
