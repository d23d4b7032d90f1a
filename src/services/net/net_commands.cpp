// The driver's `net` commands: a scripted device joins rooms without the lobby screen, reports
// what its room client sees, and cuts its connection as a network fault would.
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <sstream>
#include <thread>

#include "engine/driver.h"
#include "services/net/protocol.h"
#include "services/net/room_service.h"
#include "settings/keys.h"

namespace qv::net {

namespace {

using nlohmann::json;

// The lobby's game version and default nickname, so scripted devices meet the game's players.
constexpr const char* kGameVersion = "0.0.3";
constexpr const char* kDefaultNick = "qor";
constexpr double kDefaultAwaitSeconds = 10;

std::string NextWord(std::string& rest) {
  std::istringstream in(rest);
  std::string w;
  in >> w;
  std::string tail;
  std::getline(in, tail);
  auto start = tail.find_first_not_of(" \t");
  rest = start == std::string::npos ? "" : tail.substr(start);
  return w;
}

json Status(RoomClient& c) {
  json j = {{"event", "net"},
            {"state", StateName(c.State())},
            {"server", fmt::format("{}:{}", c.Settings().host, c.Settings().port)},
            {"rooms", c.CountOfRooms()}};
  if (!c.UserId().empty()) j["uid"] = c.UserId();
  Room room = c.CurrentRoom();
  if (!room.IsValid()) return j;
  j["room"] = room.Name();
  j["actor"] = c.LocalPlayer().ActorNumber();
  j["master"] = room.MasterClientId();
  j["scene"] = c.CurrentScene();
  j["roomProps"] = proto::ToJson(room.CustomProperties());
  json players = json::array();
  for (const Player& p : room.Players()) {
    json pj = {{"a", p.ActorNumber()}, {"nick", p.NickName()}, {"props", proto::ToJson(p.CustomProperties())}};
    if (p.IsInactive()) pj["inactive"] = true;
    if (p.IsLocal()) pj["local"] = true;
    players.push_back(std::move(pj));
  }
  j["players"] = std::move(players);
  return j;
}

// What `net await` can wait for; N is a player count, KEY a player property.
std::function<bool()> Condition(RoomClient& c, const std::string& what, int n, const std::string& key) {
  if (what == "connected") return [&c] { return c.IsConnectedAndReady(); };
  if (what == "lobby") return [&c] { return c.InLobby(); };
  if (what == "joined") return [&c] { return c.InRoom(); };
  if (what == "disconnected") return [&c] { return c.State() == ClientState::Disconnected; };
  if (what == "players") return [&c, n] { return c.InRoom() && c.CurrentRoom().PlayerCount() >= n; };
  if (what == "active") {
    return [&c, n] {
      if (!c.InRoom()) return false;
      int active = 0;
      for (const Player& p : c.CurrentRoom().Players()) active += p.IsInactive() ? 0 : 1;
      return active == n;
    };
  }
  if (what == "props") {
    return [&c, n, key] {
      if (!c.InRoom()) return false;
      int have = 0;
      for (const Player& p : c.CurrentRoom().Players()) have += p.CustomProperties().count(key) ? 1 : 0;
      return have >= n;
    };
  }
  return {};
}

// Runs frames until DONE holds or SECONDS of game time pass. Against a real server the frames
// keep pace with the wall clock, so the server's replies have time to come.
bool Await(Driver& d, Engine& e, RoomClient& c, const std::function<bool()>& done, double seconds) {
  const double start = e.UnscaledTime();
  const auto wallStart = std::chrono::steady_clock::now();
  while (!done()) {
    if (e.UnscaledTime() - start >= seconds || d.QuitSeen()) return false;
    if (!d.RunLine("frames 1", 0)) return false;
    if (c.RealTimeServer() && d.Speed() == 0) {  // under --speed the driver paces the frames
      auto ahead = std::chrono::duration<double>(e.UnscaledTime() - start) - (std::chrono::steady_clock::now() - wallStart);
      if (ahead.count() > 0) std::this_thread::sleep_for(ahead);
    }
  }
  return true;
}

bool ParseSeconds(const std::string& text, double& out) {
  try {
    std::size_t used = 0;
    out = std::stod(text, &used);
    return used == text.size() && std::isfinite(out) && out >= 0;
  } catch (...) {
    return false;
  }
}

bool ParseValue(const std::string& kind, const std::string& text, Value& out) {
  if (kind == "str") {
    out = text;
    return true;
  }
  if (kind == "bool" && (text == "true" || text == "false")) {
    out = text == "true";
    return true;
  }
  if (kind == "int") {
    try {
      std::size_t used = 0;
      long long v = std::stoll(text, &used);
      if (used != text.size() || v < INT32_MIN || v > INT32_MAX) return false;
      out = static_cast<std::int32_t>(v);
      return true;
    } catch (...) {
      return false;
    }
  }
  return false;
}

bool NetCommand(Driver& d, Engine& e, const std::string& args, std::string& error) {
  auto* client = e.Service<RoomClient>();
  if (!client) {
    error = "this program has no room client";
    return false;
  }
  RoomClient& c = *client;
  std::string rest = args;
  const std::string sub = NextWord(rest);
  auto refused = [&](const char* what) {
    error = fmt::format("net {}: the room client refused it while {}", what, StateName(c.State()));
    return false;
  };

  if (sub == "connect") {
    // As the lobby screen does: nickname and avatar from the profile, set before connecting.
    auto& store = e.Store();
    std::string nick = store.GetString(keys::QorNickName, keys::QorNickNameDefault);
    c.SetNickName(nick.empty() ? kDefaultNick : nick);
    PropertyTable props = c.LocalPlayerProperties();
    props["PlayerImgPro"] = store.GetInt(keys::QorImageId, keys::QorImageIdDefault);
    c.SetLocalPlayerProperties(props);
    c.SetGameVersion(kGameVersion);
    c.SetAutomaticallySyncScene(true);
    return c.ConnectUsingSettings() || refused("connect");
  }
  if (sub == "join") {
    if (rest.empty()) {
      error = "net join needs a room name";
      return false;
    }
    return c.JoinOrCreateRoom(rest, LobbyRoomOptions()) || refused("join");
  }
  if (sub == "leave") {
    if (!rest.empty() && rest != "inactive") {
      error = "net leave takes nothing or `inactive`";
      return false;
    }
    return c.LeaveRoom(rest == "inactive") || refused("leave");
  }
  if (sub == "props") {
    std::string key = NextWord(rest);
    std::string kind = NextWord(rest);
    Value v;
    if (!proto::IsIdentifier(key, proto::kMaxKeyBytes) || !ParseValue(kind, rest, v)) {
      error = "net props wants KEY int|str|bool VALUE";
      return false;
    }
    PropertyTable props = c.LocalPlayerProperties();
    props[key] = v;
    c.SetLocalPlayerProperties(props);
    return true;
  }
  if (sub == "status") {
    if (!rest.empty()) {
      error = "net status takes no arguments";
      return false;
    }
    d.Print(Status(c));
    return true;
  }
  if (sub == "drop") {
    if (!c.IsConnected()) return refused("drop");
    c.DropConnection();
    return true;
  }
  if (sub == "idle") {
    double seconds = 0;
    if (!ParseSeconds(rest, seconds)) {
      error = "net idle needs a number of seconds";
      return false;
    }
    Await(d, e, c, [] { return false; }, seconds);
    return true;
  }
  if (sub == "rejoin") return c.ReconnectAndRejoin() || refused("rejoin");
  if (sub == "disconnect") {
    c.Disconnect();
    return true;
  }
  if (sub == "await") {
    std::string what = NextWord(rest);
    int n = 0;
    std::string key;
    if (what == "players" || what == "active" || what == "props") {
      std::string count = NextWord(rest);
      if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos || count.size() > 2) {
        error = "net await " + what + " needs a number of players";
        return false;
      }
      n = std::stoi(count);
      if (what == "props") {
        key = NextWord(rest);
        if (!proto::IsIdentifier(key, proto::kMaxKeyBytes)) {
          error = "net await props N KEY needs a property key";
          return false;
        }
      }
    }
    auto done = Condition(c, what, n, key);
    if (!done) {
      error = "net await wants connected, lobby, joined, players N, active N, props N KEY or disconnected";
      return false;
    }
    double seconds = kDefaultAwaitSeconds;
    if (!rest.empty() && !ParseSeconds(rest, seconds)) {
      error = "net await takes a number of seconds after what it waits for";
      return false;
    }
    if (Await(d, e, c, done, seconds)) return true;
    if (d.QuitSeen()) return true;
    d.Print(Status(c));
    error = fmt::format("net await {}{}{}: not reached within {} s", what, n ? " " + std::to_string(n) : "",
                        key.empty() ? "" : " " + key, seconds);
    return false;
  }
  error = "net wants connect, join NAME, leave [inactive], props KEY KIND VALUE, status, drop, rejoin, disconnect, "
          "idle SECONDS or await WHAT [SECONDS]";
  return false;
}

}  // namespace

QV_REGISTER_DRIVER_COMMAND("net", "WHAT ...",
                           "the room client: connect, join NAME, leave [inactive], props KEY KIND VALUE, status, drop, "
                           "rejoin, disconnect, idle SECONDS, await WHAT [SECONDS]",
                           NetCommand);

}  // namespace qv::net
