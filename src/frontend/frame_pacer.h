#pragma once
// Frame pacing by the clock. Where presenting waits for the display the wait sets the pace;
// where it returns at once (Xvfb, software OpenGL, some compositors) or nothing was presented,
// the pacer sleeps out the rest of the frame, so the loop never spins.
#include <chrono>
#include <functional>

namespace qv::frontend {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  using SleepUntil = std::function<void(Clock::time_point)>;

  explicit FramePacer(double hz = 60, Now now = Clock::now, SleepUntil sleep = DefaultSleep);

  // Ends the frame that began at START: sleeps what is left of its period and returns when
  // the next frame begins.
  Clock::time_point EndFrame(Clock::time_point start);
  Clock::duration Period() const { return period_; }

 private:
  static void DefaultSleep(Clock::time_point t);

  Clock::duration period_;
  Now now_;
  SleepUntil sleep_;
};

}  // namespace qv::frontend
