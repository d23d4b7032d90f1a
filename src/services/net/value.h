#pragma once
// Values that travel in remote calls, events and property tables.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace qv::net {

// The three boxed kinds the game sends: 32-bit int, bool, string.
using Value = std::variant<std::int32_t, bool, std::string>;
using ValueList = std::vector<Value>;
using PropertyTable = std::map<std::string, Value>;

inline const std::int32_t* AsInt(const Value& v) { return std::get_if<std::int32_t>(&v); }
inline const bool* AsBool(const Value& v) { return std::get_if<bool>(&v); }
inline const std::string* AsString(const Value& v) { return std::get_if<std::string>(&v); }

// Readable form for log lines ("3", "true", "\"abc\"").
std::string ToText(const Value& v);
std::string ToText(const ValueList& list);

}  // namespace qv::net
