#pragma once
// Wire vocabulary shared by qorvane-server and the game's room client.
// Frames are WebSocket text frames holding one JSON object, or (server to
// client only) a JSON array of objects when several were batched.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/net/value.h"

namespace qv::net::proto {

// Limits. Anything beyond them is refused; see docs/protocol.md.
inline constexpr std::size_t kMaxFrameBytes = 16 * 1024;         // client to server
inline constexpr std::size_t kMaxServerFrameBytes = 4 * 1024 * 1024;  // server to client
inline constexpr int kMaxJsonDepth = 5;
// WebSocket close code for a client cut off because it fell too far behind in reading.
inline constexpr std::uint16_t kCloseSlowConsumer = 4001;
inline constexpr std::size_t kMaxRoomNameBytes = 64;
inline constexpr std::size_t kMaxNickBytes = 64;
inline constexpr std::size_t kMaxIdentifierBytes = 64;
inline constexpr std::size_t kMaxKeyBytes = 32;
inline constexpr std::size_t kMaxStringValueBytes = 512;
inline constexpr std::size_t kMaxArgs = 16;
inline constexpr std::size_t kMaxPropsPerUpdate = 32;
inline constexpr std::size_t kMaxPropsPerTable = 64;
inline constexpr int kMaxPlayersCap = 32;
inline constexpr int kMaxTtlMs = 300000;

// Event codes 200 and up belong to the client library itself (turn manager).
inline constexpr int kFirstLibraryEventCode = 200;

// Error and failure codes carried by "err" and "fail" replies.
enum Code : int {
  kOk = 0,
  kMalformed = 1,      // not JSON, wrong shape, unknown op
  kBadValue = 2,       // a name, key or argument failed its check
  kNotInRoom = 3,
  kNotMaster = 4,
  kBusy = 5,           // a room operation is still pending, or already in a room
  kRateLimited = 6,
  kTooLarge = 7,       // a table or buffer would grow past its limit
  kBadApp = 8,         // application id refused
  kHelloFirst = 9,
  kNoSuchRoom = 20,
  kRoomFull = 21,
  kRoomClosed = 22,
  kNameInUse = 23,
  kNoMatch = 24,       // random join found no open, visible room with a free place
  kRejoinDenied = 25,  // unknown token, expired place, or the member is not inactive
  kServerFull = 26,
  kServerBusy = 27,    // the server is behind on its own work: no new joins for a moment
};
const char* CodeName(int code);

enum class Op {
  Hello, Nick, MyProps, Lobby, Create, JoinOrCreate, Join, JoinRandom, Rejoin, Leave,
  RoomProps, PlayerProps, PlayerNumber, PlayerScore, Flags, Rpc, Event, Scene, Ping,
};
const char* OpName(Op op);

enum class Target { All, Others, Master };
const char* TargetName(Target t);
std::optional<Target> ParseTarget(std::string_view s);

struct RoomOptions {
  int maxPlayers = 0;  // 0: up to kMaxPlayersCap
  int playerTtlMs = 0;
  int emptyRoomTtlMs = 0;
  bool publishUserId = false;
  bool visible = true;
  bool open = true;
};

// One client request, checked field by field.
struct ClientMessage {
  Op op = Op::Ping;
  std::string app, version, nick, userId, room, token, scene, view, name;
  PropertyTable props;
  RoomOptions options;
  bool flag = false;  // lobby: join; leave: stay inactive; score: add instead of set
  std::optional<bool> open, visible;
  std::int32_t actor = 0;
  std::int32_t value = 0;
  int code = 0;
  Target target = Target::All;
  ValueList args;
};

struct ParseResult {
  std::optional<ClientMessage> message;
  int code = kOk;
  std::string error;  // plain English, safe to send back and to log
};

// Never throws; any byte sequence gets a message or an error.
ParseResult ParseClientMessage(std::string_view frame);

// Checks shared by both sides.
bool IsValidRoomName(std::string_view s);
bool IsValidNick(std::string_view s);
bool IsIdentifier(std::string_view s, std::size_t maxBytes = kMaxIdentifierBytes);
bool IsValidSceneName(std::string_view s);
bool IsValidToken(std::string_view s);

// JSON conversion of values. FromJson refuses floats, nulls, out-of-range
// integers, containers and oversized strings.
nlohmann::json ToJson(const Value& v);
nlohmann::json ToJson(const ValueList& list);
nlohmann::json ToJson(const PropertyTable& table);
std::optional<Value> ValueFromJson(const nlohmann::json& j);
std::optional<ValueList> ValuesFromJson(const nlohmann::json& j, std::size_t maxCount = kMaxArgs);
std::optional<PropertyTable> TableFromJson(const nlohmann::json& j, std::size_t maxCount = kMaxPropsPerUpdate);

// Serialise without ever throwing (bad UTF-8 is replaced).
std::string Dump(const nlohmann::json& j);

// Rejects frames nested deeper than kMaxJsonDepth before any parsing.
bool DepthWithin(std::string_view frame, int maxDepth);

}  // namespace qv::net::proto
