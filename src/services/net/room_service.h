#pragma once
// The room client as an engine service: one per engine, polled at the start of every frame on
// the main thread, told every scene the engine loads, and loading the scene the room's master
// client loads when automatic scene sync is on. A screen reaches it with
// `engine().Service<net::RoomClient>()` (null in a program built without the network layer).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "services/net/client.h"

namespace qv::net {

// Settings-store key of the room server's address ("HOST:PORT"); the --server flag overrides it.
inline constexpr const char* kServerAddressKey = "qor_server";

// The options of a room made from the lobby: four players, a member who drops out keeps the
// place for 30 s, an empty room lives on for 30 s, user ids published, visible and open.
RoomOptions LobbyRoomOptions();

// "HOST", "HOST:PORT", "[V6]" or "[V6]:PORT" (port 1-65535, default 7350); false for anything else.
bool ParseServerAddress(std::string_view text, std::string& host, std::uint16_t& port);

// Points the engine's room client at FLAG or, when FLAG is empty, at the stored address, else at
// the default 127.0.0.1:7350. False with a message when the address does not parse.
bool ConfigureServer(Engine& e, const std::string& flag, std::string& error);

// The driver's `net cue NAME` prints a cue line and tells this handler, if one is set, for
// whoever runs several devices to act on (the room bench stops its server on "server-down").
// Process-wide; called on the thread of the script that gave the cue.
void SetCueHandler(std::function<void(Engine&, const std::string&)> handler);

}  // namespace qv::net
