/*
 * Turns raw client frames into checked messages, converts property values to and from JSON, and
 * holds the rules for names and tokens. A frame enters through ParseClientMessage, which tests its
 * size and nesting, parses the JSON, looks up the op and lets ReadBody read the fields that op
 * uses. The field readers return an empty optional on success and a Fail otherwise, so the first
 * failure travels straight up and ends as code and text in the ParseResult. Nothing is remembered
 * between calls, so frames can be parsed in any order.
 */
#include "services/net/protocol.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace qv::net {

// Relies on a Value holding an int, a bool or a string, so the last line needs no test. Quotes
// inside a string are not escaped, unlike in the JSON that Dump writes.
std::string ToText(const Value& v) {
  if (auto* i = AsInt(v)) return std::to_string(*i);
  if (auto* b = AsBool(v)) return *b ? "true" : "false";
  return "\"" + *AsString(v) + "\"";
}

// A list of 1, true and the string a gives [1, true, "a"]; an empty list gives [].
std::string ToText(const ValueList& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += ToText(list[i]);
  }
  return out + "]";
}

}  // namespace qv::net

namespace qv::net::proto {
namespace {

using nlohmann::json;

// What a reader reports when it refuses a field: the result code and the text that
// ParseClientMessage copies into its result.
struct Fail {
  int code;
  std::string text;
};

// Written out as ranges and not with isalnum, so the locale has no say and bytes of non-ASCII
// letters are refused.
bool IsWordChar(char c, std::string_view extra) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         extra.find(c) != std::string_view::npos;
}

// The limit counts bytes, not characters. Empty text is refused, so callers with an optional field
// test for empty first, as ReadBody does with the user id and the scene.
bool IsWord(std::string_view s, std::size_t maxBytes, std::string_view extra) {
  if (s.empty() || s.size() > maxBytes) return false;
  for (char c : s)
    if (!IsWordChar(c, extra)) return false;
  return true;
}

// Typed names may hold any script, but no control characters. The JSON parser
// has already refused ill-formed UTF-8.
bool IsPrintableText(std::string_view s) {
  // The unsigned type matters: where char is signed, the bytes of an accented letter, such as
  // 0xC3, would be negative, fall below 0x20 and be refused as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// Field readers: absent is fine when optional, a wrong type is an error.
const json* Field(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// When an optional field is absent OUT keeps what the caller put there, which is how defaults
// work: the Rpc case sets `to` to "all" before it calls this.
std::optional<Fail> ReadString(const json& obj, const char* key, std::string& out, bool required) {
  const json* f = Field(obj, key);
  if (!f) return required ? std::optional<Fail>(Fail{kMalformed, fmt::format("missing field \"{}\"", key)}) : std::nullopt;
  if (!f->is_string()) return Fail{kMalformed, fmt::format("field \"{}\" must be a string", key)};
  out = f->get_ref<const std::string&>();
  return std::nullopt;
}

// Absent is always fine here, and the flag keeps its earlier value.
std::optional<Fail> ReadBool(const json& obj, const char* key, bool& out) {
  const json* f = Field(obj, key);
  if (!f) return std::nullopt;
  if (!f->is_boolean()) return Fail{kMalformed, fmt::format("field \"{}\" must be a boolean", key)};
  out = f->get<bool>();
  return std::nullopt;
}

// LO and HI are both allowed values. A wrong type gives kMalformed and a number outside the range
// kBadValue; OUT changes only on success.
std::optional<Fail> ReadInt(const json& obj, const char* key, std::int64_t lo, std::int64_t hi, std::int64_t& out,
                            bool required) {
  const json* f = Field(obj, key);
  if (!f) return required ? std::optional<Fail>(Fail{kMalformed, fmt::format("missing field \"{}\"", key)}) : std::nullopt;
  // True for signed and unsigned integers but not for 1.0, which JSON reads as a floating-point
  // number.
  if (!f->is_number_integer()) return Fail{kMalformed, fmt::format("field \"{}\" must be an integer", key)};
  std::int64_t v = 0;
  if (f->is_number_unsigned()) {
    auto u = f->get<std::uint64_t>();
    // Tested before the cast: 18446744073709551615 would otherwise turn into -1 and pass a range
    // that allows negative numbers, such as that of `value`.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Fail{kBadValue, fmt::format("field \"{}\" is out of range", key)};
    v = static_cast<std::int64_t>(u);
  } else {
    v = f->get<std::int64_t>();
  }
  if (v < lo || v > hi) return Fail{kBadValue, fmt::format("field \"{}\" is out of range", key)};
  out = v;
  return std::nullopt;
}

// The table is taken whole or not at all: one bad key or value refuses the field. A field that is
// no object gives kBadValue too, not kMalformed as in the other readers.
std::optional<Fail> ReadProps(const json& obj, const char* key, PropertyTable& out, bool required) {
  const json* f = Field(obj, key);
  if (!f) return required ? std::optional<Fail>(Fail{kMalformed, fmt::format("missing field \"{}\"", key)}) : std::nullopt;
  auto table = TableFromJson(*f);
  if (!table) return Fail{kBadValue, fmt::format("field \"{}\" must be a table of at most {} int, bool or string values", key, kMaxPropsPerUpdate)};
  out = std::move(*table);
  return std::nullopt;
}

// Writes the name into the message before checking it. That does no harm, because
// ParseClientMessage drops the message when a reader fails.
std::optional<Fail> ReadRoomName(const json& obj, ClientMessage& m) {
  if (auto f = ReadString(obj, "room", m.room, true)) return f;
  if (!IsValidRoomName(m.room)) return Fail{kBadValue, "room name must be 1-64 bytes of printable text"};
  return std::nullopt;
}

std::optional<Fail> ReadOptions(const json& obj, ClientMessage& m) {
  const json* o = Field(obj, "opts");
  // Without `opts` the message keeps the default room options it was built with.
  if (!o) return std::nullopt;
  if (!o->is_object()) return Fail{kMalformed, "field \"opts\" must be an object"};
  std::int64_t v = 0;
  if (auto f = ReadInt(*o, "max", 0, kMaxPlayersCap, v, false)) return f;
  m.options.maxPlayers = static_cast<int>(Field(*o, "max") ? v : 0);
  // Cleared before each read, because ReadInt leaves it alone when the field is absent. Otherwise
  // {"max":8} would also set the player's keep time to 8 ms.
  v = 0;
  if (auto f = ReadInt(*o, "pttl", 0, kMaxTtlMs, v, false)) return f;
  m.options.playerTtlMs = static_cast<int>(v);
  v = 0;
  if (auto f = ReadInt(*o, "ettl", 0, kMaxTtlMs, v, false)) return f;
  m.options.emptyRoomTtlMs = static_cast<int>(v);
  // An absent boolean keeps its default in the options, whereas an absent number above becomes 0.
  if (auto f = ReadBool(*o, "pub", m.options.publishUserId)) return f;
  if (auto f = ReadBool(*o, "visible", m.options.visible)) return f;
  if (auto f = ReadBool(*o, "open", m.options.open)) return f;
  return std::nullopt;
}

// Actor numbers start at 1, so 0 and negative numbers are refused here.
std::optional<Fail> ReadActor(const json& obj, ClientMessage& m) {
  std::int64_t v = 0;
  if (auto f = ReadInt(obj, "actor", 1, std::numeric_limits<std::int32_t>::max(), v, true)) return f;
  m.actor = static_cast<std::int32_t>(v);
  return std::nullopt;
}

// Reads only the fields that OP uses; others in the object are ignored. `flag` is shared and means
// something else for each op: replace, join, inactive or add. The switch has no default, so a
// compiler can warn when a new op has no case.
std::optional<Fail> ReadBody(Op op, const json& obj, ClientMessage& m) {
  std::int64_t v = 0;
  switch (op) {
    case Op::Hello:
      if (auto f = ReadString(obj, "app", m.app, true)) return f;
      if (!IsWord(m.app, kMaxIdentifierBytes, ".-")) return Fail{kBadValue, "application id must be 1-64 letters, digits, '_', '.' or '-'"};
      if (auto f = ReadString(obj, "ver", m.version, true)) return f;
      if (!IsWord(m.version, 32, ".-")) return Fail{kBadValue, "game version must be 1-32 letters, digits, '_', '.' or '-'"};
      if (auto f = ReadString(obj, "nick", m.nick, false)) return f;
      // An absent nickname stays empty and passes, since IsValidNick accepts empty text.
      if (!IsValidNick(m.nick)) return Fail{kBadValue, "nickname must be at most 64 bytes of printable text"};
      if (auto f = ReadString(obj, "uid", m.userId, false)) return f;
      // An empty user id counts as none given and skips the check, which would refuse it.
      if (!m.userId.empty() && !IsWord(m.userId, kMaxIdentifierBytes, ".-@")) return Fail{kBadValue, "user id has characters that are not allowed"};
      return ReadProps(obj, "props", m.props, false);
    case Op::Nick:
      if (auto f = ReadString(obj, "nick", m.nick, true)) return f;
      if (!IsValidNick(m.nick)) return Fail{kBadValue, "nickname must be at most 64 bytes of printable text"};
      return std::nullopt;
    case Op::MyProps:
      if (auto f = ReadProps(obj, "props", m.props, true)) return f;
      return ReadBool(obj, "replace", m.flag);
    case Op::Lobby:
      // Set before the read, so {"op":"lobby"} without `join` means joining.
      m.flag = true;
      return ReadBool(obj, "join", m.flag);
    case Op::Create:
    // Creating and join-or-create carry the same fields; only the op in the message tells them
    // apart.
    case Op::JoinOrCreate:
      if (auto f = ReadRoomName(obj, m)) return f;
      if (auto f = ReadOptions(obj, m)) return f;
      return ReadProps(obj, "props", m.props, false);
    case Op::Join:
      return ReadRoomName(obj, m);
    case Op::JoinRandom:
      return std::nullopt;
    case Op::Rejoin:
      if (auto f = ReadRoomName(obj, m)) return f;
      if (auto f = ReadString(obj, "token", m.token, true)) return f;
      if (!IsValidToken(m.token)) return Fail{kBadValue, "rejoin token is not valid"};
      return std::nullopt;
    case Op::Leave:
      return ReadBool(obj, "inactive", m.flag);
    case Op::RoomProps:
      return ReadProps(obj, "props", m.props, true);
    case Op::PlayerProps:
      if (auto f = ReadActor(obj, m)) return f;
      return ReadProps(obj, "props", m.props, true);
    case Op::PlayerNumber:
    case Op::PlayerScore:
      if (auto f = ReadActor(obj, m)) return f;
      if (auto f = ReadInt(obj, "value", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), v, true)) return f;
      m.value = static_cast<std::int32_t>(v);
      // Both ops share the actor and value; `add` is read for a score only, so a PlayerNumber
      // message with that field ignores it.
      return op == Op::PlayerScore ? ReadBool(obj, "add", m.flag) : std::nullopt;
    case Op::Flags: {
      bool b = false;
      // Written only when the field was sent, so a message with just `open` says nothing about
      // `visible`, and absent stays different from false.
      if (Field(obj, "open")) {
        if (auto f = ReadBool(obj, "open", b)) return f;
        m.open = b;
      }
      if (Field(obj, "visible")) {
        if (auto f = ReadBool(obj, "visible", b)) return f;
        m.visible = b;
      }
      return std::nullopt;
    }
    case Op::Rpc: {
      // Calls go to all by default, while events further down go to the others only.
      std::string to = "all";
      if (auto f = ReadString(obj, "to", to, false)) return f;
      auto t = ParseTarget(to);
      if (!t) return Fail{kBadValue, "field \"to\" must be \"all\", \"others\" or \"master\""};
      m.target = *t;
      if (auto f = ReadString(obj, "scene", m.scene, false)) return f;
      // A call may leave out the scene, so empty text passes here; the Scene op refuses it.
      if (!m.scene.empty() && !IsValidSceneName(m.scene)) return Fail{kBadValue, "scene name is not valid"};
      if (auto f = ReadString(obj, "view", m.view, true)) return f;
      if (!IsIdentifier(m.view)) return Fail{kBadValue, "view name must be 1-64 letters, digits or '_'"};
      if (auto f = ReadString(obj, "name", m.name, true)) return f;
      if (!IsIdentifier(m.name)) return Fail{kBadValue, "call name must be 1-64 letters, digits or '_'"};
      const json* a = Field(obj, "args");
      if (a) {
        // Arguments are optional, but when sent they must all be valid: one bad entry refuses the
        // call.
        auto args = ValuesFromJson(*a);
        if (!args) return Fail{kBadValue, fmt::format("arguments must be a list of at most {} int, bool or string values", kMaxArgs)};
        m.args = std::move(*args);
      }
      return std::nullopt;
    }
    case Op::Event: {
      if (auto f = ReadInt(obj, "code", 0, 255, v, true)) return f;
      m.code = static_cast<int>(v);
      std::string to = "others";
      if (auto f = ReadString(obj, "to", to, false)) return f;
      auto t = ParseTarget(to);
      if (!t) return Fail{kBadValue, "field \"to\" must be \"all\", \"others\" or \"master\""};
      m.target = *t;
      const json* d = Field(obj, "data");
      if (d) {
        auto data = ValuesFromJson(*d);
        if (!data) return Fail{kBadValue, fmt::format("event content must be a list of at most {} int, bool or string values", kMaxArgs)};
        m.args = std::move(*data);
      }
      return std::nullopt;
    }
    case Op::Scene:
      // This op sends the scene in `name`, not in `scene` as a call does, but both end in the same
      // member.
      if (auto f = ReadString(obj, "name", m.scene, true)) return f;
      if (!IsValidSceneName(m.scene)) return Fail{kBadValue, "scene name is not valid"};
      return std::nullopt;
    case Op::Ping:
      return std::nullopt;
  }
  // ParseClientMessage has already refused unknown op names, so only an Op value outside the enum
  // gets here.
  return Fail{kMalformed, "unknown op"};
}

std::optional<Op> ParseOp(std::string_view s) {
  // The names must match those in OpName exactly, including case. A new op needs an entry here, a
  // name there and a case in ReadBody.
  static constexpr std::pair<std::string_view, Op> kOps[] = {
      {"hello", Op::Hello},   {"nick", Op::Nick},     {"myprops", Op::MyProps},
      {"lobby", Op::Lobby},   {"create", Op::Create}, {"joinOrCreate", Op::JoinOrCreate},
      {"join", Op::Join},     {"joinRandom", Op::JoinRandom}, {"rejoin", Op::Rejoin},
      {"leave", Op::Leave},   {"rprops", Op::RoomProps}, {"pprops", Op::PlayerProps},
      {"num", Op::PlayerNumber}, {"score", Op::PlayerScore}, {"flags", Op::Flags},
      {"rpc", Op::Rpc},       {"ev", Op::Event},      {"scene", Op::Scene},
      {"ping", Op::Ping},
  };
  for (auto& [name, op] : kOps)
    if (name == s) return op;
  return std::nullopt;
}

}  // namespace

// Takes a plain int, so a number that is no known code still gets a text.
const char* CodeName(int code) {
  switch (code) {
    case kOk: return "ok";
    case kMalformed: return "malformed message";
    case kBadValue: return "bad value";
    case kNotInRoom: return "not in a room";
    case kNotMaster: return "not the master client";
    case kBusy: return "busy";
    case kRateLimited: return "rate limited";
    case kTooLarge: return "too large";
    case kBadApp: return "application refused";
    case kHelloFirst: return "hello required";
    case kNoSuchRoom: return "no such room";
    case kRoomFull: return "room full";
    case kRoomClosed: return "room closed";
    case kNameInUse: return "name in use";
    case kNoMatch: return "no match found";
    case kRejoinDenied: return "rejoin denied";
    case kServerFull: return "server full";
    case kServerBusy: return "server busy";
  }
  return "unknown";
}

const char* OpName(Op op) {
  switch (op) {
    case Op::Hello: return "hello";
    case Op::Nick: return "nick";
    case Op::MyProps: return "myprops";
    case Op::Lobby: return "lobby";
    case Op::Create: return "create";
    case Op::JoinOrCreate: return "joinOrCreate";
    case Op::Join: return "join";
    case Op::JoinRandom: return "joinRandom";
    case Op::Rejoin: return "rejoin";
    case Op::Leave: return "leave";
    case Op::RoomProps: return "rprops";
    case Op::PlayerProps: return "pprops";
    case Op::PlayerNumber: return "num";
    case Op::PlayerScore: return "score";
    case Op::Flags: return "flags";
    case Op::Rpc: return "rpc";
    case Op::Event: return "ev";
    case Op::Scene: return "scene";
    case Op::Ping: return "ping";
  }
  return "?";
}

const char* TargetName(Target t) {
  switch (t) {
    case Target::All: return "all";
    case Target::Others: return "others";
    case Target::Master: return "master";
  }
  // A value outside the enum falls back to "all", whereas ParseTarget refuses a word it does not
  // know.
  return "all";
}

std::optional<Target> ParseTarget(std::string_view s) {
  if (s == "all") return Target::All;
  if (s == "others") return Target::Others;
  if (s == "master") return Target::Master;
  return std::nullopt;
}

// A room must have a name; a nickname, checked below, may be empty.
bool IsValidRoomName(std::string_view s) {
  return !s.empty() && s.size() <= kMaxRoomNameBytes && IsPrintableText(s);
}

bool IsValidNick(std::string_view s) { return s.size() <= kMaxNickBytes && IsPrintableText(s); }

bool IsIdentifier(std::string_view s, std::size_t maxBytes) { return IsWord(s, maxBytes, ""); }

// Scene names may also hold spaces, dots and dashes, which identifiers may not.
bool IsValidSceneName(std::string_view s) { return IsWord(s, kMaxIdentifierBytes, " .-"); }

bool IsValidToken(std::string_view s) {
  // Exactly 32 lowercase hexadecimal digits; capitals A to F are refused.
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Keeps the type: an int becomes a JSON number and a bool a JSON boolean, so ValueFromJson gives
// back the same kind.
json ToJson(const Value& v) {
  if (auto* i = AsInt(v)) return *i;
  if (auto* b = AsBool(v)) return *b;
  return *AsString(v);
}

json ToJson(const ValueList& list) {
  json a = json::array();
  for (auto& v : list) a.push_back(ToJson(v));
  return a;
}

json ToJson(const PropertyTable& table) {
  // Created as an object so that an empty table becomes {} and not null, which TableFromJson would
  // refuse.
  json o = json::object();
  for (auto& [k, v] : table) o[k] = ToJson(v);
  return o;
}

// The gate for single values from outside: a bool, a 32-bit integer or a string within the byte
// limit. Null, fractions, arrays and objects give nullopt, so tables and lists cannot be nested.
std::optional<Value> ValueFromJson(const json& j) {
  if (j.is_boolean()) return Value{j.get<bool>()};
  if (j.is_number_integer()) {
    if (j.is_number_unsigned()) {
      auto u = j.get<std::uint64_t>();
      // Compared while still unsigned, because 4294967295 would become -1 in the cast. 2147483647
      // is the largest that passes; negative numbers take the signed branch below.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
      return Value{static_cast<std::int32_t>(u)};
    }
    auto i = j.get<std::int64_t>();
    if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return Value{static_cast<std::int32_t>(i)};
  }
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s.size() > kMaxStringValueBytes) return std::nullopt;
    return Value{s};
  }
  return std::nullopt;
}

std::optional<ValueList> ValuesFromJson(const json& j, std::size_t maxCount) {
  // The count is checked before anything is reserved or converted, so a list that is too long
  // costs no copying.
  if (!j.is_array() || j.size() > maxCount) return std::nullopt;
  ValueList out;
  out.reserve(j.size());
  for (auto& e : j) {
    auto v = ValueFromJson(e);
    if (!v) return std::nullopt;
    out.push_back(std::move(*v));
  }
  return out;
}

std::optional<PropertyTable> TableFromJson(const json& j, std::size_t maxCount) {
  if (!j.is_object() || j.size() > maxCount) return std::nullopt;
  PropertyTable out;
  for (auto& [k, e] : j.items()) {
    // Keys follow the identifier rule, so an empty key or one with a space or dash refuses the
    // whole table.
    if (!IsIdentifier(k, kMaxKeyBytes)) return std::nullopt;
    auto v = ValueFromJson(e);
    if (!v) return std::nullopt;
    out.emplace(k, std::move(*v));
  }
  return out;
}

// The -1 puts everything on one line. Ill-formed UTF-8 is replaced by the library's substitute
// character; its default would be to throw.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Counts open brackets in the raw text, before the parser builds a tree from it. With a limit of
// 2, [[1]] passes and [[[ fails at the third bracket. Whether brackets match is left to the
// parser.
bool DepthWithin(std::string_view frame, int maxDepth) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : frame) {
    // Brackets inside strings are text and do not count: {"a":"[["} has depth 1. The escape flag
    // covers one character, so \" stays inside the string while \\" ends it.
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      // May go below zero for text such as ]], which is not JSON and is refused by the parser
      // afterwards.
      --depth;
    }
  }
  return true;
}

// The cheap tests on the raw bytes come first, so an oversized or deeply nested frame is refused
// before any JSON is built. The result holds a message only on success; otherwise it holds a code
// and a text.
ParseResult ParseClientMessage(std::string_view frame) {
  ParseResult r;
  auto fail = [&](int code, std::string text) {
    r.code = code;
    r.error = std::move(text);
    return r;
  };
  if (frame.size() > kMaxFrameBytes) return fail(kTooLarge, "message is larger than 16 KiB");
  if (!DepthWithin(frame, kMaxJsonDepth)) return fail(kMalformed, "message is nested too deeply");
  // The last argument turns exceptions off: bad input gives a discarded value, which the next line
  // tests.
  json j = json::parse(frame.begin(), frame.end(), nullptr, false);
  if (j.is_discarded()) return fail(kMalformed, "message is not valid JSON");
  if (!j.is_object()) return fail(kMalformed, "message must be a JSON object");
  std::string opText;
  if (auto f = ReadString(j, "op", opText, true)) return fail(f->code, f->text);
  auto op = ParseOp(opText);
  if (!op) return fail(kMalformed, "unknown op");
  // Filled as a local and moved into the result only after ReadBody succeeds, so a half-read
  // message never reaches the caller.
  ClientMessage m;
  m.op = *op;
  if (auto f = ReadBody(*op, j, m)) return fail(f->code, f->text);
  r.message = std::move(m);
  return r;
}

}  // namespace qv::net::proto
