// Drawing on the offscreen canvas: fills, rotation, visibility, text colour, missing sprites.
#include <gtest/gtest.h>

#include "probe_fixture.h"

namespace qv::frontend {
namespace {

// Test scenes are drawn on an offscreen canvas and checked by reading single pixels at points well
// inside or outside the expected shapes. The "Fills" scene covers fill methods, visibility and
// text, while "Derived" covers pictures whose turned or partly filled copies are made by the
// renderer. A test that changes a widget's fields calls Touch and then Render before it reads
// pixels again. The renderer's caches are watched by their counts, so that repeated drawing does
// not make them grow.
struct CanvasTest : test::ProbeTest {
  void SetUp() override { Draw("Fills"); }
  bool Lit(int x, int y) {
    Color c = canvas->Pixel(x, y);
    return c.r + c.g + c.b > 0;
  }
};

TEST_F(CanvasTest, FillMethodsCutThePictureFromTheRightOrigin) {
  // The y axis points down, so a vertical fill from the bottom is lit at y 180 and dark at y 100.
  struct {
    int x, y;
    bool lit;
    const char* what;
  } cases[] = {
      {150, 50, true, "radial quarter: top right"},  {50, 50, false, "radial: top left"},
      {150, 150, false, "radial: bottom right"},     {50, 150, false, "radial: bottom left"},
      {350, 50, true, "horizontal: left half"},      {450, 50, false, "horizontal: right half"},
      {650, 180, true, "vertical: from the bottom"}, {650, 100, false, "vertical: above the fill"},
      {900, 100, true, "turned: below its old box"}, {980, 25, false, "turned: old far end"},
      {100, 500, false, "inactive widget"},          {400, 500, false, "missing sprite draws nothing"},
  };
  for (auto& c : cases) EXPECT_EQ(Lit(c.x, c.y), c.lit) << c.what;
  EXPECT_EQ(canvas->Pixel(150, 50), (Color{255, 0, 0, 255}));
}

TEST_F(CanvasTest, RichTextColoursComeFromThePalette) {
  int red = 0, other = 0;
  // One pixel in four is sampled, 10,000 in all, and black ones are skipped as background. The
  // limits are therefore counts of samples, not of pixels.
  for (int y = 250; y < 350; y += 2)
    for (int x = 0; x < 400; x += 2) {
      Color c = canvas->Pixel(x, y);
      if (c.r == 0 && c.g == 0 && c.b == 0) continue;
      (c.r > 150 && c.g < 110 && c.b < 120 ? red : other)++;
    }
  EXPECT_GT(red, 100);
  EXPECT_LT(other, red / 2);  // only anti-aliased edges are not palette red
}

TEST_F(CanvasTest, ChangesShowOnTheNextFrameAndTextIsCached) {
  auto* radial = engine.CurrentScene()->FindWidget("radial");
  radial->image->fillAmount = 1;
  radial->Touch();
  canvas->Render(engine);
  EXPECT_TRUE(Lit(50, 150));
  size_t blocks = canvas->Renderer().Text().CachedBlocks();
  canvas->Render(engine);
  // Drawing the same text again must find its block in the cache; a higher count would mean that
  // it was laid out anew for each frame.
  EXPECT_EQ(canvas->Renderer().Text().CachedBlocks(), blocks);
}

// Pictures with pixels of their own: the radial fill and the turned copies are made from them.
struct DerivedTest : test::ProbeTest {
  void SetUp() override { Draw("Derived"); }
  static constexpr Color kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};
};

TEST_F(DerivedTest, RadialFillsAndTurnedPicturesKeepTheirPixels) {
  // The picture is red on the left and blue on the right. A half turn swaps the sides, while the
  // eighth turn lowers the red half and raises the blue one. Colours are compared exactly, so
  // blending at these points would fail.
  struct {
    int x, y;
    Color want;
    const char* what;
  } cases[] = {
      {150, 50, kBlue, "radial quarter: top right"},   {50, 50, kBlack, "radial: top left"},
      {150, 150, kBlack, "radial: bottom right"},      {50, 150, kBlack, "radial: bottom left"},
      {340, 100, kBlue, "half turn: right half left"}, {460, 100, kRed, "half turn: left half right"},
      {800, 150, kRed, "eighth turn: left half below"}, {800, 50, kBlue, "eighth turn: right half above"},
      {705, 5, kBlack, "eighth turn: old corner empty"},
  };
  for (auto& c : cases) EXPECT_EQ(canvas->Pixel(c.x, c.y), c.want) << c.what;
}

TEST_F(DerivedTest, RadialFillFollowsItsAmount) {
  auto* ring = engine.CurrentScene()->FindWidget("ring");
  // 0.6 of a turn is 216 degrees clockwise from the top. The bottom right point lies at 135
  // degrees and is covered; the bottom left one, at 225, is just outside.
  ring->image->fillAmount = 0.6f;
  ring->Touch();
  canvas->Render(engine);
  EXPECT_EQ(canvas->Pixel(150, 150), kBlue);  // now past half a turn
  EXPECT_EQ(canvas->Pixel(50, 150), kBlack);
  ring->image->fillAmount = 0;
  ring->Touch();
  canvas->Render(engine);
  EXPECT_EQ(canvas->Pixel(150, 50), kBlack);
}

TEST_F(DerivedTest, TurnedCopiesLastOnlyWhileDrawn) {
  auto* wheel = engine.CurrentScene()->FindWidget("wheel");
  auto& derived = canvas->Renderer().Derived();
  // The count for the scene at rest, including the copies that its other widgets need.
  const size_t still = derived.Count();
  // A wheel spinning in eighth turns comes back to the same eight copies.
  for (int i = 0; i < 32; ++i) {
    // The 32 frames go four times through the same eight angles, 0 to 315 degrees, so at most
    // eight copies may be added.
    wheel->rotation = 45.0f * static_cast<float>(i % 8);
    wheel->Touch();
    canvas->Render(engine);
  }
  EXPECT_LE(derived.Count(), still + 8);
  EXPECT_GT(derived.Count(), still);
  // At rest, the others are dropped after a while.
  for (int i = 0; i < 200; ++i) canvas->Render(engine);
  // The wheel rests at its last angle, 315 degrees. Only the copy for that angle may remain, so
  // the count falls back exactly to where it began.
  EXPECT_EQ(derived.Count(), still);
}

// The renderer copies a sprite pixel for pixel only when its texture is the size it is drawn at.
TEST_F(DerivedTest, SpritesAreMadeAtTheSizeTheyAreDrawn) {
  // The picture is square, so keeping its proportions limits it to the shorter side of the box:
  // 200x100 gives 100x100 and 60x90 gives 60x60. Otherwise the texture takes the size of the box.
  struct {
    int w, h;
    bool keepAspect;
    int texW, texH;
  } cases[] = {{200, 100, false, 200, 100}, {200, 100, true, 100, 100}, {60, 90, false, 60, 90}, {60, 90, true, 60, 60}};
  for (auto& c : cases) {
    int aspectW = 0, aspectH = 0, w = 0, h = 0;
    SDL_Texture* tex = canvas->Renderer().Sprites().Get(engine.Res(), "halves", c.w, c.h, c.keepAspect, &aspectW, &aspectH);
    ASSERT_TRUE(tex);
    SDL_QueryTexture(tex, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, c.texW) << c.w << "x" << c.h << (c.keepAspect ? " fitted" : " filled");
    EXPECT_EQ(h, c.texH) << c.w << "x" << c.h << (c.keepAspect ? " fitted" : " filled");
    EXPECT_EQ(aspectW, aspectH) << "the picture's own proportions are square";
  }
}

}  // namespace
}  // namespace qv::frontend
