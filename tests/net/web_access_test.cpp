// Browser access to the room server: the page's Origin is checked against the allowed list, and
// with a certificate the same protocol runs over TLS. Bare Beast clients on loopback.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "server/server.h"

namespace qv::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Owns one server for the length of a scope. Construction tries to start it and keeps the outcome
// for Ok(), so a test can expect a failed start as well as a good one. Read Endpoint() only once
// Ok() is true, since the port is not settled before that.
class Running {
 public:
  explicit Running(ServerConfig cfg) {
    // Port 0 lets the system pick a free port, whatever the caller set, so tests running side by
    // side don't collide; Endpoint() asks the server which one it got.
    cfg.port = 0;
    server_ = std::make_unique<Server>(std::move(cfg));
    ok_ = server_->Start();
    // The clients below block on the test's own thread, so the server has to run elsewhere to
    // answer them.
    if (ok_) server_->RunInBackground();
  }
  bool Ok() const { return ok_; }
  tcp::endpoint Endpoint() const { return {asio::ip::make_address("127.0.0.1"), server_->Port()}; }

 private:
  std::unique_ptr<Server> server_;
  bool ok_ = false;
};

// Greets the server and returns its first reply; the error of the first step that failed otherwise.
template <class Ws>
std::string Greet(Ws& ws) {
  ws.text(true);
  // The std::string matters: a buffer over the bare literal would also send its closing zero byte.
  // The temporary lives long enough because write() returns only once the message is sent.
  ws.write(asio::buffer(std::string(R"({"op":"hello","app":"web-test","ver":"1"})")));
  beast::flat_buffer in;
  ws.read(in);
  return beast::buffers_to_string(in.data());
}

// Must be called before the WebSocket handshake, because the decorator edits the upgrade request
// as it is built. Without a value no Origin header is sent at all, which differs from sending the
// text "null".
template <class Ws>
void SetOrigin(Ws& ws, const std::optional<std::string>& origin) {
  ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    if (origin) req.set(http::field::origin, *origin);
  }));
}

// Both flags stay false when the handshake fails in some other way, such as a closed connection;
// reply is filled only after an upgrade.
struct PlainResult {
  bool upgraded = false;
  bool declined = false;  // answered with an HTTP refusal rather than cut
  std::string reply;
};

PlainResult ConnectPlain(const tcp::endpoint& ep, const std::optional<std::string>& origin) {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
  beast::get_lowest_layer(ws).connect(ep);
  SetOrigin(ws, origin);
  websocket::response_type res;
  beast::error_code ec;
  ws.handshake(res, "127.0.0.1", "/", ec);
  PlainResult out;
  // Beast gives this error when a complete HTTP response came back that does not switch protocols,
  // which tells a refusal from a dropped connection.
  out.declined = ec == websocket::error::upgrade_declined;
  if (ec) return out;
  out.upgraded = true;
  out.reply = Greet(ws);
  return out;
}

TEST(WebAccess, PageOriginIsCheckedAndNativeClientsPass) {
  ServerConfig cfg;
  cfg.allowedOrigins = {"http://127.0.0.1:8350", "https://play.example.test"};
  Running srv(cfg);
  ASSERT_TRUE(srv.Ok());
  struct Case {
    const char* what;
    std::optional<std::string> origin;
    bool accepted;
  };
  // Each refused neighbour of the first allowed entry differs in one part: 8351 against 8350 in
  // the port, https against http in the scheme. A match on the host alone would let both in.
  const Case cases[] = {
      {"native client, no Origin", std::nullopt, true},
      {"the local page", "http://127.0.0.1:8350", true},
      {"another allowed page", "https://play.example.test", true},
      {"the local host on another port", "http://127.0.0.1:8351", false},
      {"same host, other scheme", "https://127.0.0.1:8350", false},
      {"a foreign page", "http://evil.example.test", false},
      {"an opaque origin", "null", false},
  };
  for (const auto& c : cases) {
    auto r = ConnectPlain(srv.Endpoint(), c.origin);
    EXPECT_EQ(r.upgraded, c.accepted) << c.what;
    if (c.accepted) EXPECT_NE(r.reply.find("\"op\""), std::string::npos) << c.what << ": " << r.reply;
    else EXPECT_TRUE(r.declined) << c.what;
  }
}

TEST(WebAccess, DefaultListLetsTheLocalPageInAndAStarLetsAnyIn) {
  {
    // The server listens on a port of its own, yet the origins below name kDefaultWebPort: what
    // counts is where the page came from, not the port it connects to.
    Running srv(ServerConfig{});
    ASSERT_TRUE(srv.Ok());
    EXPECT_TRUE(ConnectPlain(srv.Endpoint(), "http://127.0.0.1:" + std::to_string(kDefaultWebPort)).upgraded);
    EXPECT_TRUE(ConnectPlain(srv.Endpoint(), "http://localhost:" + std::to_string(kDefaultWebPort)).upgraded);
    EXPECT_FALSE(ConnectPlain(srv.Endpoint(), "http://example.test").upgraded);
  }
  ServerConfig any;
  any.allowedOrigins = {"*"};
  Running srv(any);
  ASSERT_TRUE(srv.Ok());
  EXPECT_TRUE(ConnectPlain(srv.Endpoint(), "http://example.test").upgraded);
}

class WebTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at once out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() / ("qv-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    cert_ = (dir_ / "cert.pem").string();
    key_ = (dir_ / "key.pem").string();
    // Self-signed, and -nodes leaves the key unencrypted so that it loads without a passphrase.
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
                            "-subj /CN=127.0.0.1 -keyout " + key_ + " -out " + cert_ + " >/dev/null 2>&1";
    // Skipping here keeps the test body from running; TearDown still removes the folder.
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "the openssl tool is needed to make a test certificate";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::string cert_, key_;
};

TEST_F(WebTls, SecureSocketCarriesTheProtocolAndChecksTheOrigin) {
  ServerConfig cfg;
  cfg.tlsCert = cert_;
  cfg.tlsKey = key_;
  Running srv(cfg);
  ASSERT_TRUE(srv.Ok());

  // Gives false when either handshake fails and leaves reply untouched then.
  auto connect = [&](const std::optional<std::string>& origin, std::string& reply) {
    asio::io_context io;
    ssl::context ctx(ssl::context::tls_client);
    // Being self-signed, the certificate is its own trust anchor; with verify_peer the handshake
    // fails if the server presents one that doesn't chain to it.
    ctx.load_verify_file(cert_);
    ctx.set_verify_mode(ssl::verify_peer);
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, ctx);
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    beast::get_lowest_layer(ws).connect(srv.Endpoint());
    beast::error_code ec;
    // TLS has to be up first, as the WebSocket upgrade travels inside it.
    ws.next_layer().handshake(ssl::stream_base::client, ec);
    if (ec) return false;
    SetOrigin(ws, origin);
    ws.handshake("127.0.0.1", "/", ec);
    if (ec) return false;
    reply = Greet(ws);
    return true;
  };
  std::string reply;
  // allowedOrigins was left at its default, so this expects the default list to admit the local
  // page under https too.
  ASSERT_TRUE(connect("https://127.0.0.1:" + std::to_string(kDefaultWebPort), reply));
  EXPECT_NE(reply.find("\"op\""), std::string::npos) << reply;
  EXPECT_TRUE(connect(std::nullopt, reply));
  EXPECT_FALSE(connect("https://evil.example.test", reply));
  // A plain client on the TLS port gets no WebSocket.
  EXPECT_FALSE(ConnectPlain(srv.Endpoint(), std::nullopt).upgraded);
}

TEST_F(WebTls, UnusableFilesStopTheStart) {
  const std::string missing = (dir_ / "missing.pem").string();
  // In order: no key, no certificate, a missing certificate file, a missing key file, and the two
  // real files swapped.
  const std::pair<std::string, std::string> pairs[] = {
      {cert_, ""}, {"", key_}, {missing, key_}, {cert_, missing}, {key_, cert_}};
  for (const auto& [cert, key] : pairs) {
    ServerConfig cfg;
    cfg.tlsCert = cert;
    cfg.tlsKey = key;
    Running srv(cfg);
    EXPECT_FALSE(srv.Ok()) << cert << " / " << key;
  }
}

}  // namespace
}  // namespace qv::server
