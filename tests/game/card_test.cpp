// The squeeze flip of a seat card, on the engine's fixed-rate updates.
#include "match_fixture.h"

namespace qv::test {
namespace {

// Checks the curve evaluator on its own, then drives one seat card's flip through 0.02 s frames.
// The fixture opens the single-player scene and puts a known curve on the card's flipper, so the
// expected widths follow from arithmetic. The flip tests keep the handle that FlipCard2 returns
// and watch it together with the card's width and picture.
TEST(CardCurve, EvaluatesPiecewiseLinearlyAndHoldsItsEnds) {
  const std::vector<float> squeeze{1, 0, 1};
  struct Case {
    std::vector<float> curve;
    float t, want;
  } cases[] = {
      {squeeze, 0, 1},     {squeeze, 0.25f, 0.5f}, {squeeze, 0.5f, 0}, {squeeze, 0.75f, 0.5f},
      {squeeze, 1, 1},     {squeeze, -1, 1},       {squeeze, 2, 1},    {{0.3f}, 0.7f, 0.3f},
      {{}, 0.5f, 1},       {{0, 1, 0, 1}, 0.5f, 0.5f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(EvaluateCurve(c.curve, c.t), c.want) << "t " << c.t;
}

struct CardFlip : MatchFixture {
  Widget* card = nullptr;
  CardFlipper* flipper = nullptr;
  void SetUp() override {
    MatchFixture::SetUp();
    // The goal has to be stored before the scene opens, because a single-player match without one
    // ends on its first frame.
    Goal(keys::goalLevels, 3);
    Open();
    card = W("cardImgeHolder[1]");
    flipper = card->Get<CardFlipper>();
    ASSERT_NE(flipper, nullptr);
    flipper->scaleCurve = {1, 0, 1};
  }
};

TEST_F(CardFlip, TakesTwentyFiveFixedStepsAndChangesThePictureHalfWay) {
  auto h = flipper->FlipCard2("cardBack", "facePolice");
  std::vector<float> widths{card->scaleX};
  std::vector<std::string> pictures{card->image->sprite};
  int steps = 1;
  while (h.Running() && steps < 100) {
    engine.Frame(0.02);
    // The frame that ends the flip is not recorded, so index 0 is the state right after the call
    // and index 24 the last running step.
    if (h.Running()) {
      widths.push_back(card->scaleX);
      pictures.push_back(card->image->sprite);
      ++steps;
    }
  }
  EXPECT_EQ(steps, 25);
  EXPECT_FLOAT_EQ(widths[0], 1.0f);
  // Each step is worth 0.04 of progress: index 12 stands at 0.48, where the curve gives 1 - 0.96 =
  // 0.04.
  EXPECT_NEAR(widths[12], 0.04f, 1e-4) << "narrowest at the middle step";
  EXPECT_NEAR(widths[24], 0.92f, 1e-4);
  EXPECT_EQ(pictures[11], "cardBack");
  EXPECT_EQ(pictures[12], "facePolice") << "the picture changes once progress reaches one half";
  EXPECT_EQ(card->image->sprite, "facePolice");
  EXPECT_FLOAT_EQ(card->scaleX, 1.0f) << "the card rests at full width";
}

TEST_F(CardFlip, ASecondFlipDoesNotStopTheFirst) {
  auto first = flipper->FlipCard2("cardBack", "faceMaster");
  for (int i = 0; i < 5; ++i) engine.Frame(0.02);
  auto second = flipper->FlipCard2("cardBack", "cardWho");
  EXPECT_TRUE(first.Running());
  // With the five frames above, these twenty complete the first flip's 25 steps; the second has
  // had only 20 and needs five more.
  for (int i = 0; i < 20; ++i) engine.Frame(0.02);
  EXPECT_FALSE(first.Running());
  EXPECT_TRUE(second.Running());
  for (int i = 0; i < 5; ++i) engine.Frame(0.02);
  EXPECT_FALSE(second.Running());
  EXPECT_EQ(card->image->sprite, "cardWho");
}

}  // namespace
}  // namespace qv::test
