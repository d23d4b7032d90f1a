/*
 * Resolves Network() to a non-owned override pointer, else a client built on first call.
 */
#include "services/net/network.h"

namespace qv::net {

namespace {
Client* override_ = nullptr;
}

Client& Network() {
  static Client processClient;
  return override_ ? *override_ : processClient;
}

void UseNetwork(Client* client) { override_ = client; }

}  // namespace qv::net
