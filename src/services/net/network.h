#pragma once
// The process-wide room client the game's controllers reach, as a phone
// multiplayer package offers one. The app fills its settings at start-up
// (settings store, flags); tests may put their own client in its place.
#include "services/net/client.h"

namespace qv::net {

Client& Network();
// Routes Network() to another client (nullptr: back to the process's own).
void UseNetwork(Client* client);

}  // namespace qv::net
