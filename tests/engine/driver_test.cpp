// The driver's command parsing and errors (the happy path runs through the real program).
#include <gtest/gtest.h>

#include <sstream>

#include "engine/driver.h"

namespace qv {
namespace {

struct DriverRun {
  std::ostringstream out, err;
  int status = 0;
  explicit DriverRun(const std::string& script) {
    EngineOptions o;
    o.assetsDir = QV_TEST_ASSETS;
    Engine e(o);
    Driver d(e, out, err);
    std::istringstream in(script);
    status = d.RunScript(in);
  }
};

TEST(Driver, BadLinesNameTheLineAndExitWith2) {
  struct Case {
    const char* script;
    const char* message;
  } cases[] = {
      {"scene Demo\nbogus", "line 2: unknown command"},
      {"tap Count", "line 1: no scene is open"},
      {"scene Demo\ntap Nope", "line 2: scene Demo has no widget \"Nope\""},
      {"scene Nope", "line 1: cannot open scene \"Nope\""},
      {"wait abc", "line 1: wait needs a number"},
      {"set k int 1.5", "line 1: set k int needs a 32-bit whole number"},
      {"set k float 1", "line 1: set needs `int` or `str`"},
      {"rand 1 x", "line 1: rand takes whole numbers"},
      {"scene Demo\nshot a.png", "line 2: shot needs the front end"},
      {"now soon", "line 1: now needs a tick count"},
  };
  for (auto& c : cases) {
    DriverRun r(c.script);
    EXPECT_EQ(r.status, 2) << c.script;
    EXPECT_NE(r.err.str().find(c.message), std::string::npos) << c.script << " -> " << r.err.str();
  }
}

TEST(Driver, QueuedDrawOutsideItsRangeIsAnErrorNamingTheLine) {
  EngineOptions o;
  o.assetsDir = QV_TEST_ASSETS;
  Engine e(o);
  std::ostringstream out, err;
  Driver d(e, out, err);
  ASSERT_TRUE(d.RunLine("scene Demo", 1));
  ASSERT_TRUE(d.RunLine("rand 20", 2));
  // A draw made while line 3 runs (here: straight from a frame callback).
  e.AddFramePoller([&] {
    if (e.Rand().QueuedCount()) e.Rand().Range(5, 15);
  });
  EXPECT_FALSE(d.RunLine("frames 1", 3));
  EXPECT_NE(err.str().find("line 3: queued value 20 is outside"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

struct Counter {
  int frames = 0;
};

QV_REGISTER_ENGINE_MODULE("test-counter", [](Engine& e) {
  auto& c = e.AddService<Counter>();
  e.AddFramePoller([&c] { ++c.frames; });
});

QV_REGISTER_DRIVER_COMMAND("counted", [](Driver& d, Engine& e, const std::string& args, std::string& error) {
  if (!args.empty()) {
    error = "counted takes no arguments";
    return false;
  }
  d.Print({{"frames", e.Service<Counter>()->frames}});
  return true;
});

TEST(Driver, ModulesAndTheirCommandsJoinEveryEngine) {
  std::ostringstream out, err;
  {
    EngineOptions o;
    o.assetsDir = QV_TEST_ASSETS;
    Engine e(o);
    Driver d(e, out, err);
    std::istringstream in("frames 3\ncounted\ncounted now\n");
    EXPECT_EQ(d.RunScript(in), 2);
  }
  EXPECT_EQ(out.str(), "{\"frames\":3}\n");
  EXPECT_NE(err.str().find("line 3: counted takes no arguments"), std::string::npos);
}

}  // namespace
}  // namespace qv
