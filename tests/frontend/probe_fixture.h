#pragma once
// An engine on the probe assets (tests/frontend/probe) and, when asked, an offscreen canvas.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/engine.h"
#include "frontend/offscreen.h"

namespace qv::frontend::test {

inline EngineOptions ProbeOptions() {
  EngineOptions o;
  o.assetsDir = QV_PROBE_ASSETS;
  return o;
}

struct ProbeTest : ::testing::Test {
  Engine engine{ProbeOptions()};
  std::unique_ptr<OffscreenCanvas> canvas;

  void Open(const std::string& scene) { ASSERT_TRUE(engine.LoadSceneNow(scene)) << engine.LastError(); }
  void MakeCanvas() {
    std::string error;
    canvas = OffscreenCanvas::Create(error);
    ASSERT_TRUE(canvas) << error;
  }
  // Opens SCENE and draws its first frame.
  void Draw(const std::string& scene) {
    ASSERT_NO_FATAL_FAILURE(MakeCanvas());
    ASSERT_NO_FATAL_FAILURE(Open(scene));
    canvas->Render(engine);
  }
};

}  // namespace qv::frontend::test
