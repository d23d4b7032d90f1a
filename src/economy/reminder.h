#pragma once
// Registers a reminder channel and schedules the one notification on it (daily bonus,
// treasure box), replacing any still waiting there.
#include <cstdint>
#include <string>

namespace qv {
class Engine;
}

namespace qv::economy {

struct Reminder {
  std::string channel, channelName, channelDescription;
  std::string title, text;
  uint64_t fireTicks = 0;
};

// The icons every reminder of the game carries.
inline constexpr const char* kSmallIcon = "icon_1";
inline constexpr const char* kLargeIcon = "icon_0";

void ScheduleReminder(Engine& e, const Reminder& r);

}  // namespace qv::economy
