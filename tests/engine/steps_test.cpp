// Timed steps: waits, stopping, scene end and time scale.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/step.h"

namespace qv {
namespace {

struct StepsTest : ::testing::Test {
  double now = 0;
  Scheduler sched{&now};
  std::vector<std::string> log;

  // One engine-like frame of DT seconds.
  void Frame(double dt) {
    sched.BeginFrame();
    now += dt;
    sched.RunNextFrame();
    sched.RunTimers();
    sched.RunWaitUntil();
  }
  void RunFor(double seconds, double dt = 0.1) {
    for (double t = 0; t < seconds - 1e-9; t += dt) Frame(dt);
  }
};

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
  Frame(0.1);
  EXPECT_EQ(log.back(), "a:end");
  EXPECT_EQ(sched.ActiveCount(), 0u);
}

TEST_F(StepsTest, NextFrameTakenByATimerWokenStepRunsInTheFollowingFrame) {
  int frames = 0;
  auto step = [&]() -> Step {
    co_await Wait(0.1);
    log.push_back("timer");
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
  for (int i = 0; i < 120; ++i) e.Frame(1.0 / 60);
  EXPECT_EQ(log, (std::vector<std::string>{"w:start"}));
}

}  // namespace
}  // namespace qv
