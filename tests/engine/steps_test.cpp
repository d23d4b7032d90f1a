// Timed steps: waits, stopping, scene end, time scale and clocks, signals, names.
#include <gtest/gtest.h>

#include "demo_controllers.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/step.h"

namespace qv {
namespace {

// Steps are coroutines that a scheduler resumes, and the tests compare the order of the lines they
// write to a log. The StepsTest cases run a bare scheduler on a clock moved by hand, with the
// phases of a frame called in a fixed order: signals, next-frame waits, timers, conditions. That
// order decides whether a woken step goes on in this frame or the next. The EngineTime cases use
// the scheduler of a loaded scene instead, where time scale and scene changes come into play.
struct StepsTest : ::testing::Test {
  // Declared before sched, which is given its address and sees time pass through it.
  double now = 0;
  Scheduler sched{&now};
  std::vector<std::string> log;

  // One engine-like frame of DT seconds.
  void Frame(double dt) {
    sched.BeginFrame();
    now += dt;
    sched.RunSignals();
    sched.RunNextFrame();
    sched.RunTimers();
    sched.RunWaitUntil();
  }
  void RunFor(double seconds, double dt = 0.1) {
    // The small margin absorbs rounding: ten additions of 0.1 give slightly less than 1, so
    // without it RunFor(1) would run an eleventh frame.
    for (double t = 0; t < seconds - 1e-9; t += dt) Frame(dt);
  }
};

// The tag is taken by value because the coroutine lives on after the call, in which a reference to
// a temporary string would die. The log is a reference and must outlive the step.
Step Waiter(std::vector<std::string>& log, double secs, std::string tag) {
  log.push_back(tag + ":start");
  co_await Wait(secs);
  log.push_back(tag + ":end");
}

TEST_F(StepsTest, WaitResumesOnTheFirstFrameAtOrPastItsTime) {
  sched.Start(Waiter(log, 1.0, "a"));
  EXPECT_EQ(log, (std::vector<std::string>{"a:start"})) << "a step runs at once up to its first wait";
  RunFor(0.9);
  EXPECT_EQ(log.size(), 1u);
  // The clock now stands a rounding error below 1.0, after ten additions of 0.1, and the wait must
  // end all the same.
  Frame(0.1);
  EXPECT_EQ(log.back(), "a:end");
  EXPECT_EQ(sched.ActiveCount(), 0u);
}

TEST_F(StepsTest, NextFrameTakenByATimerWokenStepRunsInTheFollowingFrame) {
  int frames = 0;
  // A lambda coroutine reaches its captures through the lambda object, so that object must live as
  // long as the step runs. Calling a temporary lambda here would leave the captures dangling.
  auto step = [&]() -> Step {
    co_await Wait(0.1);
    log.push_back("timer");
    // Timers run after the next-frame phase, so that phase is already over for this frame and the
    // step has to wait for the following one.
    co_await NextFrame();
    log.push_back("next");
  };
  sched.Start(step());
  Frame(0.1);
  ++frames;
  EXPECT_EQ(log, (std::vector<std::string>{"timer"}));
  Frame(0.1);
  EXPECT_EQ(log, (std::vector<std::string>{"timer", "next"}));
}

TEST_F(StepsTest, StopOneStopAllAndSelfStop) {
  // Only the addresses matter: they mark which steps belong together. StopAll(&owner1) ends "b",
  // while "c" under owner2 runs to its end.
  int owner1 = 0, owner2 = 0;
  auto a = sched.Start(Waiter(log, 1, "a"), &owner1);
  sched.Start(Waiter(log, 1, "b"), &owner1);
  auto c = sched.Start(Waiter(log, 1, "c"), &owner2);
  a.Stop();
  EXPECT_FALSE(a.Running());
  sched.StopAll(&owner1);
  RunFor(2);
  EXPECT_EQ(log, (std::vector<std::string>{"a:start", "b:start", "c:start", "c:end"}));
  c.Stop();  // stopping a finished step is harmless

  StepHandle self;
  auto again = [&]() -> Step {
    // Start runs the step up to its first wait before it returns, so self is still unassigned
    // until then. This wait makes sure that self refers to this step when Stop is called.
    co_await NextFrame();
    log.push_back("x");
    self.Stop();  // a step may stop itself; it ends at its next wait
    co_await NextFrame();
    log.push_back("never");
  };
  self = sched.Start(again());
  RunFor(1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "never"), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "x"), 1);
}

TEST_F(StepsTest, StoppedStepsDestroyTheirLocals) {
  auto flag = std::make_shared<int>(0);
  auto step = [](std::shared_ptr<int> f) -> Step {
    auto keep = f;
    co_await Wait(10);
  };
  auto h = sched.Start(step(flag));
  // The three owners are flag, the parameter kept in the coroutine frame and the local keep. Stop
  // must destroy the frame at once, which leaves flag alone even though h still exists.
  EXPECT_EQ(flag.use_count(), 3);
  h.Stop();
  EXPECT_EQ(flag.use_count(), 1);
}

TEST_F(StepsTest, AwaitingAChildStepAndAHandle) {
  auto parent = [&]() -> Step {
    co_await Waiter(log, 0.5, "child");
    log.push_back("parent");
  };
  sched.Start(parent());
  RunFor(0.5);
  EXPECT_EQ(log, (std::vector<std::string>{"child:start", "child:end", "parent"}));

  log.clear();
  auto other = sched.Start(Waiter(log, 1, "other"));
  auto joiner = [&](StepHandle h) -> Step {
    // Awaiting a handle joins a step that is already running. The joiner goes on in the same frame
    // in which that step ends, here the tenth and last.
    co_await h;
    log.push_back("joined");
  };
  sched.Start(joiner(other));
  RunFor(1);
  EXPECT_EQ(log.back(), "joined");
}

TEST_F(StepsTest, WaitUntilChecksOncePerFrame) {
  bool ready = false;
  auto step = [&]() -> Step {
    co_await WaitUntil([&] { return ready; });
    log.push_back("ready");
  };
  sched.Start(step());
  RunFor(1);
  EXPECT_TRUE(log.empty());
  ready = true;
  Frame(0.1);
  EXPECT_EQ(log, (std::vector<std::string>{"ready"}));
}

TEST_F(StepsTest, ASignalHandsItsValueToEveryStepWaitingThenAndNoOther) {
  Signal<int> picked;
  auto taker = [&](std::string tag) -> Step {
    int card = co_await picked;
    log.push_back(tag + std::to_string(card));
  };
  picked.Emit(1);  // nobody waits: not kept
  sched.Start(taker("a"));
  sched.Start(taker("b"));
  EXPECT_EQ(picked.Waiting(), 2u);
  // This takes both steps off the waiting list with their value fixed at 7, which is why the 8
  // finds nobody.
  picked.Emit(7);
  EXPECT_TRUE(log.empty()) << "steps resume in the signal phase, not inside Emit";
  picked.Emit(8);  // both are already on their way with 7
  Frame(0.1);
  EXPECT_EQ(log, (std::vector<std::string>{"a7", "b7"}));
  EXPECT_EQ(sched.ActiveCount(), 0u);

  auto stopped = sched.Start(taker("c"));
  stopped.Stop();
  EXPECT_EQ(picked.Waiting(), 0u);
  picked.Emit(9);
  Frame(0.1);
  EXPECT_EQ(log.size(), 2u) << "a stopped step waits no more";
}

TEST_F(StepsTest, ASignalWithATimeLimitGivesTheValueOrNothingAndTheOtherEndIsDropped) {
  Signal<std::string> answer;
  auto asker = [&](double limit) -> Step {
    auto got = co_await answer.For(limit);
    log.push_back(got ? *got : "timeout");
    co_await Wait(10);
    log.push_back("later");
  };
  sched.Start(asker(0.5));
  RunFor(0.4);
  EXPECT_TRUE(log.empty());
  Frame(0.1);
  EXPECT_EQ(log, (std::vector<std::string>{"timeout"}));
  answer.Emit("too late");  // the step waits for its 10 s now, not for the signal
  RunFor(1);
  EXPECT_EQ(log, (std::vector<std::string>{"timeout"}));

  log.clear();
  // The first asker is still in its 10 s wait, due at 10.5 s on the clock. The rest of this test
  // runs to about 11.7 s, so its "later" would end up in the second log.
  sched.StopEverything();
  sched.Start(asker(1.0));
  Frame(0.1);
  answer.Emit("yes");
  Frame(0.1);
  EXPECT_EQ(log, (std::vector<std::string>{"yes"}));
  RunFor(2);  // past the old limit: that wake-up is for a wait that has ended
  EXPECT_EQ(log, (std::vector<std::string>{"yes"}));
  // The 10 s wait began in the frame that brought "yes", so these 8 s after the 2 s before
  // complete it in the last frame.
  RunFor(8);
  EXPECT_EQ(log, (std::vector<std::string>{"yes", "later"}));
}

TEST_F(StepsTest, ChildStepsAreNamedAfterTheirParent) {
  Signal<> go;
  std::vector<std::string> names;
  auto grandchild = [&]() -> Step {
    // Start runs straight down through parent and child to the first wait in here, so names is
    // filled before Start returns. The grandchild has no name of its own and appears as "step".
    names = sched.Names();
    co_await go;
    throw std::runtime_error("boom");
  };
  auto child = [&]() -> Step { co_await grandchild(); };
  auto parent = [&]() -> Step { co_await child().Named("shuffle"); };
  std::vector<std::string> errors;
  log::SetSink([&](bool isError, const std::string& line) {
    if (isError) errors.push_back(line);
  });
  sched.Start(parent().Named("deal"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"deal", "deal/shuffle", "deal/shuffle/step"}));
  go.Emit();
  Frame(0.1);
  // The sink writes to the local errors, so it is removed before the ASSERT below can leave the
  // function.
  log::SetSink({});
  // The exception passes up through two waiting parents but is logged once, under the path of the
  // step that threw it.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("timed step deal/shuffle/step failed: boom"), std::string::npos) << errors[0];
}

// Through the real engine: time scale and fixed-rate updates.
TEST(EngineTime, TimeScaleZeroHoldsWaitsAndFixedUpdatesRunEvery20ms) {
  EngineOptions o;
  o.assetsDir = QV_TEST_ASSETS;
  Engine e(o);
  ASSERT_TRUE(e.LoadSceneNow("Demo"));
  std::vector<std::string> log;
  int fixed = 0;
  auto fixedCounter = [&]() -> Step {
    for (;;) {
      co_await FixedUpdate();
      ++fixed;
    }
  };
  e.CurrentScene()->Steps().Start(Waiter(log, 1, "w"));
  e.CurrentScene()->Steps().Start(fixedCounter());
  e.SetTimeScale(0);
  for (int i = 0; i < 120; ++i) e.Frame(1.0 / 60);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(fixed, 0);
  e.SetTimeScale(1);
  // Sixty frames make one second, and 1 s / 20 ms gives 50 fixed updates. A frame is only about
  // 16.7 ms long, so one frame in six brings none.
  for (int i = 0; i < 60; ++i) e.Frame(1.0 / 60);
  EXPECT_EQ(log.back(), "w:end");
  EXPECT_EQ(fixed, 50);
}

TEST(EngineTime, StepsEndWithTheirScene) {
  EngineOptions o;
  o.assetsDir = QV_TEST_ASSETS;
  Engine e(o);
  ASSERT_TRUE(e.LoadSceneNow("Demo"));
  std::vector<std::string> log;
  e.CurrentScene()->Steps().Start(Waiter(log, 1, "w"));
  ASSERT_TRUE(e.LoadScene("Demo"));
  // The first frame swaps the scene. Two seconds would be ample for the 1 s wait, so a missing
  // "w:end" shows that the step did not move to the new scene of the same name.
  for (int i = 0; i < 120; ++i) e.Frame(1.0 / 60);
  EXPECT_EQ(log, (std::vector<std::string>{"w:start"}));
}

// The social login pauses the game's time; its own timers run on real time meanwhile.
TEST(EngineTime, RealTimeWaitsRunWhileTheGameIsPaused) {
  EngineOptions o;
  o.assetsDir = QV_TEST_ASSETS;
  Engine e(o);
  ASSERT_TRUE(e.LoadSceneNow("Demo"));
  Signal<> reply;
  std::vector<std::string> log;
  auto waits = [&](Clock c, std::string tag) -> Step {
    co_await Wait(1, c);
    log.push_back(tag);
  };
  auto login = [&]() -> Step {
    // Nothing emits reply, so only the limit can end this wait: after 120 frames of 1/60 s,
    // although game time stands still.
    auto got = co_await reply.For(2, Clock::Real);
    log.push_back(got ? "reply" : "login timed out");
  };
  auto& steps = e.CurrentScene()->Steps();
  steps.Start(waits(Clock::Game, "game"));
  steps.Start(waits(Clock::Real, "real"));
  steps.Start(login());
  e.SetTimeScale(0);
  for (int i = 0; i < 60; ++i) e.Frame(1.0 / 60);
  EXPECT_EQ(log, (std::vector<std::string>{"real"}));
  for (int i = 0; i < 60; ++i) e.Frame(1.0 / 60);
  EXPECT_EQ(log, (std::vector<std::string>{"real", "login timed out"}));
  e.SetTimeScale(1);
  for (int i = 0; i < 60; ++i) e.Frame(1.0 / 60);
  EXPECT_EQ(log.back(), "game");
}

TEST(EngineTime, AStepWaitsForATapAndTheControllerNamesIt) {
  EngineOptions o;
  o.assetsDir = QV_TEST_ASSETS;
  Engine e(o);
  ASSERT_TRUE(e.LoadSceneNow("Demo"));
  auto* demo = e.CurrentScene()->Find<test::DemoController>();
  int taps = 0;
  auto waitTap = [&]() -> Step {
    co_await demo->pressed;
    ++taps;
  };
  auto h = demo->StartStep(waitTap().Named("waitTap"));
  EXPECT_EQ(h.State()->name, "DemoController.waitTap");
  e.Frame(0.1);
  e.CurrentScene()->Click(*e.CurrentScene()->FindWidget("Count"));
  // The click only hands the signal over; the step itself goes on in the next frame.
  EXPECT_EQ(taps, 0);
  e.Frame(0.1);
  EXPECT_EQ(taps, 1);
  EXPECT_FALSE(h.Running());

  // A signal that outlives the scene of its waiting step wakes nobody.
  demo->StartStep(waitTap());
  // The step started just above waits on a signal inside the scene, the next one on a signal
  // outside it. The scene change must end both without counting a tap, and demo must not be used
  // after it.
  Signal<> outlives;
  auto other = [&]() -> Step { co_await outlives; ++taps; };
  demo->StartStep(other());
  ASSERT_TRUE(e.LoadScene("Demo"));
  e.Frame(0.1);
  outlives.Emit();
  e.Frame(0.1);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(outlives.Waiting(), 0u);
}

}  // namespace
}  // namespace qv
