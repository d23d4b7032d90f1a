#pragma once
// WebSocket connection on its own worker thread. Internal to the room client.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "services/net/client.h"

namespace boost::asio {
class io_context;
}

namespace qv::net {

struct TransportEvent {
  enum class Kind { Open, Frame, Closed } kind = Kind::Frame;
  std::string data;  // Frame: the text; Closed: the reason
  DisconnectCause cause = DisconnectCause::None;
};

class Transport {
 public:
  // The sink runs on the worker thread.
  using Sink = std::function<void(TransportEvent)>;
  Transport(std::string host, std::uint16_t port, Sink sink);
  ~Transport();  // stops the worker at once
  void Send(std::string frame);  // any thread
  void Close();                  // polite close; Closed follows

 private:
  struct Impl;
  // Declared first so it goes last: its destruction frees handlers that hold impl_.
  std::unique_ptr<boost::asio::io_context> io_;
  std::shared_ptr<Impl> impl_;
  std::thread worker_;
};

}  // namespace qv::net
