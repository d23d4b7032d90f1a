// A saturated qorvane-server losing every client at once, then told to stop:
// it must exit cleanly. The clients here are bare WebSocket connections that
// send as fast as the server reads, so reads are still queued inside the
// server when the connections go.
#include <utility>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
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
  Flooder(asio::io_context& io, Counters& c, int index) : ws_(asio::make_strand(io)), c_(c), index_(index) {}

  void Start(const tcp::endpoint& ep) {
    beast::get_lowest_layer(ws_).async_connect(ep, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->Fail();
      self->ws_.async_handshake("127.0.0.1", "/", [self](beast::error_code ec) {
        if (ec) return self->Fail();
        self->Send(R"({"op":"hello","app":"qorvane-test","ver":"1"})");
        self->Send(R"({"op":"joinOrCreate","room":"crowd-)" + std::to_string(self->index_ / 4) +
                   R"(","opts":{"max":4,"pttl":30000,"ettl":30000}})");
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
      if (!self->joined_ && beast::buffers_to_string(self->in_.data()).find(R"("op":"joined")") != std::string::npos) {
        self->joined_ = true;
        self->c_.joined++;
      }
      self->in_.consume(self->in_.size());
      self->Read();
    });
  }

  void Send(std::string frame) {
    out_.push_back(std::move(frame));
    if (!writing_) Write();
  }

  // Once in the room there is always one more event to everyone on its way.
  void Write() {
    if (gone_ || failed_) return;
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
  Counters& c_;
  const int index_;
  beast::flat_buffer in_;
  std::deque<std::string> out_;
  std::string current_;
  bool writing_ = false, joined_ = false, flooding_ = false, failed_ = false, gone_ = false;
};

// The server as a child process, its log in a file.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& log) : log_(log) {
    pid_ = fork();
    if (pid_ == 0) {
      std::freopen(log.c_str(), "w", stderr);
      execl(QV_SERVER_EXE, QV_SERVER_EXE, "--listen", "127.0.0.1:0", "--threads", "1", "--rate", "1000000",
            "--burst", "1000000", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~ServerProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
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
  const auto dir = std::filesystem::temp_directory_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = (dir / ("qv-teardown-" + std::to_string(getpid()) + ".log")).string();
    ServerProcess server(log);
    const int port = server.WaitForPort();
    ASSERT_GT(port, 0) << server.Log();

    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
    Counters counters;
    std::vector<std::shared_ptr<Flooder>> crowd;
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    for (int i = 0; i < kClients; ++i) {
      crowd.push_back(std::make_shared<Flooder>(io, counters, i));
      crowd.back()->Start(ep);
    }
    for (auto end = Clock::now() + 60s; counters.joined + counters.failed < kClients && Clock::now() < end;)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(counters.joined, kClients);
    for (auto& f : crowd) f->Flood();
    std::this_thread::sleep_for(500ms);  // the server is saturated by now

    if (c.vanish) {
      for (auto& f : crowd) f->Vanish();
      std::this_thread::sleep_for(20ms);
    }
    const int status = server.Terminate(60s);
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();

    ASSERT_NE(status, -1) << "the server did not stop within a minute";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)))
        << "\n" << server.Log();
    std::filesystem::remove(log);
    if (HasFailure()) return;
  }
}

}  // namespace
