// Every text the game shows fits its box with the real fonts, in English and Bangla, at a
// readable size: each scene as it opens, and every text that the example plays through the
// game put on screen along the way (toasts, dialogs, timers, results).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "engine/driver.h"
#include "engine/engine.h"
#include "engine/layout.h"
#include "frontend/offscreen.h"
#include "frontend/text.h"
#include "game_scenes.h"

namespace fs = std::filesystem;

namespace qv::frontend {
namespace {

// Best fit may shrink a text, but not below this (logical pixels on the 1280x720 canvas, a
// little over half the 28 px of a button label); a text set smaller to begin with may not
// shrink at all.
constexpr float kReadable = 18;

// The face of the pill buttons (button*.svg, drawn 240x80 and stretched to the button): the
// rounded body inside its rim and above its darker lower edge. A label must stay on it.
bool OnFace(float x, float y, float w, float h) {
  const float sx = w / 240, sy = h / 80, tol = 1;
  const float x0 = 6 * sx - tol, x1 = 234 * sx + tol, y0 = 6 * sy - tol, y1 = 66 * sy + tol;
  const float rx = 28 * sx, ry = 28 * sy;
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  const float dx = (x - std::clamp(x, x0 + rx, x1 - rx)) / rx, dy = (y - std::clamp(y, y0 + ry, y1 - ry)) / ry;
  return dx * dx + dy * dy <= 1;
}

bool IsPill(const Widget& w) {
  if (!w.button || !w.image) return false;
  const std::string& s = w.image->Shown();
  return s.starts_with("button") && s != "buttonRound";
}

class FitChecker {
 public:
  FitChecker() : text_(nullptr) {}

  void CheckTree(const std::string& where, Widget& root) {
    ForEachWidget(root, [&](Widget& w) { Check(where, w); });
  }
  const std::vector<std::string>& Problems() const { return problems_; }
  size_t Checked() const { return seen_.size(); }

 private:
  void Check(const std::string& where, const Widget& w) {
    if (w.input) {
      // The placeholder as the field draws it: one line inside its padding.
      TextPart style = w.text ? *w.text : TextPart{};
      if (!w.text) style.align = Align::Left;
      style.wrap = false;
      const float pad = std::min(20.0f, w.rect.w / 8);
      Measure(where, w, w.input->placeholder, style, std::max(0.0f, w.rect.w - 2 * pad), w.rect.h, nullptr);
      return;
    }
    if (!w.text || w.text->text.empty() || w.text->color.a == 0) return;
    const Widget* pill = IsPill(w) ? &w : (w.Parent() && IsPill(*w.Parent()) ? w.Parent() : nullptr);
    Measure(where, w, w.text->text, *w.text, w.rect.w, w.rect.h, pill);
  }

  void Measure(const std::string& where, const Widget& w, const std::string& text, const TextPart& style, float boxW,
               float boxH, const Widget* pill) {
    if (text.empty()) return;
    std::ostringstream key;
    key << text << '\x1f' << style.size << ',' << static_cast<int>(style.align) << static_cast<int>(style.valign)
        << style.wrap << ',' << boxW << 'x' << boxH << '@' << w.rect.x << ',' << w.rect.y << (pill ? 'p' : '-');
    if (pill) key << pill->rect.w << 'x' << pill->rect.h;
    if (!seen_.insert(key.str()).second) return;

    const TextFit fit = text_.Measure(text, style, boxW, boxH, 1.0f);
    const float floor = std::min(kReadable, static_cast<float>(style.size));
    std::ostringstream why;
    if (!fit.fits)
      why << "spills out of its " << boxW << "x" << boxH << " box (" << fit.w << "x" << fit.h << " at " << fit.size
          << " px)";
    else if (fit.size < floor - 0.01f)
      why << "shrinks from " << style.size << " to " << fit.size << " px to fit its " << boxW << "x" << boxH << " box";
    if (pill && why.str().empty()) {
      // Where the block lands on the button, as the canvas places it.
      float x = style.align == Align::Left ? 0 : style.align == Align::Right ? boxW - fit.w : (boxW - fit.w) / 2;
      float y = style.valign == VAlign::Top ? 0 : style.valign == VAlign::Bottom ? boxH - fit.h : (boxH - fit.h) / 2;
      if (&w != pill) {
        x += w.rect.x;
        y += w.rect.y;
      }
      const float W = pill->rect.w, H = pill->rect.h;
      if (!OnFace(x, y, W, H) || !OnFace(x + fit.w, y, W, H) || !OnFace(x, y + fit.h, W, H) ||
          !OnFace(x + fit.w, y + fit.h, W, H))
        why << "runs over the edge of its " << W << "x" << H << " button: text at " << x << "," << y << ", " << fit.w
            << "x" << fit.h;
    }
    if (!why.str().empty()) problems_.push_back(where + " " + w.Path() + ": \"" + text + "\" " + why.str());
  }

  TextRenderer text_;
  std::set<std::string> seen_;
  std::vector<std::string> problems_;
};

std::string Report(const std::vector<std::string>& problems) {
  std::string s;
  for (auto& p : problems) s += "  " + p + "\n";
  return s;
}

struct TextFitTest : ::testing::Test {
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(InitLibraries(error)) << error;
    ASSERT_NE(std::getenv("QV_ASSETS"), nullptr);
  }
};

// Best fit picks the largest whole size that fits, wrapping as it goes.
TEST_F(TextFitTest, BestFitTakesTheLargestSizeThatFits) {
  TextRenderer text(nullptr);
  auto style = [](int size, bool wrap) {
    TextPart t;
    t.size = size;
    t.wrap = wrap;
    return t;
  };
  const std::string bangla = "সামাজিক মাধ্যমে আমাদের অনুসরণ করুন";
  struct {
    const char* what;
    std::string text;
    TextPart style;
    float w, h;
    bool shrinks;
    int lines;
  } cases[] = {
      {"fits as it is", "Play", style(28, true), 200, 60, false, 1},
      {"one line too wide", bangla, style(28, false), 300, 60, true, 1},
      {"wraps in a tall box", bangla, style(28, true), 300, 120, false, 2},
      {"two lines too tall", bangla, style(28, true), 300, 60, true, 0},
      {"rich sizes shrink along", "<size=40>Big</size> and small", style(28, false), 150, 60, true, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextFit fit = text.Measure(c.text, c.style, c.w, c.h, 1);
    EXPECT_TRUE(fit.fits);
    EXPECT_LE(fit.w, c.w + 1);
    EXPECT_LE(fit.h, c.h + 1);
    if (c.lines) {
      EXPECT_EQ(fit.lines, c.lines);
    }
    if (!c.shrinks) {
      EXPECT_EQ(fit.size, c.style.size);
      continue;
    }
    EXPECT_LT(fit.size, c.style.size);
    // One pixel more would not have fitted: the same text set one size larger must shrink.
    TextPart bigger = c.style;
    bigger.size = static_cast<int>(fit.size) + 1;
    EXPECT_LT(text.Measure(c.text, bigger, c.w, c.h, 1).size, bigger.size);
    // Device pixels: a window at twice the size fits the same text at twice the pixels.
    EXPECT_NEAR(text.Measure(c.text, c.style, c.w, c.h, 2).size, fit.size, 0.5f);
  }
  // Past the smallest size the text spills rather than vanishing.
  TextFit tiny = text.Measure("Unbreakablewordthatcannotfit", style(28, true), 40, 10, 1);
  EXPECT_FALSE(tiny.fits);
  EXPECT_EQ(tiny.size, TextRenderer::kMinFitSize);
}

TEST_F(TextFitTest, EveryTextOfEverySceneFitsInBothLanguages) {
  FitChecker checker;
  const size_t scenes = test::ForEachScene([&](const std::string& name, int lang, Engine& engine) {
    // The controllers put their texts in when the scene starts.
    for (int i = 0; i < 3; ++i) engine.Frame(1.0 / 60);
    if (Scene* s = engine.CurrentScene()) checker.CheckTree(name + (lang ? " (bn)" : " (en)"), s->Root());
  });
  EXPECT_GE(scenes, 10u);
  EXPECT_GT(checker.Checked(), 200u);
  EXPECT_TRUE(checker.Problems().empty()) << checker.Problems().size() << " texts do not fit:\n"
                                          << Report(checker.Problems());
}

// The buttons a player can tap now, in tree order.
std::vector<Widget*> Tappable(Engine& e) {
  std::vector<Widget*> out;
  if (Scene* s = e.CurrentScene())
    ForEachWidget(s->Root(), [&](Widget& w) {
      if (w.button && w.button->interactable && w.ActiveInHierarchy()) out.push_back(&w);
    });
  return out;
}

// Every button of every scene tapped, and every button that tap brings up tapped in turn: the
// dialogs, toasts and next screens they open keep their texts in their boxes.
TEST_F(TextFitTest, TextsBehindEveryButtonFit) {
  FitChecker checker;
  size_t taps = 0;
  // Opens NAME, taps the buttons at PATH (indices into what is tappable at each step) and lets
  // three seconds pass after each, checking every frame; returns what is tappable at the end.
  auto play = [&](const std::string& name, int lang, const std::vector<size_t>& path) {
    std::vector<size_t> after;
    auto engine = test::OpenScene(name, lang);
    if (!engine) return after;
    std::string where = name + (lang ? " (bn)" : " (en)");
    engine->AddFramePoller([&] {
      if (Scene* s = engine->CurrentScene()) checker.CheckTree(where, s->Root());
    });
    auto run = [&] {
      for (int i = 0; i < 60; ++i) engine->Frame(1.0 / 20);
    };
    run();
    for (size_t step : path) {
      auto buttons = Tappable(*engine);
      if (step >= buttons.size() || engine->QuitRequested()) return after;
      where += " > " + buttons[step]->name;
      engine->CurrentScene()->Click(*buttons[step]);
      ++taps;
      run();
    }
    if (!engine->QuitRequested())
      for (size_t i = 0; i < Tappable(*engine).size(); ++i) after.push_back(i);
    return after;
  };
  for (auto& name : test::SceneNames())
    for (int lang : {0, 1})
      for (size_t first : play(name, lang, {}))
        for (size_t second : play(name, lang, {first})) play(name, lang, {first, second});
  EXPECT_GT(taps, 200u);
  EXPECT_TRUE(checker.Problems().empty()) << checker.Problems().size() << " texts do not fit:\n"
                                          << Report(checker.Problems());
}

// The examples play through the menu, the first run, matches and results; every text on screen
// at every frame is checked, in the script's own language and in the other one.
TEST_F(TextFitTest, TextsShownWhilePlayingFitInBothLanguages) {
  FitChecker checker;
  size_t scripts = 0;
  for (auto& e : fs::directory_iterator(fs::path(QV_EXAMPLES))) {
    if (e.path().extension() != ".drive") continue;
    std::ifstream in(e.path());
    std::stringstream original;
    original << in.rdbuf();
    for (int lang : {0, 1}) {
      // A script that plays the first-run language screen makes its own choice there.
      const bool choosesLanguage = original.str().find("scene LanguageChoice") != std::string::npos;
      if (choosesLanguage && lang == 1) continue;
      const std::string text =
          (choosesLanguage ? "" : "set langsys int " + std::to_string(lang) + "\n") +
          std::regex_replace(original.str(), std::regex("set langsys int [0-9]+"), "set langsys int " + std::to_string(lang));
      Engine engine(test::GameOptions());  // seeded as the examples are run
      std::ostringstream out, err;
      Driver driver(engine, out, err);
      const std::string where = e.path().stem().string() + (lang ? " (bn)" : " (en)");
      engine.AddFramePoller([&] {
        if (Scene* s = engine.CurrentScene()) checker.CheckTree(where + " " + s->Name(), s->Root());
      });
      std::istringstream script(text);
      EXPECT_EQ(driver.RunScript(script), 0) << where << ":\n" << err.str();
      if (Scene* s = engine.CurrentScene()) checker.CheckTree(where + " " + s->Name(), s->Root());
    }
    ++scripts;
  }
  EXPECT_GE(scripts, 3u);
  EXPECT_GT(checker.Checked(), 200u);
  EXPECT_TRUE(checker.Problems().empty()) << checker.Problems().size() << " texts do not fit:\n"
                                          << Report(checker.Problems());
}

}  // namespace
}  // namespace qv::frontend
