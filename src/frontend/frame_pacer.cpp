#include "frontend/frame_pacer.h"

#include <thread>

namespace qv::frontend {

FramePacer::FramePacer(double hz, Now now, SleepUntil sleep)
    : period_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hz))),
      now_(std::move(now)),
      sleep_(std::move(sleep)) {}

void FramePacer::DefaultSleep(Clock::time_point t) { std::this_thread::sleep_until(t); }

FramePacer::Clock::time_point FramePacer::EndFrame(Clock::time_point start) {
  const auto due = start + period_;
  const auto now = now_();
  // The present waited for the display, or the frame ran long: no sleep, and no catching up.
  if (now >= due) return now;
  sleep_(due);
  const auto woke = now_();
  // The next frame counts from when this one was due, so the sleeps' lateness does not add
  // up to a slower rate; a much later wake-up (the process was stopped) starts afresh.
  return woke - due < period_ / 4 ? due : woke;
}

}  // namespace qv::frontend
