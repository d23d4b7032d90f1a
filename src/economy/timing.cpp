#include "economy/timing.h"

#include <cmath>
#include <fmt/format.h>

namespace qv::economy {

WaitState TestWait(uint64_t now, uint64_t stamp, float waitMs) {
  const uint64_t elapsedMs = (now - stamp) / 10000;
  const float left = (waitMs - static_cast<float>(elapsedMs)) / 1000.0f;
  return {left < 0.0f, left};
}

std::string DailyCountdown(float left, const std::string& hour, const std::string& min, const std::string& sec) {
  const int h = static_cast<int>(left) / 3600;
  const float r = left - static_cast<float>(h * 3600);
  const int m = static_cast<int>(r) / 60;
  const int s = static_cast<int>(std::round(std::fmod(r, 60.0f)));
  return fmt::format("{}{} {:02}{} {:02}{}", h, hour, m, min, s, sec);
}

std::string BoxCountdown(float left, const std::string& min, const std::string& sec) {
  const float r = left - std::trunc(left / 3600.0f) * 3600.0f;
  const int m = static_cast<int>(r / 60.0f);
  const int s = static_cast<int>(std::round(std::fmod(r, 60.0f)));
  return fmt::format("{:02}{} {:02}{}", m, min, s, sec);
}

}  // namespace qv::economy
