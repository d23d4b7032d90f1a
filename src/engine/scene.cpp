/*
 * Holds one scene's widget tree, its controllers and the scheduler for their steps, and runs their
 * life cycle. Begin wakes the controllers, StartPending and UpdateAll run them each frame,
 * EndFrame removes what Destroy marked, and End closes everything. Input arrives through Click,
 * Toggle, EndEdit and ValueChanged, which look up the widget's operation by name in ops and call
 * it. Controllers are told of enabling and disabling by RefreshEnabled, which compares their
 * current state with the last one reported.
 */
#include "engine/scene.h"

#include <algorithm>

#include "engine/controller.h"
#include "engine/engine.h"
#include "engine/log.h"

namespace qv {

// The scheduler reads the engine's clocks through these pointers, so the engine must outlive the
// scene.
Scene::Scene(Engine& engine, std::string name)
    : engine_(engine), name_(std::move(name)), scheduler_(engine.ScaledTimeRef(), engine.UnscaledTimeRef()) {}

Scene::~Scene() {
  // Steps stop before the controllers they may refer to are freed.
  scheduler_.StopEverything();
  controllers_.clear();
}

// root must not be null.
void Scene::SetRoot(std::unique_ptr<Widget> root) {
  root_ = std::move(root);
  root_->SetSceneRecursive(this);
}

Controller* Scene::AddController(std::unique_ptr<Controller> c) {
  controllers_.push_back(std::move(c));
  return controllers_.back().get();
}

namespace {
// Descends one child per part: "Menu/Play" looks for Menu under from, then Play under Menu. The
// first missing part ends the search with null.
Widget* FindPath(Widget& from, std::string_view path) {
  Widget* w = &from;
  size_t pos = 0;
  while (w && pos <= path.size()) {
    size_t slash = path.find('/', pos);
    auto part = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    w = w->Child(part);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return w;
}
}  // namespace

// Tries the root's own name, then a path below the root, then the same path with the root's name
// in front, and last a lone name anywhere in the tree.
Widget* Scene::FindWidget(std::string_view path) const {
  if (!root_ || path.empty()) return nullptr;
  if (path == root_->name) return root_.get();
  if (auto* w = FindPath(*root_, path)) return w;
  auto rootPrefix = root_->name + "/";
  if (path.substr(0, rootPrefix.size()) == rootPrefix)
    if (auto* w = FindPath(*root_, path.substr(rootPrefix.size()))) return w;
  if (path.find('/') == std::string_view::npos) {
    auto all = FindAll(path);
    // A lone name counts only when it is unique; with two matches the result is null instead of an
    // arbitrary pick.
    if (all.size() == 1) return all.front();
  }
  return nullptr;
}

std::vector<Widget*> Scene::FindAll(std::string_view name) const {
  std::vector<Widget*> out;
  if (root_)
    ForEachWidget(*root_, [&](Widget& w) {
      if (w.name == name) out.push_back(&w);
    });
  return out;
}

Widget* Scene::FindByTag(std::string_view tag) const {
  Widget* found = nullptr;
  if (root_)
    ForEachWidget(*root_, [&](Widget& w) {
      // The walk cannot stop early, so the check on found keeps the first match.
      if (!found && w.tag == tag) found = &w;
    });
  return found;
}

const Scene::Binding* Scene::FindOp(std::string_view name) const {
  for (auto& [n, b] : ops)
    if (n == name) return &b;
  return nullptr;
}

namespace {
// "Op" or "Op(3)": an operation with an optional whole-number argument.
std::pair<std::string, std::optional<int>> SplitCall(const std::string& s) {
  auto open = s.find('(');
  if (open == std::string::npos || s.back() != ')') return {s, std::nullopt};
  try {
    // For "Go(3)" open is 2, so the name is "Go" and one character, "3", is parsed. If stoi
    // throws, as for "Go(x)", the whole text is taken as the name.
    return {s.substr(0, open), std::stoi(s.substr(open + 1, s.size() - open - 2))};
  } catch (...) {
    return {s, std::nullopt};
  }
}
}  // namespace

// A handler set in code wins over the operation named in onClick.
void Scene::Click(Widget& w) {
  if (!w.button) return;
  if (w.button->onClickCode) {
    auto f = w.button->onClickCode;  // the handler may destroy the widget
    f();
    return;
  }
  if (w.button->onClick.empty()) return;
  auto [op, arg] = SplitCall(w.button->onClick);
  auto* b = FindOp(op);
  if (!b) return;  // checked at load time
  // An operation that takes a number gets 0 when the text gives none.
  if (b->callInt)
    b->callInt(arg.value_or(0));
  else if (b->call)
    b->call();
}

void Scene::Toggle(Widget& w, bool on) {
  if (!w.toggle) return;
  // The new state is stored before the operation runs, so its handler already reads the new value.
  w.toggle->isOn = on;
  w.Touch();
  if (auto* b = FindOp(w.toggle->onChange)) {
    if (b->callBool)
      b->callBool(on);
    else if (b->call)
      b->call();
  }
}

void Scene::EndEdit(Widget& w, const std::string& text) {
  if (!w.input) return;
  w.input->text = text;
  w.Touch();
  if (auto* b = FindOp(w.input->onEndEdit)) {
    if (b->callString)
      b->callString(text);
    else if (b->call)
      b->call();
  }
}

void Scene::ValueChanged(Widget& w, const std::string& text) {
  if (!w.input) return;
  w.input->text = text;
  w.Touch();
  if (auto* b = FindOp(w.input->onValueChanged)) {
    if (b->callString)
      b->callString(text);
    else if (b->call)
      b->call();
  }
}

// Without a parent the copy goes beside the template, or under the root when the template has no
// parent.
Widget* Scene::Instantiate(const Widget& tmpl, Widget* parent) {
  Widget* p = parent ? parent : tmpl.Parent();
  if (!p) p = root_.get();
  auto* w = p->AddChild(tmpl.CloneTree());
  return w;
}

void Scene::Destroy(Widget* w, double delay) {
  if (!w || w == root_.get()) return;
  if (delay <= 0) {
    // The widget is only marked here, once however often it is asked for, and hidden at once;
    // EndFrame removes it, so pointers held during the frame stay usable.
    if (std::find(doomed_.begin(), doomed_.end(), w) == doomed_.end()) doomed_.push_back(w);
    w->SetActive(false);
    return;
  }
  // A small step of the scene's own; it ends with the scene like every other.
  auto later = [](Scene* s, Widget* target, double d) -> Step {
    // The values come in as parameters because a coroutine copies those into its frame; captures
    // would die with the lambda before the wait is over.
    co_await Wait(d);
    s->Destroy(target, 0);
  };
  scheduler_.Start(later(this, w, delay), this, "destroy");
}

void Scene::Begin() {
  begun_ = true;
  // Loops that call controllers go by index, since a callback may add a controller and reallocate
  // the vector.
  for (size_t i = 0; i < controllers_.size(); ++i) controllers_[i]->Awake();
  RefreshEnabled();
}

void Scene::StartPending() {
  for (size_t i = 0; i < controllers_.size(); ++i) {
    auto* c = controllers_[i].get();
    // A controller that is disabled at first gets its Start in the first frame that finds it
    // enabled.
    if (!c->started && c->enabledState) {
      c->started = true;
      c->Start();
    }
  }
}

void Scene::UpdateAll() {
  for (size_t i = 0; i < controllers_.size(); ++i) {
    auto* c = controllers_[i].get();
    // One added during this pass has not started yet, so it waits for the next StartPending.
    if (c->started && c->enabledState) c->Update();
  }
}

void Scene::EndFrame() {
  if (doomed_.empty()) return;
  // The list is moved out first, so a Destroy called from OnDestroy is kept for the next frame.
  auto doomed = std::move(doomed_);
  doomed_.clear();
  for (auto* w : doomed) {
    // Steps of controllers on the destroyed widgets end with them.
    std::vector<Controller*> gone;
    ForEachWidget(*w, [&](Widget& x) {
      for (auto* c : x.Controllers()) gone.push_back(c);
    });
    for (auto* c : gone) {
      // OnDestroy runs while the widget is still in the tree.
      c->OnDestroy();
      scheduler_.StopAll(c);
    }
    if (auto* p = w->Parent()) p->RemoveChild(w);
    // Frees the controllers only after their steps were stopped, or a step could resume on a dead
    // object.
    std::erase_if(controllers_, [&](auto& c) { return std::find(gone.begin(), gone.end(), c.get()) != gone.end(); });
  }
}

void Scene::End() {
  // Keeps activity changes made by the callbacks below from enabling controllers again.
  ending_ = true;
  for (auto& c : controllers_)
    if (c->enabledState) {
      c->enabledState = false;
      c->OnDisable();
    }
  // A separate pass, so that each OnDisable has run before the first OnDestroy.
  for (auto& c : controllers_) c->OnDestroy();
  scheduler_.StopEverything();
}

void Scene::AfterActivityChange(Widget&) {
  if (begun_ && !ending_) RefreshEnabled();
}

void Scene::RefreshEnabled() {
  for (size_t i = 0; i < controllers_.size(); ++i) {
    auto* c = controllers_[i].get();
    bool now = c->Enabled();
    if (now == c->enabledState) continue;
    // Stored before the callback, so a refresh nested inside it does not report the same change
    // twice.
    c->enabledState = now;
    if (now)
      c->OnEnable();
    else
      c->OnDisable();
  }
}

}  // namespace qv
