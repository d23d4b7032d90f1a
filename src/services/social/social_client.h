#pragma once
// The game's link to our social service (qorvane-server, docs/protocol.md "The social
// service"): JSON requests with request ids over one connection, opened on the first request.
// Replies are handed to their callbacks on the main thread during Poll(); a lost connection
// fails every request still waiting.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "services/net/client.h"
#include "services/net/request_channel.h"
#include "services/net/transport.h"

namespace qv::social {

class SocialClient {
 public:
  // OK false: REPLY holds "code" and "error" (code 0 when the service could not be reached).
  using Reply = std::function<void(bool ok, const nlohmann::json& reply)>;

  SocialClient() = default;
  ~SocialClient() = default;
  SocialClient(const SocialClient&) = delete;
  SocialClient& operator=(const SocialClient&) = delete;

  void SetSettings(net::ClientSettings s) { settings_ = std::move(s); }
  const net::ClientSettings& Settings() const { return settings_; }
  // Tests put an in-process service here; the default is a WebSocket to the server.
  void SetTransportFactory(net::TransportFactory f) { factory_ = std::move(f); }
  bool HasTransportFactory() const { return static_cast<bool>(factory_); }

  void Send(nlohmann::json request, Reply reply);
  void Poll();
  std::size_t Pending() const { return channel_.Pending(); }

 private:
  void FailAll(const std::string& why);

  net::ClientSettings settings_;
  net::TransportFactory factory_;
  // The games sign-in a social login rides on is answered as a games.reply.
  net::RequestChannel channel_{{"social.reply", "games.reply"}};
};

}  // namespace qv::social
