#pragma once
// The room client's connection to a room server. Two kinds: a WebSocket to qorvane-server on a
// worker thread, and an in-memory link to an in-process copy of the rooms (server/loopback.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "services/net/client.h"

namespace qv::net {

struct TransportEvent {
  enum class Kind { Open, Frame, Closed } kind = Kind::Frame;
  std::string data;  // Frame: the text; Closed: the reason
  DisconnectCause cause = DisconnectCause::None;
};

class Transport {
 public:
  // Destruction stops the connection at once; the sink is not called after it.
  virtual ~Transport() = default;
  virtual void Send(std::string frame) = 0;  // any thread
  virtual void Close() = 0;                  // polite close; Closed follows
  // Cuts the connection as a network fault would (no goodbye); Closed with ConnectionLost follows.
  virtual void Drop() = 0;
  // True when the far end keeps the wall clock (a real server): waits for it take real time.
  virtual bool RealTime() const = 0;
};

// The sink runs on the transport's own thread.
std::unique_ptr<Transport> MakeWebSocketTransport(const ClientSettings& settings, TransportSink sink);

}  // namespace qv::net
