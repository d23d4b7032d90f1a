// Cost of resuming timed steps: one frame's wake-up of many waiting steps.
#include <benchmark/benchmark.h>

#include "engine/step.h"

namespace {

qv::Step Looper(long* counter) {
  for (;;) {
    co_await qv::NextFrame();
    ++*counter;
  }
}

qv::Step Ticker(long* counter) {
  for (;;) {
    co_await qv::Wait(0.016);
    ++*counter;
  }
}

// Per item: one step resumed from the next-frame list.
void BM_ResumeNextFrame(benchmark::State& state) {
  double now = 0;
  qv::Scheduler sched(&now);
  long resumed = 0;
  const int steps = static_cast<int>(state.range(0));
  for (int i = 0; i < steps; ++i) sched.Start(Looper(&resumed));
  for (auto _ : state) {
    sched.BeginFrame();
    sched.RunNextFrame();
  }
  state.SetItemsProcessed(resumed);
}
BENCHMARK(BM_ResumeNextFrame)->Arg(1)->Arg(100)->Arg(1000);

// Per item: one step whose wait ran out, through the timer heap.
void BM_ResumeTimer(benchmark::State& state) {
  double now = 0;
  qv::Scheduler sched(&now);
  long resumed = 0;
  const int steps = static_cast<int>(state.range(0));
  for (int i = 0; i < steps; ++i) sched.Start(Ticker(&resumed));
  for (auto _ : state) {
    now += 0.016;
    sched.RunTimers();
  }
  state.SetItemsProcessed(resumed);
}
BENCHMARK(BM_ResumeTimer)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace
