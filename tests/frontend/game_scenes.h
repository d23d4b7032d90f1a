#pragma once
// The game's own scenes (QV_ASSETS), each opened in English and in Bangla on a fresh engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace qv::frontend::test {

inline EngineOptions GameOptions() {
  EngineOptions o;
  const char* assets = std::getenv("QV_ASSETS");
  o.assetsDir = assets ? assets : "";
  o.seed = 7;
  return o;
}

inline std::vector<std::string> SceneNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(GameOptions().assetsDir) / "scenes", ec))
    if (e.path().extension() == ".json" && e.path().stem() != "build") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh engine with NAME open in LANG (0 English, 1 Bangla); null (and a failure) when it
// does not open.
inline std::unique_ptr<Engine> OpenScene(const std::string& name, int lang) {
  auto engine = std::make_unique<Engine>(GameOptions());
  engine->Store().SetInt("langsys", lang);
  if (!engine->LoadSceneNow(name)) {
    ADD_FAILURE() << engine->LastError();
    return nullptr;
  }
  return engine;
}

// Calls F(name, language, engine) with every scene open in each language; returns how many
// scenes there were.
inline size_t ForEachScene(const std::function<void(const std::string&, int, Engine&)>& f) {
  auto names = SceneNames();
  for (auto& name : names)
    for (int lang : {0, 1})
      if (auto engine = OpenScene(name, lang)) f(name, lang, *engine);
  return names.size();
}

}  // namespace qv::frontend::test
