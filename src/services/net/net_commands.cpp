// The driver's `net` commands: a scripted device joins rooms without the lobby screen, reports
// what its room client sees, and cuts its connection as a network fault would.
#include <chrono>
#include <climits>
#include <fmt/format.h>
#include <functional>
#include <thread>

#include "engine/driver.h"
#include "services/net/protocol.h"
#include "services/net/room_service.h"
#include "settings/keys.h"

namespace qv::net {

namespace {

using nlohmann::json;
namespace args = driver_args;

// The lobby's game version and default nickname, so scripted devices meet the game's players.
constexpr const char* kGameVersion = "0.0.3";
constexpr const char* kDefaultNick = "qor";

// Builds the object that `net status` prints and that a timed-out `net await` prints before it
// fails. A key with nothing to tell is left out, not set to null, so a script has to test whether
// `uid`, `reconnect`, `rejoinEnd` or `rejoined` is there.
json Status(RoomClient& c) {
  json j = {{"event", "net"},
            {"state", StateName(c.State())},
            {"server", fmt::format("{}:{}", c.Settings().host, c.Settings().port)},
            {"rooms", c.CountOfRooms()}};
  if (!c.UserId().empty()) j["uid"] = c.UserId();
  j["attempts"] = c.ConnectionAttempts();
  if (c.Reconnecting()) j["reconnect"] = {{"failures", c.ReconnectFailures()}, {"next", c.ReconnectDelaySeconds()}};
  if (auto end = c.LastRejoinEnd()) j["rejoinEnd"] = RejoinEndName(*end);
  // The room part is all or nothing: without a valid room the object ends here, so the presence of
  // `room` tells a reader that the keys after it are there too.
  Room room = c.CurrentRoom();
  if (!room.IsValid()) return j;
  if (c.Rejoined()) j["rejoined"] = true;
  j["room"] = room.Name();
  j["actor"] = c.LocalPlayer().ActorNumber();
  j["master"] = room.MasterClientId();
  j["scene"] = c.CurrentScene();
  j["roomProps"] = proto::ToJson(room.CustomProperties());
  json players = json::array();
  for (const Player& p : room.Players()) {
    json pj = {{"a", p.ActorNumber()}, {"nick", p.NickName()}, {"props", proto::ToJson(p.CustomProperties())}};
    // Both flags are written only when true; an absent `inactive` means the player is active.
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
  // A reconnect that has failed at least once and is waiting for its next attempt.
  if (what == "reconnecting") return [&c] { return c.Reconnecting() && c.ReconnectFailures() > 0; };
  if (what == "rejoined") return [&c] { return c.InRoom() && c.Rejoined(); };
  // The reconnect gave up: the place in the room is lost for good.
  if (what == "lost") return [&c] { return !c.Reconnecting() && c.LastRejoinEnd().has_value(); };
  // At least N here, while `active` below wants exactly N.
  if (what == "players") return [&c, n] { return c.InRoom() && c.CurrentRoom().PlayerCount() >= n; };
  if (what == "active") {
    return [&c, n] {
      if (!c.InRoom()) return false;
      int active = 0;
      for (const Player& p : c.CurrentRoom().Players()) active += p.IsInactive() ? 0 : 1;
      // An exact match lets a script wait for a player to fall away as well as to come: with two
      // players of whom one is inactive, `active 1` holds and `active 2` does not.
      return active == n;
    };
  }
  if (what == "props") {
    return [&c, n, key] {
      if (!c.InRoom()) return false;
      int have = 0;
      // Only the presence of the key counts, not its value, and inactive players are counted as
      // well.
      for (const Player& p : c.CurrentRoom().Players()) have += p.CustomProperties().count(key) ? 1 : 0;
      return have >= n;
    };
  }
  return {};
}

// Runs frames until DONE holds or SECONDS of game time pass. Against a real server, when the
// driver does not pace its frames itself (--speed), they keep pace with the wall clock here,
// so the server's replies have time to come.
bool Await(Driver& d, Engine& e, RoomClient& c, const std::function<bool()>& done, double seconds) {
  // With no real server, or with a driver that sets its own pace, the driver's plain wait is
  // enough, and sleeping here would only slow the script.
  if (!c.RealTimeServer() || d.Speed() > 0) return d.Await(done, seconds);
  const double start = e.UnscaledTime();
  // Both clocks are read before the first frame, so the difference taken below compares two spans
  // with the same start.
  const auto wallStart = std::chrono::steady_clock::now();
  while (!done()) {
    // The condition is tested before the time limit, so one that already holds succeeds without
    // running a frame, and one that comes true in the last frame still counts.
    if (e.UnscaledTime() - start >= seconds || d.QuitSeen()) return false;
    d.RunFrames(1);
    // How far game time has run ahead of real time. After 2.0 s of game time in 1.5 s of real time
    // the thread sleeps 0.5 s; when the game is behind, the value is negative and the frames run
    // on without a pause until they catch up.
    auto ahead = std::chrono::duration<double>(e.UnscaledTime() - start) - (std::chrono::steady_clock::now() - wallStart);
    if (ahead.count() > 0) std::this_thread::sleep_for(ahead);
  }
  return true;
}

// Turns the words of `net props` into a typed value. OUT is written only on success, and an
// unknown KIND gives false just like a bad value. A `str` is taken as it stands, so it may be
// empty or hold spaces.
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
      // stoll stops at the first character it cannot use, so `12x` reads 2 of 3 characters and is
      // refused here. The range test is needed because 2147483648 fits a long long but not the
      // 32-bit integer a Value holds.
      if (used != text.size() || v < INT32_MIN || v > INT32_MAX) return false;
      out = static_cast<std::int32_t>(v);
      return true;
    } catch (...) {
      // stoll throws both for text without a number and for one too large for long long; either
      // way the value is simply not valid.
      return false;
    }
  }
  return false;
}

// The command's room client, or false with a message.
template <class F>
DriverCommand::Fn WithClient(F f) {
  return [f](Driver& d, Engine& e, const std::string& rest, std::string& error) {
    // Looked up at each run, because the commands are registered without an engine at hand.
    auto* c = e.Service<RoomClient>();
    if (!c) {
      error = "this program has no room client";
      return false;
    }
    return f(d, e, *c, rest, error);
  };
}

// Always returns false, so a handler can end with `call || Refused(...)`: the message is built
// only when the call has failed, and it names the state the client is in after that.
bool Refused(RoomClient& c, const char* what, std::string& error) {
  error = fmt::format("net {}: the room client refused it while {}", what, StateName(c.State()));
  return false;
}

// Returns true and leaves ERROR alone when the rest of the line is empty.
bool NoArguments(const char* what, const std::string& rest, std::string& error) {
  if (rest.empty()) return true;
  error = fmt::format("net {} takes no arguments", what);
  return false;
}

bool Connect(Driver&, Engine& e, RoomClient& c, const std::string& rest, std::string& error) {
  if (!NoArguments("connect", rest, error)) return false;
  // As the lobby screen does: nickname and avatar from the profile, set before connecting.
  auto& store = e.Store();
  std::string nick = store.GetString(keys::QorNickName, keys::QorNickNameDefault);
  // The store's default covers a missing key only; a nickname stored as empty text is replaced
  // here.
  c.SetNickName(nick.empty() ? kDefaultNick : nick);
  // The table is read, changed in one key and written back whole, so properties set earlier with
  // `net props` are kept.
  PropertyTable props = c.LocalPlayerProperties();
  props["PlayerImgPro"] = store.GetInt(keys::QorImageId, keys::QorImageIdDefault);
  c.SetLocalPlayerProperties(props);
  c.SetGameVersion(kGameVersion);
  c.SetAutomaticallySyncScene(true);
  return c.ConnectUsingSettings() || Refused(c, "connect", error);
}

// The whole rest of the line is the room name, so it may contain spaces and needs no quotes.
bool Join(Driver&, Engine&, RoomClient& c, const std::string& rest, std::string& error) {
  if (rest.empty()) {
    error = "net join needs a room name";
    return false;
  }
  return c.JoinOrCreateRoom(rest, LobbyRoomOptions()) || Refused(c, "join", error);
}

bool Leave(Driver&, Engine&, RoomClient& c, const std::string& rest, std::string& error) {
  if (!rest.empty() && rest != "inactive") {
    error = "net leave takes nothing or `inactive`";
    return false;
  }
  return c.LeaveRoom(rest == "inactive") || Refused(c, "leave", error);
}

// Takes KEY and the kind off the front of a copy of the line; what is left is the value. `motto
// str hello there` sets `motto` to `hello there`, and `level int 12` sets `level` to the number
// 12.
bool Props(Driver&, Engine&, RoomClient& c, const std::string& line, std::string& error) {
  std::string rest = line;
  std::string key = args::Word(rest);
  std::string kind = args::Word(rest);
  Value v;
  // The key is held to the same rule TableFromJson applies to incoming tables, so a key the
  // protocol would refuse fails here with a usage message.
  if (!proto::IsIdentifier(key, proto::kMaxKeyBytes) || !ParseValue(kind, rest, v)) {
    error = "net props wants KEY int|str|bool VALUE";
    return false;
  }
  PropertyTable props = c.LocalPlayerProperties();
  props[key] = v;
  c.SetLocalPlayerProperties(props);
  return true;
}

bool PrintStatus(Driver& d, Engine&, RoomClient& c, const std::string& rest, std::string& error) {
  if (!NoArguments("status", rest, error)) return false;
  d.Print(Status(c));
  return true;
}

bool Drop(Driver& d, Engine&, RoomClient& c, const std::string& rest, std::string& error) {
  if (!rest.empty() && rest != "master") {
    error = "net drop takes nothing or `master`";
    return false;
  }
  // `master`: only the device that is the room's master client now, whichever that is.
  if (rest == "master" && !c.IsMasterClient()) return true;
  // Comes after the master test, so with `master` a device in another role succeeds without doing
  // anything, and the same script line can run on every device.
  if (!c.IsConnected()) return Refused(c, "drop", error);
  // Printed before the cut, while the client still has its connection, so the actor number and
  // role are those it held when it dropped.
  d.Print({{"event", "drop"}, {"actor", c.LocalPlayer().ActorNumber()}, {"master", c.IsMasterClient()}});
  c.DropConnection();
  return true;
}

// Success means only that the client took the request; `net await rejoined` or `net await lost`
// tells how it ended.
bool Rejoin(Driver&, Engine&, RoomClient& c, const std::string& rest, std::string& error) {
  if (!NoArguments("rejoin", rest, error)) return false;
  return c.ReconnectAndRejoin() || Refused(c, "rejoin", error);
}

// There is no refusal here: the command succeeds whatever state the client was in.
bool Disconnect(Driver&, Engine&, RoomClient& c, const std::string& rest, std::string& error) {
  if (!NoArguments("disconnect", rest, error)) return false;
  c.Disconnect();
  return true;
}

bool Idle(Driver& d, Engine& e, RoomClient& c, const std::string& rest, std::string& error) {
  double seconds = 0;
  if (!args::Seconds(rest, seconds)) {
    error = "net idle needs a number of seconds";
    return false;
  }
  // The condition never holds, so the wait ends by time or by a quit. Its false result is expected
  // and therefore dropped.
  Await(d, e, c, [] { return false; }, seconds);
  return true;
}

// The one slot that SetCueHandler writes and Cue reads. As a function-local static it is built on
// first use, so it can be set during the start-up of another source file.
std::function<void(Engine&, const std::string&)>& CueHandler() {
  static std::function<void(Engine&, const std::string&)> handler;
  return handler;
}

bool Cue(Driver& d, Engine& e, RoomClient&, const std::string& rest, std::string& error) {
  // The second test also lets through spaces, dots and dashes: `server-down` is no identifier but
  // passes as a scene name.
  if (!proto::IsIdentifier(rest) && !proto::IsValidSceneName(rest)) {
    error = "net cue needs a name";
    return false;
  }
  d.Print({{"event", "cue"}, {"name", rest}});
  // Flushed before the handler runs, so a reader outside the process gets the cue without waiting
  // for the handler or for later output.
  d.Flush();
  if (auto& h = CueHandler()) h(e, rest);
  return true;
}

// `net if master|other LINE`: runs LINE only on the device that is (or is not) the room's master
// client now, for scripts whose devices cannot know in advance which one that is.
bool If(Driver& d, Engine&, RoomClient& c, const std::string& line, std::string& error) {
  std::string rest = line;
  const std::string who = args::Word(rest);
  if ((who != "master" && who != "other") || rest.empty()) {
    error = "net if wants master|other and a line to run";
    return false;
  }
  // A device in the other role reports success without running the line. With `other` on the
  // master client the test is false != true, so it is skipped; on any other device it is false !=
  // false, so the line runs.
  if ((who == "master") != c.IsMasterClient()) return true;
  if (d.RunLine(rest, d.Line())) return true;
  error = "net if: the line failed";
  return false;
}

// Reads WHAT, then a count for the three kinds that need one, then a key for `props`, and takes
// what remains as the time limit: `players 2 30` waits up to 30 seconds for two players.
bool AwaitCommand(Driver& d, Engine& e, RoomClient& c, const std::string& line, std::string& error) {
  std::string rest = line;
  const std::string what = args::Word(rest);
  int n = 0;
  std::string key;
  if (what == "players" || what == "active" || what == "props") {
    std::string count = args::Word(rest);
    // Digits only and at most two of them keep N between 0 and 99, so the stoi below cannot throw
    // and a sign is refused.
    if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos || count.size() > 2) {
      error = "net await " + what + " needs a number of players";
      return false;
    }
    n = std::stoi(count);
    if (what == "props") {
      key = args::Word(rest);
      if (!proto::IsIdentifier(key, proto::kMaxKeyBytes)) {
        error = "net await props N KEY needs a property key";
        return false;
      }
    }
  }
  // Built before the seconds are read, so a misspelt WHAT gets the list of valid words and not a
  // complaint about the time.
  auto done = Condition(c, what, n, key);
  if (!done) {
    error = "net await wants connected, lobby, joined, players N, active N, props N KEY, disconnected, "
            "reconnecting, rejoined or lost";
    return false;
  }
  double seconds = Driver::kDefaultAwaitSeconds;
  if (!rest.empty() && !args::Seconds(rest, seconds)) {
    error = "net await takes a number of seconds after what it waits for";
    return false;
  }
  // A quit during the wait counts as success, so a program that is closing does not report a
  // failed condition.
  if (Await(d, e, c, done, seconds) || d.QuitSeen()) return true;
  // The status goes out before the failure, so the output shows what the client saw when the time
  // ran out.
  d.Print(Status(c));
  return d.Failed(fmt::format("net await {}{}{}: not reached within {} s", what, n ? " " + std::to_string(n) : "",
                              key.empty() ? "" : " " + key, seconds),
                  error);
}

}  // namespace

// Replaces the one handler. An empty function switches it off, and `net cue` then only prints.
void SetCueHandler(std::function<void(Engine&, const std::string&)> handler) { CueHandler() = std::move(handler); }

// Each handler in this list goes through WithClient, so none of them has to check for a missing
// room client.
QV_REGISTER_DRIVER_COMMAND("net connect", "",
                           "go online as the lobby would: nickname QorNickName (else \"qor\"), player property "
                           "PlayerImgPro = QorImageId, set before connecting",
                           WithClient(Connect));
QV_REGISTER_DRIVER_COMMAND("net join", "NAME", "join room NAME, or create it with the lobby's options",
                           WithClient(Join));
QV_REGISTER_DRIVER_COMMAND("net leave", "[inactive]", "leave the room (inactive: keep the place)", WithClient(Leave));
QV_REGISTER_DRIVER_COMMAND("net props", "KEY int|str|bool VALUE", "add to this device's player properties",
                           WithClient(Props));
QV_REGISTER_DRIVER_COMMAND("net status", "", "print the connection state, room and players", WithClient(PrintStatus));
QV_REGISTER_DRIVER_COMMAND("net drop", "[master]",
                           "cut the connection as a network fault would (master: only if this device is the "
                           "room's master client now)",
                           WithClient(Drop));
QV_REGISTER_DRIVER_COMMAND("net rejoin", "",
                           "connect again and take back the kept place, retrying with back-off until the room's "
                           "keep time is over",
                           WithClient(Rejoin));
QV_REGISTER_DRIVER_COMMAND("net disconnect", "", "close the connection", WithClient(Disconnect));
QV_REGISTER_DRIVER_COMMAND("net cue", "NAME",
                           "print a cue for whoever runs the devices (the room bench stops its server on "
                           "server-down)",
                           WithClient(Cue));
QV_REGISTER_DRIVER_COMMAND("net if", "master|other LINE",
                           "run LINE only on the room's master client now (master) or on every other device (other)",
                           WithClient(If));
QV_REGISTER_DRIVER_COMMAND("net idle", "SECONDS", "run frames, in step with the wall clock against a real server",
                           WithClient(Idle));
// The words for WHAT stand in three places: Condition, the usage error in AwaitCommand and this
// help text. A new one has to be added to all three.
QV_REGISTER_DRIVER_COMMAND("net await", "WHAT [SECONDS]",
                           "until connected, lobby, joined, players N, active N, props N KEY, disconnected, "
                           "reconnecting (a retry is waiting), rejoined (back in a kept place) or lost (the "
                           "rejoin gave up)",
                           WithClient(AwaitCommand));

}  // namespace qv::net
