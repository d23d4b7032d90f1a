/*
 * Turns pointer and typing events into calls on the current scene. A press either focuses an input
 * field or is remembered until the release, which counts as a tap only on the same widget. Typed
 * text and backspaces are worked out as a whole new string and handed to ValueChanged, and leaving
 * the field or Enter sends EndEdit. The public methods go through Sync first, directly or by way
 * of Focused, so state from a previous scene is dropped before it is used.
 */
#include "frontend/input.h"

#include "engine/layout.h"
#include "frontend/rich_text.h"

namespace qv::frontend {

// Widgets are kept by path, so a widget destroyed or a scene swapped between events is
// never touched.
void InputRouter::Sync(Engine& e) {
  if (e.CurrentScene() != scene_) {
    scene_ = e.CurrentScene();
    pressedPath_.clear();
    pressed_ = nullptr;
    focusedPath_.clear();
  }
}

Widget* InputRouter::Resolve(Engine& e, const std::string& path) {
  if (path.empty() || !e.CurrentScene()) return nullptr;
  Widget* w = e.CurrentScene()->FindWidget(path);
  return w && w->ActiveInHierarchy() ? w : nullptr;
}

const Widget* InputRouter::Pressed(Engine& e) {
  Sync(e);
  Widget* w = Resolve(e, pressedPath_);
  // The stored pointer is only compared, so a different widget now found under the same path does
  // not count as pressed.
  return w == pressed_ ? w : nullptr;
}

Widget* InputRouter::Focused(Engine& e) {
  Sync(e);
  Widget* w = Resolve(e, focusedPath_);
  if (!w || !w->input || !w->input->interactable) {
    if (!focusedPath_.empty()) focusedPath_.clear();
    return nullptr;
  }
  return w;
}

void InputRouter::Unfocus(Engine& e, bool commit) {
  Widget* w = Focused(e);
  // Cleared before EndEdit, so a query made during that call finds no focused field.
  focusedPath_.clear();
  if (!w) return;
  w->input->focused = false;
  w->Touch();
  if (commit) e.CurrentScene()->EndEdit(*w, w->input->text);
}

void InputRouter::PointerDown(Engine& e, float x, float y) {
  Sync(e);
  pressedPath_.clear();
  pressed_ = nullptr;
  Scene* scene = e.CurrentScene();
  if (!scene) return;
  Widget* hit = HitTest(scene->Root(), x, y);
  if (Focused(e) && hit != Focused(e)) Unfocus(e, true);  // tapping away finishes the edit
  if (!hit || !Interactable(*hit)) return;
  if (hit->input) {
    if (hit == Focused(e)) return;
    focusedPath_ = hit->Path();
    hit->input->focused = true;
    hit->Touch();
    return;
  }
  pressedPath_ = hit->Path();
  pressed_ = hit;
}

void InputRouter::PointerUp(Engine& e, float x, float y) {
  Sync(e);
  // Read before the press is cleared. The clearing happens whatever follows, so one press gives at
  // most one tap.
  const Widget* down = Pressed(e);
  pressedPath_.clear();
  pressed_ = nullptr;
  Scene* scene = e.CurrentScene();
  if (!down || !scene) return;
  // Hit-test with the pressed look, so a release on the shrunk button's edge still counts.
  Widget* hit = HitTest(scene->Root(), x, y, down);
  if (hit != down || !Interactable(*hit)) return;  // dragged off: no tap
  // A widget that has both a toggle and a button acts as a toggle.
  if (hit->toggle)
    scene->Toggle(*hit, !hit->toggle->isOn);
  else if (hit->button)
    scene->Click(*hit);
}

void InputRouter::Text(Engine& e, std::string_view utf8) {
  Widget* w = Focused(e);
  if (!w) return;
  auto& in = *w->input;
  std::string next = in.WithTyped(in.text, utf8);
  if (next != in.text) e.CurrentScene()->ValueChanged(*w, next);
}

void InputRouter::Backspace(Engine& e) {
  Widget* w = Focused(e);
  if (!w || w->input->text.empty()) return;
  std::string next = w->input->text;
  // Removes a whole code point, as cutting a single byte could leave broken UTF-8.
  next.resize(next.size() - LastCodePointLength(next));
  e.CurrentScene()->ValueChanged(*w, next);
}

void InputRouter::Enter(Engine& e) { Unfocus(e, true); }

}  // namespace qv::frontend
