/*
 * Runs the main loop and owns the services, clocks and scenes behind it. Frame takes the seconds
 * passed since the last call: it runs posted work and pollers, swaps in a scene that LoadScene
 * prepared, moves the clocks, then drives the scene's steps and updates in a fixed order. Scene
 * changes go through Swap, either at once or at the start of a frame. What happens on the way
 * (scene, url, screenshot, quit) reaches listeners as JSON events through Emit. Post hands work
 * over under a lock; the other state has no lock and belongs to the main thread.
 */
#include "engine/engine.h"

#include <chrono>
#include <ctime>
#include <filesystem>

#include "engine/controller.h"
#include "engine/log.h"

#include <nlohmann/json.hpp>

namespace qv {

namespace {
Engine*& CurrentEngine() {
  static Engine* e = nullptr;
  return e;
}

// A screenshot name from a screen is a bare file name in the data folder, nothing more.
bool SafeFileName(const std::string& f) {
  if (f.empty() || f.size() > 200 || f == "." || f == "..") return false;
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
  // refused as control characters.
  for (char c : f)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}
}  // namespace

uint64_t LocalNowTicks() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  auto sinceEpoch = duration_cast<nanoseconds>(now.time_since_epoch()).count() / 100;
  // tm_gmtoff is in seconds east of UTC, so UTC+2 adds 7200 * 10,000,000 = 72,000,000,000 ticks;
  // west of UTC it is negative, hence the signed sum.
  int64_t ticks = static_cast<int64_t>(sinceEpoch) + static_cast<int64_t>(local.tm_gmtoff) * 10000000ll;
  return kUnixEpochTicks + static_cast<uint64_t>(ticks);
}

// A null store or audio backend is replaced by a stand-alone one, so Store() and Audio() have an
// object to return.
Engine::Engine(EngineOptions opts, std::unique_ptr<SettingsStore> store, std::unique_ptr<AudioBackend> audio)
    : opts_(std::move(opts)),
      store_(store ? std::move(store) : std::make_unique<MemorySettingsStore>()),
      resources_(opts_.assetsDir) {
  // Without a seed random_ keeps the clock seed it was built with.
  if (opts_.seed) random_.Seed(*opts_.seed);
  if (audio) {
    audio_ = std::move(audio);
  } else {
    auto rec = std::make_unique<RecordingAudioBackend>(
        [this](const std::string& clip) { return WavLength(resources_.SoundPath(clip)); });
    // Both lambdas hold this engine's address, which is one reason an Engine cannot be copied.
    rec->SetListener([this](const std::string& clip) { Emit({{"event", "sound"}, {"clip", clip}}); });
    audio_ = std::move(rec);
  }
  wallTicks_ = LocalNowTicks();
  if (!store_->Notice().empty()) AddNotice(store_->Notice());
  CurrentEngine() = this;
  Resources::SetCurrent(&resources_);
  // Hooks run last because they may already use the store, the audio and Engine::Current().
  EngineModules::RunAll(*this);
}

namespace {
// The list is a function-local static because modules register during static initialisation,
// possibly before the globals of this file would be ready.
std::vector<std::pair<std::string, EngineModules::Hook>>& ModuleList() {
  static std::vector<std::pair<std::string, EngineModules::Hook>> list;
  return list;
}
}  // namespace

void EngineModules::Register(std::string name, Hook h) { ModuleList().emplace_back(std::move(name), std::move(h)); }

void EngineModules::RunAll(Engine& e) {
  for (auto& [name, hook] : ModuleList()) hook(e);
}

// The scene goes first: its controllers may still call on services while ending, and its scheduler
// points at this engine's clocks.
Engine::~Engine() {
  if (scene_) scene_->End();
  scene_.reset();
  pending_.reset();
  services_.clear();
  // A newer engine may have taken the place since, and its pointer must survive this one.
  if (CurrentEngine() == this) CurrentEngine() = nullptr;
  if (&Resources::Current() == &resources_) Resources::SetCurrent(nullptr);
}

Engine* Engine::Current() { return CurrentEngine(); }

void Engine::SetAudioBackend(std::unique_ptr<AudioBackend> a) {
  if (a) audio_ = std::move(a);
}

// Listeners run at once, in the order they were added. One must not add another from inside its
// call, as that can reallocate the vector being walked.
void Engine::Emit(const nlohmann::json& ev) {
  for (auto& l : listeners_) l(ev);
}

void Engine::OpenURL(const std::string& url) {
  Emit({{"event", "url"}, {"address", url}});
  bool web = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0 || url.rfind("mailto:", 0) == 0;
  if (!web) {
    log::Error("refusing to open \"{}\": only web and mail links are opened", url);
    return;
  }
  if (hooks_) hooks_->OpenURL(url);
}

// Returns an empty string for a bad name or a failed write. Without hooks it still returns the
// path, though no picture is written.
std::string Engine::SaveScreenshot(const std::string& file) {
  if (!SafeFileName(file)) {
    log::Error("screenshot name \"{}\" is not a plain file name", file);
    return {};
  }
  std::error_code ec;
  // The error_code overload keeps a folder that cannot be made from throwing here.
  std::filesystem::create_directories(opts_.dataDir.empty() ? "." : opts_.dataDir, ec);
  auto path = (std::filesystem::path(opts_.dataDir.empty() ? "." : opts_.dataDir) / file).string();
  Emit({{"event", "screenshot"}, {"file", path}});
  if (!hooks_) {
    log::Info("screenshot {} recorded (no renderer in this run)", path);
    return path;
  }
  if (!hooks_->SaveScreenshot(path)) {
    log::Error("could not write screenshot {}", path);
    return {};
  }
  return path;
}

// Only raises a flag that the loop's owner polls. It is set before the event, so a listener that
// calls Quit again returns at once.
void Engine::Quit() {
  if (quit_) return;
  quit_ = true;
  Emit({{"event", "quit"}});
}

// Replaces any earlier keyboard, so a reference from a previous call is dead afterwards.
Keyboard& Engine::OpenKeyboard(std::string layout, std::string text) {
  keyboard_ = std::make_unique<Keyboard>();
  keyboard_->layout = std::move(layout);
  keyboard_->text = std::move(text);
  return *keyboard_;
}

// The build happens here, so a failure leaves both the running scene and one already pending
// untouched. A second success before the next frame replaces the pending scene, which then never
// begins.
bool Engine::LoadScene(std::string_view name) {
  std::string error;
  auto next = Build(name, error);
  if (!next) {
    lastError_ = error;
    log::Error("{}", error);
    return false;
  }
  pending_ = std::move(next);
  return true;
}

bool Engine::LoadSceneNow(std::string_view name) {
  if (!LoadScene(name)) return false;
  Swap(std::move(pending_));
  return true;
}

// The old scene is ended and freed before the new one begins, so their controllers never run side
// by side. scene_ is set before Begin because Awake may ask for CurrentScene().
void Engine::Swap(std::unique_ptr<Scene> next) {
  if (scene_) scene_->End();
  scene_.reset();
  scene_ = std::move(next);
  Emit({{"event", "scene"}, {"name", scene_->Name()}});
  scene_->Begin();
}

void Engine::SendNotices() {
  auto text = [this](const std::string& key) { return textLookup_ ? textLookup_(key) : key; };
  // The exchange empties the list first; a notice added by a listener goes out next frame instead
  // of changing the list being walked.
  for (auto& key : std::exchange(notices_, {}))
    Emit({{"event", "notification"},
          {"notice", key},
          {"title", text(key + "Title")},
          {"text", text(key + "Text")},
          {"largeIcon", "iconInfo"},
          {"desktop", false}});
}

void Engine::Post(std::function<void()> f) {
  std::lock_guard lock(postMutex_);
  posted_.push_back(std::move(f));
}

void Engine::Frame(double dt) {
  if (dt < 0) dt = 0;
  ++frameCount_;
  {
    std::vector<std::function<void()>> posted;
    {
      std::lock_guard lock(postMutex_);
      // Taking the whole queue and running it unlocked lets posted work call Post without
      // deadlock; what it posts waits for the next frame.
      posted.swap(posted_);
    }
    for (auto& f : posted) f();
  }
  for (auto& p : pollers_) p();
  // Comes after posted work and pollers, so a scene they load starts in this same frame.
  if (pending_) Swap(std::move(pending_));
  if (!notices_.empty()) SendNotices();
  backDown_ = std::exchange(backPending_, false);

  dt_ = dt;
  unscaledTime_ += dt;
  time_ += dt * timeScale_;
  // Rounds to the nearest tick: 1/60 s is 166,666.67 ticks and adds 166,667.
  wallTicks_ += static_cast<uint64_t>(dt * static_cast<double>(kTicksPerSecond) + 0.5);
  audio_->Tick(dt);
  if (!scene_) return;

  // This reference lives inside the current scene, so the scene must not be replaced during the
  // rest of the frame; LoadScene only fills pending_ for that reason.
  auto& steps = scene_->Steps();
  steps.BeginFrame();
  fixedAccum_ += dt * timeScale_;
  // With a 0.02 step, a frame of 0.05 runs two fixed steps and carries 0.01 over; the next 0.05
  // makes 0.06 and runs three. The small tolerance keeps rounding from losing that third step.
  while (fixedAccum_ + 1e-9 >= opts_.fixedStep) {
    fixedAccum_ -= opts_.fixedStep;
    steps.RunFixedUpdate();
  }
  // Start comes before UpdateAll so a controller can have its first Update in the frame it starts.
  scene_->StartPending();
  scene_->UpdateAll();
  steps.RunSignals();
  steps.RunNextFrame();
  steps.RunTimers();
  steps.RunWaitUntil();
  // Sprite animations advance while shown.
  ForEachWidget(scene_->Root(), [&](Widget& w) {
    if (w.animation && w.animation->playing && w.ActiveInHierarchy()) w.animation->time += static_cast<float>(dt * timeScale_);
  });
  // Last, because widgets destroyed during the frame must stay valid for everything above.
  scene_->EndFrame();
}

}  // namespace qv
