#pragma once
// The wait test shared by the daily bonus, the menu's box icon and the treasure box, and the
// countdown texts built from it. The arithmetic is the game's own: tick difference, whole
// milliseconds, then 32-bit float seconds.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {
class SettingsStore;
}

namespace qv::economy {

struct WaitState {
  bool ready = false;
  float left = 0;  // seconds still to wait; negative once ready
};

// STAMP and NOW in 100-ns ticks, WAIT_MS the interval in milliseconds. Ready when left < 0.
// A stamp after NOW is not ready: the whole interval is still to wait.
WaitState TestWait(uint64_t now, uint64_t stamp, float waitMs);

// The stamp stored under KEY ("0" when absent, that is never). A stamp after NOW (the clock
// was set back) or text that is no stamp is logged and replaced by NOW in the store, so the
// wait counts from now instead of being over at once.
uint64_t ReadStamp(SettingsStore& store, std::string_view key, uint64_t now);

// TestWait for a stamp a screen holds, read again each time the clock is: a stamp that now
// lies after NOW (the clock was set back while the screen was open) is moved to NOW, in
// STAMP and under KEY, so the countdown runs from now instead of standing still.
WaitState TestStamp(SettingsStore& store, std::string_view key, uint64_t& stamp, uint64_t now, float waitMs);

// "<h><hour> <mm><min> <ss><sec>" of LEFT in whole seconds, the fraction dropped: a wait
// just begun reads 23h 59m 59s, and no figure ever reads 60.
std::string DailyCountdown(float left, const std::string& hour, const std::string& min, const std::string& sec);
// "<mm><min> <ss><sec>": no hours, the box never waits more than an hour; a fresh wait
// reads 59m 59s.
std::string BoxCountdown(float left, const std::string& min, const std::string& sec);

}  // namespace qv::economy
