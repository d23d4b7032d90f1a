// DrawSignature, which lets the window skip frames whose picture would not change: every
// change the canvas draws must move it, and changes it does not draw must not.
#include <gtest/gtest.h>

#include <functional>

#include "frontend/canvas.h"
#include "probe_fixture.h"

namespace qv::frontend {
namespace {

// Opens the probe scene, takes a signature, changes something and takes it again, without drawing
// a picture. Widgets are edited directly through W, while Sig passes in what lies outside the
// scene: the draw state and an overlay. Changes that show must give a different number, and hidden
// ones, or time passing on a still screen, the same number. References from W belong to the open
// scene, so they must be fetched again once SetUp reopens it.
struct SignatureTest : test::ProbeTest {
  void SetUp() override { Open("Probe"); }
  Widget& W(const char* path) {
    Widget* w = engine.CurrentScene()->FindWidget(path);
    EXPECT_NE(w, nullptr) << path;
    return *w;
  }
  // The draw state's values are, in order, the pressed widget, the focused widget and the pixel
  // scale.
  uint64_t Sig(const DrawState& st = {}, const Widget* overlay = nullptr) {
    return DrawSignature(engine, overlay, st);
  }
};

TEST_F(SignatureTest, EveryDrawnChangeMovesIt) {
  // Each change receives the fixture and looks its widget up when it runs, because the scene is
  // reopened between cases.
  struct {
    const char* what;
    std::function<void(SignatureTest&)> change;
  } cases[] = {
      {"text", [](SignatureTest& t) { t.W("Go/label").SetText("Stop"); }},
      {"text colour", [](SignatureTest& t) { t.W("Go/label").text->color = {1, 2, 3, 255}; }},
      {"text size", [](SignatureTest& t) { t.W("Go/label").text->size += 2; }},
      {"font", [](SignatureTest& t) { t.W("Go/label").text->font = "bn"; }},
      {"position", [](SignatureTest& t) { t.W("Go").rect.x += 1; }},
      {"rotation", [](SignatureTest& t) { t.W("Turned").rotation += 1; }},
      {"scale", [](SignatureTest& t) { t.W("Squeezed").scaleX *= 0.5f; }},
      {"interactable", [](SignatureTest& t) { t.W("Go").SetInteractable(false); }},
      {"toggle", [](SignatureTest& t) { t.W("Flip").toggle->isOn = !t.W("Flip").toggle->isOn; }},
      {"hidden", [](SignatureTest& t) { t.W("Dialog").SetActive(false); }},
      {"sprite", [](SignatureTest& t) { t.W("Dialog").SetOverrideSprite("other"); }},
      {"fill", [](SignatureTest& t) { t.W("Dialog").SetFill(0.5f); }},
      {"typed text", [](SignatureTest& t) { t.W("Name").input->text += "x"; }},
      {"placeholder", [](SignatureTest& t) { t.W("Name").input->placeholder += "x"; }},
      {"new widget", [](SignatureTest& t) { t.W("Dialog").AddChild(std::make_unique<Widget>()); }},
  };
  for (auto& c : cases) {
    // Without this, changes would pile up: once the "hidden" case had hidden Dialog, the sprite
    // and fill cases would alter a widget that is not drawn. The wrapper ends the test if the
    // scene fails to open, as a fatal failure inside SetUp returns only from the function it
    // occurs in.
    ASSERT_NO_FATAL_FAILURE(SetUp());  // a fresh scene for each
    const uint64_t before = Sig();
    c.change(*this);
    EXPECT_NE(Sig(), before) << c.what;
  }
}

TEST_F(SignatureTest, PressFocusCaretOverlayAndAnimationsMoveIt) {
  const uint64_t plain = Sig();
  EXPECT_NE(Sig({&W("Go"), nullptr, 1}), plain) << "pressed";
  EXPECT_NE(Sig({nullptr, nullptr, 2}), plain) << "pixel scale";
  Widget banner;
  EXPECT_NE(Sig({}, &banner), plain) << "overlay";

  // The caret blinks while a field is focused; time alone changes nothing else here.
  const DrawState focused{nullptr, &W("Name"), 1};
  const uint64_t caretOn = Sig(focused);
  EXPECT_NE(caretOn, plain);
  engine.Frame(0.6);
  EXPECT_NE(Sig(focused), caretOn) << "caret blink";
  EXPECT_EQ(Sig(), plain) << "time passing on a still screen";

  // An animation moves it when its frame changes, not on every tick.
  Widget& w = W("Under");
  w.image.emplace();
  w.animation.emplace();
  w.animation->frames = {"a", "b"};
  // At 2 frames a second each frame lasts 0.5 s: time 0.2 gives 0.4, still frame 0, and time 0.6
  // gives 1.2, which is frame 1.
  w.animation->fps = 2;
  const uint64_t first = Sig();
  w.animation->time = 0.2f;
  EXPECT_EQ(Sig(), first) << "within the first frame";
  w.animation->time = 0.6f;
  EXPECT_NE(Sig(), first) << "second frame";
  w.animation->moveDuration = 2;
  w.animation->moveX = 100;
  // Taken at time 0.6. At 0.7 the frame is still 1 (0.7 times 2 is 1.4), so only the slide can
  // account for the difference.
  const uint64_t moving = Sig();
  w.animation->time = 0.7f;
  EXPECT_NE(Sig(), moving) << "sliding";
}

TEST_F(SignatureTest, HiddenChangesLeaveItAlone) {
  W("Dialog").SetActive(false);
  const uint64_t before = Sig();
  // Yes sits inside the hidden Dialog, so moving it shows nothing, and onClick on the visible Go
  // button names an action that is not drawn.
  W("Dialog/Yes").rect.x += 10;
  W("Go").button->onClick = "Elsewhere";
  EXPECT_EQ(Sig(), before);
}

}  // namespace
}  // namespace qv::frontend
