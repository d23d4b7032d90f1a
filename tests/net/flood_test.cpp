// Floods below the message level: WebSocket pings, connections that never finish their
// handshake, a full descriptor table and readers that fall behind. Raw sockets and bare
// WebSocket clients on loopback against the real server.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/server.h"

namespace qv::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

}  // namespace
}  // namespace qv::server
