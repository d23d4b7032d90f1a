// Taps and typing on a probe scene: which control a tap reaches, and what typing does.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "frontend/input.h"
#include "engine/layout.h"

namespace qv::frontend {
namespace {

class FrontendProbe : public Controller {
 public:
  std::vector<std::string> calls;
  void Describe(Binder& b) override {
    for (const char* op : {"Go", "Under", "Squeezed", "Turned", "Behind", "Yes"})
      b.Op(op, [this, op] { calls.push_back(op); });
    b.OpBool("Flip", [this](bool on) { calls.push_back(on ? "Flip on" : "Flip off"); });
    b.OpString("NameTyped", [this](const std::string& t) { calls.push_back("typed " + t); });
    b.OpString("NameDone", [this](const std::string& t) { calls.push_back("done " + t); });
  }
};
QV_REGISTER_CONTROLLER(FrontendProbe);

struct InputTest : ::testing::Test {
  Engine engine{[] {
    EngineOptions o;
    o.assetsDir = QV_PROBE_ASSETS;
    return o;
  }()};
  InputRouter router;
  void SetUp() override { ASSERT_TRUE(engine.LoadSceneNow("Probe")) << engine.LastError(); }
  std::vector<std::string>& calls() { return engine.CurrentScene()->Find<FrontendProbe>()->calls; }
  void Tap(float x, float y) {
    router.PointerDown(engine, x, y);
    router.PointerUp(engine, x, y);
  }
  Widget& W(const char* path) { return *engine.CurrentScene()->FindWidget(path); }
};

TEST_F(InputTest, TapsReachTheTopMostControlUnderThePoint) {
  struct {
    float x, y;
    const char* want;  // nullptr: no call
  } cases[] = {
      {150, 150, "Go"},         // on the label drawn over the button
      {450, 150, nullptr},      // a locked button on top swallows the tap
      {710, 150, nullptr},      // outside the squeezed button (its centre half remains)
      {760, 150, "Squeezed"},
      {800, 260, "Turned"},     // turned 90°: now tall and narrow about its centre
      {720, 350, nullptr},
      {1050, 450, nullptr},     // behind a dialog panel
      {1050, 50, "Yes"},
      {50, 50, nullptr},
  };
  for (auto& c : cases) {
    calls().clear();
    Tap(c.x, c.y);
    if (c.want)
      EXPECT_EQ(calls(), std::vector<std::string>{c.want}) << c.x << "," << c.y;
    else
      EXPECT_TRUE(calls().empty()) << c.x << "," << c.y << " reached " << calls().front();
  }
}

TEST_F(InputTest, PressShowsUntilReleaseAndDraggingOffCancels) {
  router.PointerDown(engine, 150, 150);
  EXPECT_EQ(router.Pressed(engine), &W("Go"));
  router.PointerUp(engine, 600, 600);
  EXPECT_EQ(router.Pressed(engine), nullptr);
  EXPECT_TRUE(calls().empty());

  router.PointerDown(engine, 150, 150);
  W("Go").SetActive(false);  // hidden while held: no tap, no pressed look
  EXPECT_EQ(router.Pressed(engine), nullptr);
  router.PointerUp(engine, 150, 150);
  EXPECT_TRUE(calls().empty());
}

TEST_F(InputTest, TogglesFlip) {
  Tap(150, 330);
  Tap(150, 330);
  EXPECT_EQ(calls(), (std::vector<std::string>{"Flip on", "Flip off"}));
  EXPECT_FALSE(W("Flip").toggle->isOn);
}

TEST_F(InputTest, TypingEditsTheFocusedFieldByCodePoint) {
  router.Text(engine, "x");  // nothing focused: ignored
  Tap(200, 540);
  ASSERT_EQ(router.Focused(engine), &W("Name"));
  EXPECT_TRUE(W("Name").input->focused);
  router.Text(engine, "অনি");
  router.Backspace(engine);  // drops the vowel sign only
  router.Text(engine, "k1234");  // the limit is five characters
  router.Enter(engine);
  EXPECT_EQ(calls(), (std::vector<std::string>{"typed অনি", "typed অন", "typed অনk12", "done অনk12"}));
  EXPECT_EQ(router.Focused(engine), nullptr);
  EXPECT_FALSE(W("Name").input->focused);
}

TEST_F(InputTest, TappingAwayFinishesTheEditAndNumericFieldsTakeDigits) {
  Tap(700, 540);
  router.Text(engine, "1a2-");
  Tap(150, 150);
  EXPECT_EQ(W("Digits").input->text, "12");
  EXPECT_EQ(router.Focused(engine), nullptr);
  EXPECT_EQ(calls(), std::vector<std::string>{"Go"});
}

TEST_F(InputTest, ASceneChangeDropsFocusAndPress) {
  Tap(200, 540);
  router.PointerDown(engine, 150, 150);
  ASSERT_TRUE(engine.LoadSceneNow("Probe"));
  EXPECT_EQ(router.Focused(engine), nullptr);
  EXPECT_EQ(router.Pressed(engine), nullptr);
  router.Text(engine, "x");
  router.PointerUp(engine, 150, 150);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace qv::frontend
