/*
 * Decides whether a wait is over and words the time left. ReadStamp loads a stamp when a screen
 * starts, TestStamp checks the held copy against the clock on later calls, and both repair the
 * store when the stamp lies in the future. TestWait does the arithmetic without touching the
 * store.
 */
#include "economy/timing.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "engine/log.h"
#include "engine/settings_store.h"
#include "settings/keys.h"

namespace qv::economy {

WaitState TestWait(uint64_t now, uint64_t stamp, float waitMs) {
  // Also guards the unsigned subtraction below, which would wrap to a huge elapsed time.
  if (stamp > now) return {false, waitMs / 1000.0f};
  const uint64_t elapsedMs = (now - stamp) / 10000;
  // With a wait of 3,600,000 ms and 600,000 ms gone, 3000 seconds are left. At exactly zero the
  // wait is not yet over.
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

WaitState TestStamp(SettingsStore& store, std::string_view key, uint64_t& stamp, uint64_t now, float waitMs) {
  if (stamp > now) {
    log::Info("{} lies after the clock ({} > {}); the wait counts from now", key, stamp, now);
    stamp = now;
    store.SetString(key, keys::FormatTickStamp(now));
  }
  return TestWait(now, stamp, waitMs);
}

namespace {
// Whole seconds of LEFT, the fraction dropped as a clock face drops it, and never the whole
// interval: a wait just begun reads one second under it (59m 59s, not 60m 00s).
long WholeSeconds(float left, long interval) {
  if (left <= 0.0f) return 0;
  return std::min(static_cast<long>(left), interval - 1);
}
}  // namespace

std::string DailyCountdown(float left, const std::string& hour, const std::string& min, const std::string& sec) {
  const long s = WholeSeconds(left, 24 * 3600);
  // 3725 seconds give 1 hour, 02 minutes and 05 seconds.
  return fmt::format("{}{} {:02}{} {:02}{}", s / 3600, hour, s % 3600 / 60, min, s % 60, sec);
}

std::string BoxCountdown(float left, const std::string& min, const std::string& sec) {
  const long s = WholeSeconds(left, 3600);
  return fmt::format("{:02}{} {:02}{}", s / 60, min, s % 60, sec);
}

}  // namespace qv::economy
