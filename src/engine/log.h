#pragma once
// One logger for the whole game. Lines are plain English; no secrets.
#include <fmt/format.h>
#include <functional>
#include <string>

namespace qv::log {

// Observers see every line (the driver prints them as events).
using Sink = std::function<void(bool isError, const std::string& line)>;
void SetSink(Sink sink);
void Write(bool isError, const std::string& line);

template <class... A>
void Info(fmt::format_string<A...> f, A&&... a) { Write(false, fmt::format(f, std::forward<A>(a)...)); }
template <class... A>
void Error(fmt::format_string<A...> f, A&&... a) { Write(true, fmt::format(f, std::forward<A>(a)...)); }

}  // namespace qv::log
