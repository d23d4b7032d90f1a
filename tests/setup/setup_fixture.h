#pragma once
// Runs the real setup scenes headless: taps and typing as a player would do them, frames of
// injected time, and a record of the scenes asked for (opened or refused because they do
// not exist yet) and of the sounds played.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "services/handoff/match_handoff.h"

namespace qv::test {

class SetupScreens : public ::testing::Test {
 protected:
  SetupScreens();
  ~SetupScreens() override;

  Scene& S() { return *engine.CurrentScene(); }
  Widget& W(const std::string& path);
  bool Visible(const std::string& path) { return W(path).ActiveInHierarchy(); }
  const std::string& TextOf(const std::string& path) { return W(path).Text(); }

  // A tap or typed value reaches only what the player can see and use.
  void Tap(const std::string& path);
  void Type(const std::string& path, const std::string& text);
  void Frames(int n, double dt = 1.0 / 60);
  // Opens SCENE and runs its first frame.
  void Open(const std::string& scene);

  // The next match as the setup screens hand it on.
  MatchSetup& Next() { return HandoffOf(engine).next; }

  // Every scene asked for since the last call, in order.
  std::vector<std::string> TakeRequests();
  bool Requested(const std::string& scene) const;

  Engine engine;
  std::vector<std::string> requests;
  std::vector<std::string> sounds;
  std::vector<nlohmann::json> events;
  std::vector<std::string> logLines;
};

}  // namespace qv::test
