// The window skips frames whose picture would not change, judged by DrawSignature: on the
// game's own scenes, an unchanged signature must mean an unchanged picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "frontend/canvas.h"
#include "frontend/offscreen.h"
#include "game_scenes.h"

namespace qv::frontend {
namespace {

// Every scene runs for a few seconds, drawn after each frame: wherever the signature stays
// the same the picture must stay the same too. Still screens settle; animated ones keep moving.
TEST(Redraw, AFrameWithTheSameSignatureDrawsTheSamePicture) {
  ASSERT_NE(std::getenv("QV_ASSETS"), nullptr);
  std::string error;
  auto canvas = OffscreenCanvas::Create(error);
  ASSERT_TRUE(canvas) << error;
  std::map<std::string, int> changesLate, changesEarly;
  const size_t scenes = test::ForEachScene([&](const std::string& name, int lang, Engine& engine) {
    uint64_t lastSig = 0;
    std::vector<uint32_t> lastPx;
    constexpr int kFrames = 80;  // four seconds at 20 frames a second
    for (int i = 0; i < kFrames; ++i) {
      engine.Frame(1.0 / 20);
      const uint64_t sig = DrawSignature(engine, nullptr, {});
      canvas->Render(engine);
      std::vector<uint32_t> px = canvas->Pixels();
      ASSERT_FALSE(px.empty());
      if (i > 0 && sig == lastSig) {
        EXPECT_TRUE(px == lastPx) << name << (lang ? " (bn)" : " (en)") << ": frame " << i
                                  << " drew a new picture under an unchanged signature";
      } else if (i > 0 && lang == 0) {
        (i < 20 ? changesEarly : changesLate)[name]++;
      }
      lastSig = sig;
      lastPx = std::move(px);
    }
  });
  EXPECT_GE(scenes, 10u);
  // Still screens stop drawing once they have opened; the loading gauge fills on every frame.
  for (const char* still : {"Settings", "howtoplay"}) EXPECT_EQ(changesLate[still], 0) << still;
  EXPECT_GE(changesEarly["LevelLoading"], 15) << "the loading gauge froze";
}

}  // namespace
}  // namespace qv::frontend
