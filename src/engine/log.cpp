/*
 * Passes each log line to the sink when one is set, and otherwise to a coloured stderr logger.
 */
#include "engine/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace qv::log {
namespace {
Sink& CurrentSink() {
  static Sink sink;
  return sink;
}
// Built once, on first use; spdlog throws when a logger name is registered twice.
spdlog::logger& Logger() {
  static auto logger = [] {
    auto l = spdlog::stderr_color_mt("qorvane");
    l->set_pattern("%H:%M:%S.%e %^%l%$ %v");
    return l;
  }();
  return *logger;
}
}  // namespace

void SetSink(Sink sink) { CurrentSink() = std::move(sink); }

void Write(bool isError, const std::string& line) {
  if (auto& sink = CurrentSink()) {
    sink(isError, line);
    return;
  }
  if (isError)
    Logger().error(line);
  else
    Logger().info(line);
}

}  // namespace qv::log
