// The driver's command parsing and errors (the happy path runs through the real program).
#include <gtest/gtest.h>

#include <sstream>

#include "demo_controllers.h"
#include "engine/driver.h"
#include "engine/log.h"

namespace qv {
namespace {

// Runs a whole script on an engine of its own. The engine and the driver end with the constructor,
// so a test reads just the status and the two streams.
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

// Each message is looked for as a part of the error output, line number included. The two UTF-8
// cases fail in different ways: C3 announces two bytes but a bracket follows, and E0 announces
// three bytes but the text ends after two.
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
      {"scene Demo\ntype Nick \"ab", "line 2: type Nick: the quoted text has no closing quote"},
      {"scene Demo\ntype Nick \"ab\" cd", "line 2: type Nick: nothing but a comment may follow the closing quote"},
      {"scene Demo\ntype Nick ab\xC3(", "line 2: type Nick: the text is not valid UTF-8"},
      {"scene Demo\ntype Nick \xE0\xA6", "line 2: type Nick: the text is not valid UTF-8"},
      {"await bogus", "line 1: await takes one of: scene, visible, text, log"},
      {"await visible", "line 1: await visible needs a widget"},
      {"await scene Demo soon", "line 1: \"soon\" is not a number of seconds to wait"},
      {"await text title \"Hel", "line 1: await text title: the quoted text has no closing quote"},
      {"scene Demo\ntapping Count", "line 2: tapping needs widgets and a line to run"},
      {"scene Demo\ntapping Count tapping Add wait 1", "line 2: tapping cannot hold another tapping"},
  };
  for (auto& c : cases) {
    DriverRun r(c.script);
    EXPECT_EQ(r.status, 2) << c.script;
    EXPECT_NE(r.err.str().find(c.message), std::string::npos) << c.script << " -> " << r.err.str();
  }
}

// Notes each operation that reaches it, with its argument, in order of arrival. Buttons pass
// different numbers, so "tapped 4" tells which one was reached.
class ReachProbe : public Controller {
 public:
  std::vector<std::string> calls;
  void Describe(Binder& b) override {
    b.OpInt("Tapped", [this](int n) { calls.push_back("tapped " + std::to_string(n)); });
    b.OpBool("Flipped", [this](bool on) { calls.push_back(on ? "on" : "off"); });
    b.OpString("Typed", [this](const std::string& t) { calls.push_back("typed " + t); });
  }
};
QV_REGISTER_CONTROLLER(ReachProbe);

struct DriverOn : ::testing::Test {
  // Members are built in this order and destroyed in reverse: the driver is handed the engine and
  // both streams, so it has to come last.
  Engine engine{[] {
    EngineOptions o;
    o.assetsDir = QV_TEST_ASSETS;
    return o;
  }()};
  std::ostringstream out, err;
  Driver driver{engine, out, err};
  template <class C>
  C& Open(const char* scene) {
    // Going through the driver means the scene has run its first frame by the time the controller
    // is returned, so frame counts in these tests start at 1.
    EXPECT_TRUE(driver.RunLine(std::string("scene ") + scene, 1)) << err.str();
    return *engine.CurrentScene()->Find<C>();
  }
};

// A tap lands at the target's centre and reaches whatever the window would give it there.
TEST_F(DriverOn, TapReachesOnlyWhatAFingerAtItsCentreWould) {
  auto& probe = Open<ReachProbe>("Reach");
  struct Case {
    const char* line;
    const char* call;  // nullptr: ignored, with WHY
    const char* why;
  } cases[] = {
      {"tap Open", "tapped 1", nullptr},
      {"tap Labelled", "tapped 2", nullptr},  // its text label is drawn over it
      {"tap Over", "tapped 4", nullptr},
      {"tap Tip", "tapped 8", nullptr},  // inside a scaled panel
      {"tap Yes", "tapped 10", nullptr},
      {"tap Under", nullptr, "Canvas/Under is covered by Canvas/Over"},
      {"tap Beneath", nullptr, "Canvas/Beneath is covered by Canvas/Locked"},
      {"tap Behind", nullptr, "Canvas/Behind is covered by Canvas/dialog"},
      {"type Field Ana", nullptr, "Canvas/Field is covered by Canvas/dialog"},
      {"tap Off", nullptr, "Canvas/Off lies off the screen"},
      {"tap Flat", nullptr, "Canvas/Flat has no area to tap"},
  };
  for (auto& c : cases) {
    probe.calls.clear();
    out.str("");
    // A tap that can't reach its target is no error: the line succeeds and the output says why it
    // was ignored.
    ASSERT_TRUE(driver.RunLine(c.line, 2)) << c.line << ": " << err.str();
    if (c.call) {
      EXPECT_EQ(probe.calls, std::vector<std::string>{c.call}) << c.line;
      EXPECT_EQ(out.str().find("ignored"), std::string::npos) << c.line << ": " << out.str();
    } else {
      EXPECT_TRUE(probe.calls.empty()) << c.line << " reached " << probe.calls.front();
      EXPECT_NE(out.str().find(std::string("\"why\":\"") + c.why + "\""), std::string::npos) << c.line << ": " << out.str();
    }
  }
  out.str("");
  driver.RunLine("tap Under", 3);
  EXPECT_NE(out.str().find("\"coveredBy\":\"Canvas/Over\""), std::string::npos) << out.str();
}

TEST_F(DriverOn, SceneReturnsOnceItsFirstFrameHasRun) {
  auto& demo = Open<test::DemoController>("Demo");
  EXPECT_EQ(demo.starts, 1);
  EXPECT_EQ(demo.updates, 1);
  EXPECT_EQ(engine.FrameCount(), 1u);
}

// Typing gives the field the text as written, cut to its limit in letters (code points).
TEST_F(DriverOn, TypeGivesTheTextAsWrittenUpToTheFieldsLimit) {
  auto& demo = Open<test::DemoController>("Demo");  // Nick takes 8 letters
  // The limit counts code points, so vowel signs and the joining sign each use one of the 8: the
  // Bengali name loses its last vowel sign and the second word. Without quotes inner blanks stay,
  // and inside quotes a backslash keeps the next quote or backslash as text.
  struct Case {
    const char* line;
    const char* text;
  } cases[] = {
      {"type Nick অনিন্দিতা রায়", "অনিন্দিত"},
      {"type Nick \"   \"", "   "},
      {"type Nick \"  ab \"   # the quotes keep the blanks", "  ab "},
      {"type Nick \"say \\\"hi\\\"\"", "say \"hi\""},
      {"type Nick \"a\\\\b\"", "a\\b"},
      {"type Nick Ana  Bo", "Ana  Bo"},
      {"type Nick \"\"", ""},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(driver.RunLine(c.line, 2)) << c.line << ": " << err.str();
    EXPECT_EQ(demo.nick, c.text) << c.line;
    EXPECT_EQ(engine.CurrentScene()->FindWidget("Nick")->input->text, c.text) << c.line;
  }

  auto& probe = Open<ReachProbe>("Reach");
  // The letter is dropped before the cut to four: -12a34 becomes -1234 and then -123. Cutting
  // first would leave -12. The minus sign counts towards the four.
  ASSERT_TRUE(driver.RunLine("type Amount -12a34", 2));  // numeric, four letters
  EXPECT_EQ(probe.calls, std::vector<std::string>{"typed -123"});
}

// Each await runs frames until its condition holds, and no frame when it already does.
TEST_F(DriverOn, AwaitRunsFramesUntilItsConditionHolds) {
  auto& demo = Open<test::DemoController>("Demo");  // frame 1
  // Changes the scene at set frame numbers, so each await below must stop in the very frame where
  // its condition comes true.
  engine.AddFramePoller([&] {
    switch (engine.FrameCount()) {
      case 10: demo.panel->SetActive(true); break;
      case 20: demo.title->SetText("<b>Round 2</b>"); break;
      case 30: log::Info("the deal is done"); break;
      case 40: engine.LoadScene("Reach"); break;
    }
  });
  // The cases share one engine and their order matters. The second finds Press already visible and
  // stays at frame 10; frames 15 goes from 20 to 35, passing frame 30, so the log line is there
  // before its await begins.
  struct Case {
    const char* line;
    uint64_t frame;  // the frame count after it
  } cases[] = {
      {"await visible Press", 10},
      {"await visible panel/Press 5", 10},
      {"await text title \"Round 2\" # a comment", 20},
      {"frames 15", 35},
      {"await log \"deal is\"", 35},  // logged during the frames before
      {"await scene Reach 1", 40},
      {"await scene Reach", 40},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(driver.RunLine(c.line, 2)) << c.line << ": " << err.str();
    EXPECT_EQ(engine.FrameCount(), c.frame) << c.line;
  }
  // That log line has answered its await.
  EXPECT_FALSE(driver.RunLine("await log \"deal is\" 0.1", 3));
  // A wait that runs out gives status 3, apart from the 2 of a line that can't be run.
  EXPECT_EQ(driver.FailureStatus(), 3);
  EXPECT_NE(err.str().find("line 3: await log \"deal is\" did not hold within 0.1 s"), std::string::npos) << err.str();
}

// While its line runs, `tapping` taps the first of its widgets a finger would reach, one tap
// every kTapGapSeconds, and stops with the line.
TEST_F(DriverOn, TappingTapsTheFirstReachableWidgetAtAPlayersPaceWhileItsLineRuns) {
  auto& probe = Open<ReachProbe>("Reach");  // frame 1
  engine.AddFramePoller([&] {
    if (engine.FrameCount() == 30) engine.CurrentScene()->FindWidget("dialog")->SetActive(false);
  });
  out.str("");
  // 60 frames of 1/60 s: taps after frames 1, 19, 37 and 55 of the line. Behind, first in the
  // list, is under the dialog until frame 30; the others are never in reach.
  ASSERT_TRUE(driver.RunLine("tapping Nope,Under,Flat,Off,Locked,Behind,Open wait 1", 2)) << err.str();
  // The line starts after engine frame 1, so its taps fall after engine frames 2, 20, 38 and 56.
  // The dialog goes at frame 30: the first two taps pass over Behind to Open, the last two reach
  // Behind.
  EXPECT_EQ(probe.calls, (std::vector<std::string>{"tapped 1", "tapped 1", "tapped 9", "tapped 9"}));
  std::vector<std::string> tapped;
  std::istringstream lines(out.str());
  for (std::string l; std::getline(lines, l);) {
    auto j = nlohmann::json::parse(l);
    EXPECT_NE(j.value("event", ""), "ignored") << "what it passes over is not reported: " << l;
    if (j.value("event", "") == "tapped") tapped.push_back(j.value("path", ""));
  }
  EXPECT_EQ(tapped, (std::vector<std::string>{"Canvas/Open", "Canvas/Open", "Canvas/Behind", "Canvas/Behind"}));
  // 30 frames are longer than the gap of 18 between taps, so a tapping that went on would show
  // here.
  ASSERT_TRUE(driver.RunLine("frames 30", 3));
  EXPECT_EQ(probe.calls.size(), 4u) << "no taps once the line is done";
}

// The bracketed part says what was found instead. An await without a number allows 10 seconds, one
// with 0 must hold at once, and a tapping in front passes on the failure of its line.
TEST(Driver, AnAwaitThatTimesOutFailsTheScriptWithStatus3) {
  struct Case {
    const char* script;
    const char* message;
  } cases[] = {
      {"scene Demo\nawait visible Press 0.5", "line 2: await visible Press did not hold within 0.5 s (it is hidden)"},
      {"scene Demo\nawait visible Nope 0.5",
       "line 2: await visible Nope did not hold within 0.5 s (scene Demo has no widget \"Nope\")"},
      {"scene Demo\nawait text title Bye", "line 2: await text title \"Bye\" did not hold within 10 s (its text is \"Hello\")"},
      {"scene Demo\nawait scene Reach 0", "line 2: await scene Reach did not hold within 0 s (the scene is Demo)"},
      {"scene Demo\ntapping Count await visible Press 0.5", "line 2: await visible Press did not hold within 0.5 s"},
  };
  for (auto& c : cases) {
    DriverRun r(c.script);
    EXPECT_EQ(r.status, 3) << c.script;
    EXPECT_NE(r.err.str().find(c.message), std::string::npos) << c.script << " -> " << r.err.str();
  }
}

// Under --speed the frames keep to the wall clock: SPEED game seconds to a wall second.
TEST_F(DriverOn, SpeedPacesFramesByTheWallClock) {
  using namespace std::chrono;
  // A clock moved by hand: sleeping sets it to the requested time, so the test spends no real time
  // waiting and the sleeps can be compared exactly.
  Driver::TimePoint now{};
  std::vector<double> sleptTo;  // wall seconds
  auto at = [&] { return duration<double>(now.time_since_epoch()).count(); };
  Driver paced(engine, out, err, 0.25);
  paced.SetSpeed(2, {[&] { return now; }, [&](Driver::TimePoint t) {
                       now = t;
                       sleptTo.push_back(at());
                     }});
  ASSERT_TRUE(paced.RunLine("frames 4", 1));
  // Frames last 0.25 game seconds, which at speed 2 is 0.125 wall seconds. The first is due at
  // once, so four frames need three sleeps.
  EXPECT_EQ(sleptTo, (std::vector<double>{0.125, 0.25, 0.375}));
  // A device held up for a second runs back to back until it is in step again.
  now += seconds(1);
  // The clock now reads 1.375. The wait of 3 makes 12 frames; the eight due from 0.5 to 1.375 run
  // without a sleep, and the last four are slept for.
  sleptTo.clear();
  ASSERT_TRUE(paced.RunLine("wait 3", 2));  // frames due at 0.5 .. 1.875 s
  EXPECT_EQ(sleptTo, (std::vector<double>{1.5, 1.625, 1.75, 1.875}));
  EXPECT_DOUBLE_EQ(engine.Time(), 4.0);
}

TEST(Driver, QueuedDrawOutsideItsRangeIsAnErrorNamingTheLine) {
  EngineOptions o;
  o.assetsDir = QV_TEST_ASSETS;
  Engine e(o);
  std::ostringstream out, err;
  Driver d(e, out, err);
  ASSERT_TRUE(d.RunLine("scene Demo", 1));
  // 20 is accepted here because the range is known only once a draw is made; the error then names
  // the line running at that moment.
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

// The poller keeps a reference to the service, which belongs to the engine, so the counter is made
// before the poller is added.
QV_REGISTER_ENGINE_MODULE("test-counter", [](Engine& e) {
  auto& c = e.AddService<Counter>();
  e.AddFramePoller([&c] { ++c.frames; });
});

QV_REGISTER_DRIVER_COMMAND("counted", "", "prints the frames counted",
                           [](Driver& d, Engine& e, const std::string& args, std::string& error) {
                             if (!args.empty()) {
                               error = "counted takes no arguments";
                               return false;
                             }
                             d.Print({{"frames", e.Service<Counter>()->frames}});
                             return true;
                           });
// Begins with the whole name of the command above. The longer name has to win, or "counted twice"
// would run counted with the argument twice and fail.
QV_REGISTER_DRIVER_COMMAND("counted twice", "", "prints twice the frames counted",
                           [](Driver& d, Engine& e, const std::string&, std::string&) {
                             d.Print({{"twice", 2 * e.Service<Counter>()->frames}});
                             return true;
                           });

TEST(Driver, ModulesAndTheirCommandsJoinEveryEngine) {
  std::ostringstream out, err;
  {
    EngineOptions o;
    o.assetsDir = QV_TEST_ASSETS;
    Engine e(o);
    Driver d(e, out, err);
    std::istringstream in("frames 3\ncounted\ncounted twice\ncounted now\n");
    EXPECT_EQ(d.RunScript(in), 2);
  }
  // The whole output is compared, so frames and the failed line must print nothing.
  EXPECT_EQ(out.str(), "{\"frames\":3}\n{\"twice\":6}\n");
  EXPECT_NE(err.str().find("line 4: counted takes no arguments"), std::string::npos);
  const std::string help = DriverCommands::Help();
  // The newline and two spaces tie each usage to the start of a help line; a command registered
  // above and others that are not are both looked for.
  for (const char* usage : {"\n  counted twice ", "\n  await text PATH TEXT [SECONDS] ", "\n  tap PATH "})
    EXPECT_NE(help.find(usage), std::string::npos) << usage << " in\n" << help;
}

}  // namespace
}  // namespace qv
