/*
 * Runs one client WebSocket on a worker thread and reports to the sink. Start chains resolve,
 * connect and handshake; after that Read keeps one read pending while Write empties the outbox a
 * frame at a time. Send, Close and Drop only post work to the stream's executor, so the flags and
 * the outbox are used on the worker thread and need no lock. Finish is the common end: the first
 * cause to reach it is reported as Closed, and later ones are ignored.
 */
#include <utility>

#include "services/net/transport.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <thread>

#include "services/net/protocol.h"

namespace qv::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Handlers capture a shared_ptr to this object, which keeps the stream and buffers alive while an
// operation is pending.
struct Impl : std::enable_shared_from_this<Impl> {
  using Sink = TransportSink;
  Impl(asio::io_context& io, std::string h, std::uint16_t p, Sink s)
      : host(std::move(h)), port(p), sink(std::move(s)), resolver(io), ws(asio::make_strand(io)) {}

  // Kept out of the constructor because shared_from_this works only once a shared_ptr owns the
  // object.
  void Start() {
    resolver.async_resolve(host, std::to_string(port), [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
      if (ec) return self->Finish(DisconnectCause::ExceptionOnConnect, "cannot resolve the server address");
      beast::get_lowest_layer(self->ws).expires_after(std::chrono::seconds(5));
      beast::get_lowest_layer(self->ws).async_connect(results, [self](beast::error_code ec, const tcp::endpoint&) {
        if (ec) return self->Finish(DisconnectCause::ExceptionOnConnect, "cannot reach the server: " + ec.message());
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws).socket().set_option(tcp::no_delay(true), ignored);
        // The TCP timer was for the connect only. It is switched off before the WebSocket layer's
        // own timeouts take over, as the two must not run together.
        beast::get_lowest_layer(self->ws).expires_never();
        self->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        // A longer message fails the read, which then ends the connection as ConnectionLost.
        self->ws.read_message_max(proto::kMaxServerFrameBytes);
        self->ws.async_handshake(self->host + ":" + std::to_string(self->port), "/", [self](beast::error_code ec) {
          if (ec) return self->Finish(DisconnectCause::ExceptionOnConnect, "the server refused the handshake: " + ec.message());
          self->open = true;
          // Open is reported before the first read starts, so the sink sees it ahead of any Frame.
          // The Write below sends what was queued while connecting.
          self->sink({TransportEvent::Kind::Open, {}, DisconnectCause::None});
          self->Read();
          self->Write();
        });
      });
    });
  }

  void Read() {
    ws.async_read(in, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        // Checked first, so that a read failing during our own close counts as ClientDisconnect
        // and not as a lost connection.
        if (self->closeRequested) return self->Finish(DisconnectCause::ClientDisconnect, "closed by the client");
        if (ec == websocket::error::closed) {
          auto r = self->ws.reason();
          return self->Finish(DisconnectCause::ServerClosed, std::string(r.reason.data(), r.reason.size()));
        }
        return self->Finish(DisconnectCause::ConnectionLost, ec.message());
      }
      self->sink({TransportEvent::Kind::Frame, beast::buffers_to_string(self->in.data()), DisconnectCause::None});
      // Without this the next message would be appended to the one just delivered.
      self->in.consume(self->in.size());
      self->Read();
    });
  }

  void Write() {
    // Beast allows one write at a time, so a call during a write returns and the completion
    // handler calls Write again. A requested close starts only when the outbox is empty: with two
    // frames waiting, both go out before DoClose.
    if (!open || writing || outbox.empty()) {
      if (!writing && closeRequested && open && !closing) DoClose();
      return;
    }
    writing = true;
    // asio::buffer only points at the bytes, so the frame has to stay in a member until the write
    // completes.
    current = std::move(outbox.front());
    outbox.pop_front();
    ws.text(true);
    ws.async_write(asio::buffer(current), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing = false;
      if (ec) return self->Finish(DisconnectCause::ConnectionLost, ec.message());
      self->Write();
    });
  }

  void DoClose() {
    // Keeps a later Write, say after a second Close, from starting another close.
    closing = true;
    ws.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {
      self->Finish(DisconnectCause::ClientDisconnect, "closed by the client");
    });
  }

  void Finish(DisconnectCause cause, std::string reason) {
    // Closing the socket makes pending operations fail, and their handlers come back here. After a
    // Drop, for example, the aborted read would otherwise report a second Closed.
    if (finished) return;
    finished = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    sink({TransportEvent::Kind::Closed, std::move(reason), cause});
  }

  std::string host;
  std::uint16_t port;
  Sink sink;
  tcp::resolver resolver;
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer in;
  std::deque<std::string> outbox;
  std::string current;
  bool open = false, writing = false, closeRequested = false, closing = false, finished = false;
};

class WebSocketTransport final : public Transport {
 public:
  WebSocketTransport(std::string host, std::uint16_t port, TransportSink sink)
      : io_(std::make_unique<asio::io_context>()),
        impl_(std::make_shared<Impl>(*io_, std::move(host), port, std::move(sink))) {
    impl_->Start();
    // Started after Start has queued the resolve, because run returns at once when there is no
    // work.
    worker_ = std::thread([io = io_.get()] { io->run(); });
  }

  ~WebSocketTransport() override {
    // Handlers still queued are abandoned, and join waits for one that is running, so the sink is
    // not called after this. The sink itself must not destroy the transport, or the worker would
    // join itself.
    io_->stop();
    if (worker_.joinable()) worker_.join();
    impl_.reset();
  }

  void Send(std::string frame) override {
    asio::post(impl_->ws.get_executor(), [impl = impl_, frame = std::move(frame)]() mutable {
      // Frames sent after Close are dropped; those sent before the link is up wait in the outbox.
      if (impl->finished || impl->closeRequested) return;
      impl->outbox.push_back(std::move(frame));
      impl->Write();
    });
  }

  void Close() override {
    asio::post(impl_->ws.get_executor(), [impl = impl_] {
      if (impl->finished) return;
      impl->closeRequested = true;
      // Before the handshake is done there is no WebSocket session to say goodbye on, so the
      // connection ends directly.
      if (!impl->open) return impl->Finish(DisconnectCause::ClientDisconnect, "closed by the client");
      impl->Write();
    });
  }

  void Drop() override {
    asio::post(impl_->ws.get_executor(), [impl = impl_] {
      if (impl->finished) return;
      // A reset rather than a goodbye: the server sees the connection fail, as on a lost network.
      beast::error_code ignored;
      // Lingering for zero seconds makes the close in Finish discard unsent data and reset the
      // connection.
      beast::get_lowest_layer(impl->ws).socket().set_option(asio::socket_base::linger(true, 0), ignored);
      impl->Finish(DisconnectCause::ConnectionLost, "the connection was cut");
    });
  }

  bool RealTime() const override { return true; }

 private:
  // Declared first so it goes last: its destruction frees handlers that hold impl_.
  std::unique_ptr<asio::io_context> io_;
  std::shared_ptr<Impl> impl_;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<Transport> MakeWebSocketTransport(const ClientSettings& settings, TransportSink sink) {
  return std::make_unique<WebSocketTransport>(settings.host, settings.port, std::move(sink));
}

}  // namespace qv::net
