#pragma once
// Controllers: one class per screen (or small component), bound to its scene by name.
//
//   class Toaster : public Controller {
//     Widget* MessagePanel = nullptr;
//     AudioClip popMsg;
//     void Describe(Binder& b) override {
//       b.Bind("MessagePanel", MessagePanel);
//       b.Bind("popMsg", popMsg);
//       b.Op("ShowIt", [this] { ... });
//     }
//   };
//   QV_REGISTER_CONTROLLER(Toaster);
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio.h"
#include "engine/step.h"
#include "engine/widget.h"

namespace qv {

class Engine;
class Scene;
class Binder;
class SettingsStore;
class Random;

class Controller {
 public:
  virtual ~Controller() = default;

  // Names every field and operation the scene must bind.
  virtual void Describe(Binder&) {}
  // Lifecycle, as the engine calls it.
  virtual void Awake() {}      // the screen is created
  virtual void OnEnable() {}
  virtual void Start() {}      // before the first frame
  virtual void Update() {}     // every frame while enabled
  virtual void OnDisable() {}
  virtual void OnDestroy() {}

  Engine& engine() const { return *engine_; }
  Scene& scene() const { return *scene_; }
  Widget* widget() const { return widget_; }  // the widget the controller sits on
  const std::string& ClassName() const { return className_; }
  bool Enabled() const { return widget_ && widget_->ActiveInHierarchy(); }

  // Timed steps owned by this controller; all end with the scene. The step is named
  // "Class.NAME" (NAME defaults to the step's own name), or "Class".
  StepHandle StartStep(Step step, std::string name = {});
  void StopStep(StepHandle& h) { h.Stop(); }
  void StopAllSteps();

  // Short-hands for the engine services most screens use.
  SettingsStore& Store() const;
  Random& Rand() const;
  double DeltaTime() const;
  double FixedDeltaTime() const;
  // A copy of TEMPLATE placed under PARENT (the template's parent when null).
  Widget* Instantiate(const Widget& tmpl, Widget* parent = nullptr);
  // Destroys W after DELAY seconds of game time (at the end of this frame when 0).
  void Destroy(Widget* w, double delay = 0);
  void LoadScene(std::string_view name);
  // The controller's own audio source ("the screen's audio source").
  AudioSource& Source();
  // The first controller of class T in the scene.
  template <class T>
  T* Find() const;

  // Set by the scene loader.
  void Attach(Engine* e, Scene* s, Widget* w, std::string className) {
    engine_ = e;
    scene_ = s;
    widget_ = w;
    className_ = std::move(className);
  }
  bool started = false;
  bool enabledState = false;

 private:
  Engine* engine_ = nullptr;
  Scene* scene_ = nullptr;
  Widget* widget_ = nullptr;
  std::string className_;
  std::unique_ptr<AudioSource> source_;
};

// What a widget field needs to hold; checked when the scene binds it.
enum class Need { Any, Text, Image, Button, Toggle, Input };

// Collects a controller's bindings; the scene loader resolves them.
class Binder {
 public:
  virtual ~Binder() = default;
  virtual void Bind(std::string_view field, Widget*& out, Need need = Need::Any) = 0;
  // A fixed number of widgets: field[0] … field[N-1] by default.
  virtual void BindArray(std::string_view field, Widget** out, size_t n, Need need) = 0;
  // As many widgets as the scene lists (field[0], field[1] … while they exist by default).
  virtual void BindList(std::string_view field, std::vector<Widget*>& out, Need need = Need::Any) = 0;
  virtual void Bind(std::string_view field, AudioClip& out) = 0;
  // A sprite name; default: the sprite named like the field.
  virtual void BindSprite(std::string_view field, std::string& out) = 0;
  virtual void BindSprites(std::string_view field, std::vector<std::string>& out) = 0;
  // Two fonts, [0] English and [1] Bangla; default {"en", "bn"}.
  virtual void BindFonts(std::string_view field, std::array<std::string, 2>& out) = 0;
  // Values set in the scene; when the scene is silent the field keeps its initial value.
  virtual void Value(std::string_view field, int& out) = 0;
  virtual void Value(std::string_view field, float& out) = 0;
  virtual void Value(std::string_view field, std::string& out) = 0;
  virtual void Value(std::string_view field, std::vector<float>& out) = 0;
  // Operations that buttons, toggles and fields call by name.
  virtual void Op(std::string_view name, std::function<void()> f) = 0;
  virtual void OpInt(std::string_view name, std::function<void(int)> f) = 0;
  virtual void OpBool(std::string_view name, std::function<void(bool)> f) = 0;
  virtual void OpString(std::string_view name, std::function<void(const std::string&)> f) = 0;

  template <size_t N>
  void Bind(std::string_view field, std::array<Widget*, N>& out, Need need = Need::Any) {
    BindArray(field, out.data(), N, need);
  }
};

// Controller classes by name.
class ControllerRegistry {
 public:
  using Factory = std::function<std::unique_ptr<Controller>()>;
  static ControllerRegistry& Instance();
  void Register(std::string name, Factory f) { factories_[std::move(name)] = std::move(f); }
  std::unique_ptr<Controller> Create(std::string_view name) const;
  bool Has(std::string_view name) const { return factories_.find(name) != factories_.end(); }

 private:
  std::map<std::string, Factory, std::less<>> factories_;
};

template <class T>
struct ControllerRegistration {
  explicit ControllerRegistration(const char* name) {
    ControllerRegistry::Instance().Register(name, [] { return std::make_unique<T>(); });
  }
};

#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)
#define QV_REGISTER_CONTROLLER_AS(Type, Name) \
  static const ::qv::ControllerRegistration<Type> QV_CONCAT(qv_registration_, __LINE__){Name}
#define QV_REGISTER_CONTROLLER(Type) QV_REGISTER_CONTROLLER_AS(Type, #Type)

}  // namespace qv

#include "engine/scene.h"

template <class T>
T* qv::Controller::Find() const {
  return scene_ ? scene_->Find<T>() : nullptr;
}
