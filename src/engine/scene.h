#pragma once
// A loaded scene: its widget tree, its controllers and its timed steps.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/step.h"
#include "engine/widget.h"

namespace qv {

class Engine;
class Controller;

class Scene {
 public:
  Scene(Engine& engine, std::string name);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  const std::string& Name() const { return name_; }
  Widget& Root() { return *root_; }
  Scheduler& Steps() { return scheduler_; }
  Engine& GetEngine() { return engine_; }

  // PATH: names joined by '/' from the root (the root's own name may lead), or a name
  // that is unique in the scene.
  Widget* FindWidget(std::string_view path) const;
  // Every widget with that name.
  std::vector<Widget*> FindAll(std::string_view name) const;
  Widget* FindByTag(std::string_view tag) const;

  template <class T>
  T* Find() const {
    for (auto& c : controllers_)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  const std::vector<std::unique_ptr<Controller>>& Controllers() const { return controllers_; }

  // Runs a widget's bound operation, as a tap, toggle change or finished edit would.
  void Click(Widget& w);
  void Toggle(Widget& w, bool on);
  void EndEdit(Widget& w, const std::string& text);
  void ValueChanged(Widget& w, const std::string& text);

  // Copies and delayed destruction.
  Widget* Instantiate(const Widget& tmpl, Widget* parent);
  void Destroy(Widget* w, double delay);

  // Engine phases.
  void Begin();          // created + enabled calls after loading
  void StartPending();   // Start before the first Update
  void UpdateAll();
  void EndFrame();       // removes what was destroyed this frame
  void End();            // disable + destroy calls before the scene goes

  // Widget activity changes call these so controllers get enable/disable calls.
  void BeforeActivityChange(Widget&) {}
  void AfterActivityChange(Widget& w);

  // Loader access.
  void SetRoot(std::unique_ptr<Widget> root);
  Controller* AddController(std::unique_ptr<Controller> c);
  struct Binding {
    std::string op;
    std::function<void()> call;
    std::function<void(int)> callInt;
    std::function<void(bool)> callBool;
    std::function<void(const std::string&)> callString;
    int arg = 0;
    bool hasArg = false;
    const Controller* owner = nullptr;  // the one controller that declared it
  };
  // Operation names declared by the controllers; two controllers of a scene never share one.
  std::vector<std::pair<std::string, Binding>> ops;
  const Binding* FindOp(std::string_view name) const;

 private:
  void RefreshEnabled();
  Engine& engine_;
  std::string name_;
  double* clockRef_;
  Scheduler scheduler_;
  std::unique_ptr<Widget> root_;
  std::vector<std::unique_ptr<Controller>> controllers_;
  std::vector<Widget*> doomed_;
  bool begun_ = false;
  bool ending_ = false;
};

}  // namespace qv
