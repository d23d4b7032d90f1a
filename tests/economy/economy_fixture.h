#pragma once
// Runs the coin panel (inside a bare menu), the treasure box and the video layer headless,
// with the wall clock, random draws and the data folder set by the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include <nlohmann/json.hpp>

namespace qv::test {

// An assets folder that is the real one plus the test scenes (made once per run).
const std::string& EconomyAssets();
// Ticks of a local date and time.
uint64_t At(int y, unsigned mo, unsigned d, int hh, int mm, double ss = 0);
// Ticks of a number of seconds.
uint64_t Secs(double s);

struct EconomyTest : ::testing::Test {
  std::unique_ptr<Engine> engine;
  std::vector<std::string> sounds, logs, urls;
  std::vector<nlohmann::json> notifications;

  void SetUp() override;
  void TearDown() override;
  // A fresh engine (a restart of the game) over DATA_DIR.
  void Boot(const std::string& dataDir = {});
  Scene& Open(const std::string& scene);
  Widget& W(const std::string& name);
  // A tap as the player makes it: only on a visible, interactable button.
  bool Tap(const std::string& name);
  void Run(double seconds, double dt = 0.1);
  bool Logged(const std::string& line) const;
  size_t Count(const std::vector<std::string>& v, const std::string& what) const;
};

}  // namespace qv::test
