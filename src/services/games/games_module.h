#pragma once
// The games service as an engine service: one client per engine, polled each frame, reaching
// the same qorvane-server as the room client, with this device's credential in the data
// folder. It also fills the games-service account slot the menus ask for (accounts.h), whose
// built-in screens are our scenes "GamesLeaderboard" and "GamesAchievements".
#include "engine/engine.h"
#include "services/games/games_client.h"

namespace qv::games {

inline constexpr const char* kCredentialFile = "games_credential";
inline constexpr const char* kLeaderboardScene = "GamesLeaderboard";
inline constexpr const char* kAchievementScene = "GamesAchievements";

// The engine's games client (null in a program built without it).
GamesClient* GamesOf(Engine& e);

// Points the client at the room client's server, unless a test gave it a transport.
void FollowRoomServer(Engine& e);

}  // namespace qv::games
