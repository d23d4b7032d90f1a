#pragma once
// Taps and typing, turned into the scene's clicks, toggles and edits. SDL-free: the window
// feeds it pointer positions on the canvas and the text it receives.
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace qv::frontend {

class InputRouter {
 public:
  void PointerDown(Engine& e, float x, float y);
  void PointerUp(Engine& e, float x, float y);
  // Typing into the focused field: UTF-8 text, backspace and Enter (done).
  void Text(Engine& e, std::string_view utf8);
  void Backspace(Engine& e);
  void Enter(Engine& e);

  // The button held down now (drawn pressed), if it is still in the current scene.
  const Widget* Pressed(Engine& e);
  // The field taking typing, if any.
  Widget* Focused(Engine& e);
  bool Typing(Engine& e) { return Focused(e) != nullptr; }

 private:
  void Sync(Engine& e);
  void Unfocus(Engine& e, bool commit);
  Widget* Resolve(Engine& e, const std::string& path);

  const Scene* scene_ = nullptr;
  std::string pressedPath_;
  const Widget* pressed_ = nullptr;
  std::string focusedPath_;
};

}  // namespace qv::frontend
