// The window's pacing on a fake clock: 60 frames a second however fast presenting returns.
#include <gtest/gtest.h>

#include <chrono>

#include "frontend/frame_pacer.h"

namespace qv::frontend {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;

struct FakeClock {
  Clock::time_point t{};
  Clock::duration late = 80us;  // how far past its deadline each sleep wakes
  int sleeps = 0;
  FramePacer Pacer() {
    return FramePacer(60, [this] { return t; }, [this](Clock::time_point until) {
      ++sleeps;
      if (until > t) t = until + late;
    });
  }
};

// Runs N frames that each take WORK (events, engine, drawing, presenting); returns the time taken.
Clock::duration RunFrames(FakeClock& c, FramePacer& p, int n, Clock::duration work) {
  const auto begin = c.t;
  auto start = c.t;
  for (int i = 0; i < n; ++i) {
    c.t += work;
    start = p.EndFrame(start);
  }
  return c.t - begin;
}

TEST(FramePacer, PresentsThatReturnAtOnceAreSpacedToSixtyASecond) {
  for (auto work : {0us, 2000us, 12000us}) {
    FakeClock c;
    FramePacer p = c.Pacer();
    const auto took = RunFrames(c, p, 600, work);
    // Ten seconds, the sleeps' lateness not adding up.
    EXPECT_NEAR(std::chrono::duration<double>(took).count(), 10.0, 0.002) << "work " << work.count();
    EXPECT_EQ(c.sleeps, 600);
  }
}

TEST(FramePacer, APresentThatWaitsForTheDisplaySetsThePace) {
  FakeClock c;
  FramePacer p = c.Pacer();
  const auto took = RunFrames(c, p, 100, p.Period() + 50us);
  EXPECT_EQ(c.sleeps, 0);
  EXPECT_EQ(took, 100 * (p.Period() + 50us));
}

TEST(FramePacer, NoBurstOfFramesAfterAStall) {
  FakeClock c;
  FramePacer p = c.Pacer();
  auto start = c.t;
  c.t += 500ms;  // a stalled frame
  start = p.EndFrame(start);
  EXPECT_EQ(start, c.t);
  // The next quick frames are paced from the stall's end, not run back to back to catch up.
  const auto after = c.t;
  for (int i = 0; i < 3; ++i) start = p.EndFrame(start);
  EXPECT_GE(c.t - after, 3 * p.Period());
  EXPECT_EQ(c.sleeps, 3);
  // A sleep that wakes far too late (the process was stopped) starts the count afresh.
  c.late = 2s;
  start = p.EndFrame(start);
  EXPECT_EQ(start, c.t);
}

}  // namespace
}  // namespace qv::frontend
