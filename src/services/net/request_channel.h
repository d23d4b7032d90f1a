#pragma once
// One connection to a service of qorvane-server that answers JSON requests by request id: the
// games and social clients each keep one. Opened by its owner on the first request; frames sent
// before the link is up wait for it. Replies reach their callbacks on the main thread in Poll().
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
#include "services/net/transport.h"

namespace qv::net {

class RequestChannel {
 public:
  using Reply = std::function<void(bool ok, const nlohmann::json& reply)>;

  // REPLY_OPS: the ops this channel's replies come as; other frames on the link are not ours.
  explicit RequestChannel(std::vector<std::string> replyOps);
  ~RequestChannel();
  RequestChannel(const RequestChannel&) = delete;
  RequestChannel& operator=(const RequestChannel&) = delete;

  // A transport from FACTORY, or a WebSocket to the server without one.
  void Connect(const ClientSettings& settings, const TransportFactory& factory);
  bool Connected() const { return transport_ != nullptr; }
  // Cuts the link; what is waiting stays waiting until FailAll.
  void Drop();

  // Gives REQUEST the next rid and sends it, or keeps it until the link is open.
  void Send(nlohmann::json request, Reply reply);
  // Answers everything waiting with (false, FAILURE) and forgets what was not sent yet.
  void FailAll(const nlohmann::json& failure);
  std::size_t Pending() const { return pending_.size(); }

  // Main thread: delivers what arrived. A lost link calls ON_CLOSED with the reason, the
  // transport still in place.
  void Poll(const std::function<void(const std::string& why)>& onClosed);

 private:
  void Deliver(const nlohmann::json& reply);

  std::vector<std::string> replyOps_;
  std::unique_ptr<Transport> transport_;
  bool open_ = false;
  std::vector<std::string> unsent_;
  std::int64_t nextRid_ = 1;
  std::map<std::int64_t, Reply> pending_;

  struct Inbox {
    std::mutex mu;
    std::deque<TransportEvent> events;
  };
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
};

}  // namespace qv::net
