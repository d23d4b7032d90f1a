#pragma once
// Runs the real scenes of the menus and the first-run chain headless. The screens that the
// menus lead to but do not own (goal selection, lobby, treasure box) are replaced by empty
// scenes of the same name, so a routing test sees where a button leads without running them.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace qv::test {

class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest();
  ~ScreenTest() override;

  // A brand-new install: fresh engine and empty store (keys cannot be deleted).
  void Fresh();

  Engine& E() { return *engine_; }
  SettingsStore& Store() { return engine_->Store(); }
  Scene& S() { return *engine_->CurrentScene(); }
  std::string SceneName() { return engine_->CurrentScene() ? engine_->CurrentScene()->Name() : ""; }

  // Opens NAME and runs one frame, so that forwarding screens have moved on.
  void Open(const std::string& name);
  void Frames(int n, double dt = 1.0 / 60);
  void Seconds(double s) { Frames(static_cast<int>(s * 60 + 0.5)); }
  Widget& W(const std::string& path);
  void Tap(const std::string& path);
  void Type(const std::string& path, const std::string& text);
  bool Visible(const std::string& path) { return W(path).ActiveInHierarchy(); }

  // Events the engine emitted since the fixture started (scene, sound, url, quit).
  std::vector<std::string> Sounds() const;
  std::vector<nlohmann::json> events;

  // The text of KEY in LANGUAGE (0 English, 1 Bangla) from the real table.
  static std::string Text(std::string_view key, int language);

 private:
  std::unique_ptr<Engine> engine_;
};

}  // namespace qv::test
