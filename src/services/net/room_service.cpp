/*
 * Sets up the engine's RoomClient and chooses the server it talks to. At registration the client
 * gets the engine's clock, random source and scene loader, hears of scene events and is polled by
 * the frame poller. ConfigureServer then takes the flag, the stored address or the default, in
 * that order, and has ParseServerAddress split it into host and port.
 */
#include "services/net/room_service.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/log.h"

namespace qv::net {

namespace {

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
}

}  // namespace

RoomOptions LobbyRoomOptions() {
  RoomOptions o;
  o.maxPlayers = 4;
  o.playerTtlMs = 30000;
  o.emptyRoomTtlMs = 30000;
  o.publishUserId = true;
  return o;
}

// HOST and PORT are written only after every check has passed, so a refused address leaves them
// alone. "[::1]:9000" gives ::1 and 9000; "::1" has more than one colon, so it is kept whole as
// the host with the default port.
bool ParseServerAddress(std::string_view text, std::string& host, std::uint16_t& port) {
  std::string_view h = text, p;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return false;
    h = text.substr(1, close - 1);
    auto after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      p = after.substr(1);
      if (p.empty()) return false;
    }
  } else if (auto colon = text.rfind(':'); colon != std::string_view::npos && text.find(':') == colon) {
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
    // "host:" has to be refused here, because further down an empty port means the default one.
    if (p.empty()) return false;
  }
  if (h.empty() || h.size() > 253 || !std::all_of(h.begin(), h.end(), IsHostChar)) return false;
  std::uint32_t number = kDefaultServerPort;
  if (!p.empty()) {
    // Five digits at most keep stoul from overflowing, and the digit check keeps it from throwing.
    // "70000" passes here and fails the range check below.
    if (p.size() > 5 || p.find_first_not_of("0123456789") != std::string_view::npos) return false;
    number = static_cast<std::uint32_t>(std::stoul(std::string(p)));
    if (number == 0 || number > 65535) return false;
  }
  host = std::string(h);
  port = static_cast<std::uint16_t>(number);
  return true;
}

bool ConfigureServer(Engine& e, const std::string& flag, std::string& error) {
  auto* client = e.Service<RoomClient>();
  if (!client) {
    error = "this program has no room client";
    return false;
  }
  std::string address = flag;
  const char* from = "--server";
  if (address.empty()) {
    address = e.Store().GetString(kServerAddressKey, "");
    from = kServerAddressKey;
  }
  // Works on a copy, so the other settings carry over and an address that does not parse changes
  // nothing in the client.
  ClientSettings s = client->Settings();
  if (address.empty()) {
    s.host = kDefaultServerHost;
    s.port = kDefaultServerPort;
  } else if (!ParseServerAddress(address, s.host, s.port)) {
    error = fmt::format("{} wants HOST:PORT, e.g. 127.0.0.1:7350 (got \"{}\")", from, address);
    return false;
  }
  client->SetSettings(std::move(s));
  return true;
}

QV_REGISTER_ENGINE_MODULE("net", [](Engine& e) {
  auto& client = e.AddService<RoomClient>();
  // Server time is reckoned on the engine's clock, so tests can run it faster than the wall.
  client.SetClock([&e] { return static_cast<std::int64_t>(std::llround(e.UnscaledTime() * 1000.0)); });
  client.SetRandom([&e] { return e.Rand().Noise(); });
  client.SetSceneLoader([&e](const std::string& scene) {
    if (!e.LoadScene(scene)) log::Error("The room moved to scene {}, which this device cannot open", scene);
  });
  e.AddListener([&client](const nlohmann::json& ev) {
    // The type of "name" is checked first because get throws on a mismatch.
    if (ev.value("event", "") == "scene" && ev.contains("name") && ev["name"].is_string())
      client.SetCurrentScene(ev["name"].get<std::string>());
  });
  e.AddFramePoller([&client] { client.Poll(); });
  std::string error;
  // With an empty flag this takes the stored address, or the default when none is stored. A bad
  // stored address is logged and does not stop the engine.
  if (!ConfigureServer(e, "", error)) log::Error("{}; using {}:{}", error, kDefaultServerHost, kDefaultServerPort);
});

}  // namespace qv::net
