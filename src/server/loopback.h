#pragma once
// An in-process copy of the room server: the rooms and lobby of qorvane-server used as a
// library, reached through in-memory transports by any number of clients in one process, on a
// virtual clock. Nothing moves until Step(): it takes what each device sent since the last
// step, in the order of the devices, moves the clock on and runs the rooms. So a run is
// deterministic (same scripts, same actor numbers and message orders) and as fast as the
// machine: a 30-second kept place expires after 30 s of stepped time, not of wall time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/net/client.h"

namespace qv::net {

struct LoopbackOptions {
  std::vector<std::string> appIds;  // empty: any application id, each kept apart
  int lobbyFlushMs = 100;
  std::size_t maxBufferedCalls = 2048;
};

class LoopbackHub {
 public:
  explicit LoopbackHub(LoopbackOptions options = {});
  ~LoopbackHub();
  LoopbackHub(const LoopbackHub&) = delete;
  LoopbackHub& operator=(const LoopbackHub&) = delete;

  // Connections for one device. Within a step, devices are served in the order of DEVICE,
  // whatever thread sent first. Transports may outlive the hub (they then stay silent).
  TransportFactory Device(int device);

  // Serves what arrived, then moves the clock on by SECONDS and runs what fell due. Callers
  // take turns (one Step at a time); clients may send from any thread meanwhile.
  void Step(double seconds);
  std::int64_t NowMs() const;
  // Open connections, after the last step.
  int Connections() const;
  // Connections DEVICE has opened or tried to open, refused ones included.
  int ConnectionAttempts(int device) const;
  // Down, the hub is a server that has died: at the next step every connection is cut and
  // every room is gone; while down, every new connection fails. Up again, it serves as a
  // freshly started server, with no rooms.
  void SetServerUp(bool up);
  // Off, DEVICE has lost its network: at the next step its connections are cut, and until it
  // is on again every connection it tries fails. The rooms keep its place as for any drop.
  void SetDeviceOnline(int device, bool online);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::net
