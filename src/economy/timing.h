#pragma once
// The wait test shared by the daily bonus, the menu's box icon and the treasure box, and the
// countdown texts built from it. The arithmetic is deliberately the game's own: unsigned tick
// difference, whole milliseconds, then 32-bit float seconds, so that a stamp lying in the
// future (clock set back) wraps round and counts as ready.
#include <cstdint>
#include <string>

namespace qv::economy {

struct WaitState {
  bool ready = false;
  float left = 0;  // seconds still to wait; negative once ready
};

// STAMP and NOW in 100-ns ticks, WAIT_MS the interval in milliseconds. Ready when left < 0.
WaitState TestWait(uint64_t now, uint64_t stamp, float waitMs);

// "<h><hour> <mm><min> <ss><sec>" with the seconds rounded (59.5 shows as 60).
std::string DailyCountdown(float left, const std::string& hour, const std::string& min, const std::string& sec);
// "<mm><min> <ss><sec>": the hours are dropped, the box never waits an hour or more.
std::string BoxCountdown(float left, const std::string& min, const std::string& sec);

}  // namespace qv::economy
