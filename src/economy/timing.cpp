#include "economy/timing.h"

#include <cmath>
#include <fmt/format.h>

#include "engine/log.h"
#include "engine/settings_store.h"
#include "settings/keys.h"

namespace qv::economy {

WaitState TestWait(uint64_t now, uint64_t stamp, float waitMs) {
  if (stamp > now) return {false, waitMs / 1000.0f};
  const uint64_t elapsedMs = (now - stamp) / 10000;
  const float left = (waitMs - static_cast<float>(elapsedMs)) / 1000.0f;
  return {left < 0.0f, left};
}

uint64_t ReadStamp(SettingsStore& store, std::string_view key, uint64_t now) {
  const std::string text = store.GetString(key, keys::tickStampNever);
  const auto stamp = keys::ParseTickStamp(text);
  if (stamp && *stamp <= now) return *stamp;
  if (stamp)
    log::Info("{} lies after the clock ({} > {}); the wait counts from now", key, *stamp, now);
  else
    log::Error("{} holds \"{}\", which is no time stamp; the wait counts from now", key, text);
  store.SetString(key, keys::FormatTickStamp(now));
  return now;
}

namespace {
// Whole seconds of LEFT, rounded, so that 59.5 s carries into the next minute.
long WholeSeconds(float left) { return left > 0.0f ? std::lround(left) : 0; }
}  // namespace

std::string DailyCountdown(float left, const std::string& hour, const std::string& min, const std::string& sec) {
  const long s = WholeSeconds(left);
  return fmt::format("{}{} {:02}{} {:02}{}", s / 3600, hour, s % 3600 / 60, min, s % 60, sec);
}

std::string BoxCountdown(float left, const std::string& min, const std::string& sec) {
  const long s = WholeSeconds(left);
  return fmt::format("{:02}{} {:02}{}", s / 60, min, s % 60, sec);
}

}  // namespace qv::economy
