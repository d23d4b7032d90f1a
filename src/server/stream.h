#pragma once
// The byte stream under a server session: plain TCP, or TLS over it when the server was given a
// certificate. One type for both keeps the session code free of templates.
#include <utility>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::server {

class MaybeTlsStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using next_layer_type = boost::beast::tcp_stream;

  MaybeTlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls) : plain_(std::move(socket)) {
    if (tls) tls_.emplace(plain_, *tls);
  }
  // The TLS layer holds a reference to the plain one.
  MaybeTlsStream(const MaybeTlsStream&) = delete;
  MaybeTlsStream& operator=(const MaybeTlsStream&) = delete;

  executor_type get_executor() { return plain_.get_executor(); }
  next_layer_type& next_layer() { return plain_; }
  bool Tls() const { return tls_.has_value(); }
  boost::asio::ssl::stream<boost::beast::tcp_stream&>& TlsLayer() { return *tls_; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& b, Handler&& h) {
    if (tls_) tls_->async_read_some(b, std::forward<Handler>(h));
    else plain_.async_read_some(b, std::forward<Handler>(h));
  }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& b, Handler&& h) {
    if (tls_) tls_->async_write_some(b, std::forward<Handler>(h));
    else plain_.async_write_some(b, std::forward<Handler>(h));
  }

 private:
  boost::beast::tcp_stream plain_;
  std::optional<boost::asio::ssl::stream<boost::beast::tcp_stream&>> tls_;
};

// Found by the WebSocket stream through argument-dependent lookup when it closes.
template <class Handler>
void async_teardown(boost::beast::role_type role, MaybeTlsStream& s, Handler&& h) {
  if (s.Tls()) boost::beast::async_teardown(role, s.TlsLayer(), std::forward<Handler>(h));
  else boost::beast::websocket::async_teardown(role, s.next_layer().socket(), std::forward<Handler>(h));
}
inline void teardown(boost::beast::role_type role, MaybeTlsStream& s, boost::beast::error_code& ec) {
  if (s.Tls()) boost::beast::teardown(role, s.TlsLayer(), ec);
  else boost::beast::websocket::teardown(role, s.next_layer().socket(), ec);
}

// A browser names the page that opened the socket; native clients send no Origin and are let
// through. "*" in the list lets any page in.
inline bool OriginAllowed(const std::vector<std::string>& allowed, std::string_view origin) {
  if (origin.empty()) return true;
  for (const auto& a : allowed)
    if (a == "*" || a == origin) return true;
  return false;
}

}  // namespace qv::server
