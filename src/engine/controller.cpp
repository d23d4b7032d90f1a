/*
 * Forwards a controller's short-hand calls to its engine and scene, and creates controllers by
 * class name. The forwarding calls use both pointers unchecked, so Attach must come first.
 */
#include "engine/controller.h"

#include "engine/engine.h"

namespace qv {

StepHandle Controller::StartStep(Step step, std::string name) {
  // The step's own name has to be read before the step is moved away below.
  if (name.empty()) name = step.Name();
  return scene_->Steps().Start(std::move(step), this, name.empty() ? className_ : className_ + "." + name);
}

void Controller::StopAllSteps() { scene_->Steps().StopAll(this); }
SettingsStore& Controller::Store() const { return engine_->Store(); }
Random& Controller::Rand() const { return engine_->Rand(); }
double Controller::DeltaTime() const { return engine_->DeltaTime(); }
double Controller::FixedDeltaTime() const { return engine_->FixedDeltaTime(); }
Widget* Controller::Instantiate(const Widget& tmpl, Widget* parent) { return scene_->Instantiate(tmpl, parent); }
void Controller::Destroy(Widget* w, double delay) { scene_->Destroy(w, delay); }
void Controller::LoadScene(std::string_view name) { engine_->LoadScene(name); }

AudioSource& Controller::Source() {
  // Created on first use, so a controller that plays nothing owns no source.
  if (!source_) {
    source_ = std::make_unique<AudioSource>();
    source_->Bind(&engine_->Audio());
  }
  return *source_;
}

ControllerRegistry& ControllerRegistry::Instance() {
  // Built on the first call, so registrations made during static initialisation find it ready in
  // whatever order they run.
  static ControllerRegistry r;
  return r;
}

std::unique_ptr<Controller> ControllerRegistry::Create(std::string_view name) const {
  auto it = factories_.find(name);
  if (it == factories_.end()) return nullptr;
  return it->second();
}

}  // namespace qv
