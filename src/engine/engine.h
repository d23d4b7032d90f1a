#pragma once
// The engine: main loop, clocks, scenes, and the services screens call on.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio.h"
#include "engine/controller.h"
#include "engine/random.h"
#include "engine/resources.h"
#include "engine/scene.h"
#include "engine/settings_store.h"

namespace qv {

// Ticks of 100 ns between 0001-01-01 and 1970-01-01.
inline constexpr uint64_t kUnixEpochTicks = 621355968000000000ull;
inline constexpr uint64_t kTicksPerSecond = 10000000ull;
// The local wall clock now, in ticks since the start of year 1.
uint64_t LocalNowTicks();

// The on-screen keyboard. On the desktop fields take typing directly, so it only keeps
// what was asked of it; a phone port reports the platform keyboard here.
struct Keyboard {
  enum class Status { Visible, Done, Canceled };
  std::string layout;
  std::string text;
  Status status = Status::Visible;
  bool Done() const { return status == Status::Done; }
};

// What the platform does for URLs, screenshots and quitting; the window supplies a real one.
class PlatformHooks {
 public:
  virtual ~PlatformHooks() = default;
  virtual void OpenURL(const std::string& url) = 0;
  // Renders the current frame into a PNG at PATH.
  virtual bool SaveScreenshot(const std::string& path) = 0;
};

struct EngineOptions {
  std::string assetsDir = QV_DEFAULT_ASSETS;
  std::string dataDir;  // screenshots and the settings store live here
  std::optional<uint64_t> seed;
  double fixedStep = 0.02;
  std::string version = QV_VERSION;
};

class Engine;

// Services that live beside the engine (notifications, network, ads) register here; every
// new engine calls each hook once, after its own set-up, so they can add frame pollers.
class EngineModules {
 public:
  using Hook = std::function<void(Engine&)>;
  static void Register(std::string name, Hook h);
  static void RunAll(Engine& e);
};

#define QV_REGISTER_ENGINE_MODULE(Name, Fn) \
  static const bool QV_CONCAT(qv_module_, __LINE__) = (::qv::EngineModules::Register(Name, Fn), true)

class Engine {
 public:
  explicit Engine(EngineOptions opts, std::unique_ptr<SettingsStore> store = nullptr,
                  std::unique_ptr<AudioBackend> audio = nullptr);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- services
  SettingsStore& Store() { return *store_; }
  Random& Rand() { return random_; }
  Resources& Res() { return resources_; }
  AudioBackend& Audio() { return *audio_; }
  void SetAudioBackend(std::unique_ptr<AudioBackend> a);
  const EngineOptions& Options() const { return opts_; }

  // ---- time
  double Time() const { return time_; }                // scaled game time
  double UnscaledTime() const { return unscaledTime_; }
  double DeltaTime() const { return dt_ * timeScale_; }
  double UnscaledDeltaTime() const { return dt_; }
  double FixedDeltaTime() const { return opts_.fixedStep; }
  double TimeScale() const { return timeScale_; }
  void SetTimeScale(double s) { timeScale_ = s < 0 ? 0 : s; }
  uint64_t FrameCount() const { return frameCount_; }
  const double* ScaledTimeRef() const { return &time_; }
  const double* UnscaledTimeRef() const { return &unscaledTime_; }

  // Local wall clock in 100-ns ticks since year 1; moves on with unscaled game time.
  uint64_t WallTicks() const { return wallTicks_; }
  void SetWallTicks(uint64_t t) { wallTicks_ = t; }

  // ---- platform
  bool InternetReachable() const { return online_; }
  void SetInternetReachable(bool on) { online_ = on; }
  void OpenURL(const std::string& url);
  // Saves a PNG of the current frame as FILE in the data folder; returns the full path.
  std::string SaveScreenshot(const std::string& file);
  void Quit();
  bool QuitRequested() const { return quit_; }
  const std::string& Version() const { return opts_.version; }
  void SetPlatformHooks(PlatformHooks* hooks) { hooks_ = hooks; }
  Keyboard& OpenKeyboard(std::string layout, std::string text);
  Keyboard* CurrentKeyboard() { return keyboard_.get(); }
  // The device's back key (Escape on the desktop): true during the frame after a press.
  void PressBack() { backPending_ = true; }
  bool BackKeyDown() const { return backDown_; }

  // ---- scenes
  // Loads NAME now if it can be built; the swap happens at the start of the next frame.
  // On failure the current scene keeps running and the reason is logged.
  bool LoadScene(std::string_view name);
  // Builds and switches at once (driver and tests).
  bool LoadSceneNow(std::string_view name);
  Scene* CurrentScene() { return scene_.get(); }
  const std::string& LastError() const { return lastError_; }

  // ---- main loop
  void Frame(double dt);
  // Called at the start of every frame on the main thread (the network polls here).
  void AddFramePoller(std::function<void()> f) { pollers_.push_back(std::move(f)); }
  // Thread-safe: runs F on the main thread at the start of the next frame.
  void Post(std::function<void()> f);

  // ---- one-time notices for the player from start-up (the settings store's, say). Each goes
  // out once, on the next frame, as a "notification" event that the in-game banner shows;
  // KEY + "Title" and KEY + "Text" are its localised texts.
  void AddNotice(std::string key) { notices_.push_back(std::move(key)); }
  // The localised text of a key (the game's text table sets it; without one a key stands for itself).
  void SetTextLookup(std::function<std::string(std::string_view)> f) { textLookup_ = std::move(f); }

  // ---- events for the driver and the front end
  using Listener = std::function<void(const nlohmann::json&)>;
  void AddListener(Listener l) { listeners_.push_back(std::move(l)); }
  void Emit(const nlohmann::json& ev);

  // The process-wide engine (there is one per run; tests make their own and set it).
  static Engine* Current();

  // Per-engine service objects, by type (a module keeps its state here).
  template <class T>
  T* Service() {
    for (auto& s : services_)
      if (auto* t = dynamic_cast<Holder<T>*>(s.get())) return &t->value;
    return nullptr;
  }
  template <class T, class... A>
  T& AddService(A&&... a) {
    services_.push_back(std::make_unique<Holder<T>>(std::forward<A>(a)...));
    return static_cast<Holder<T>*>(services_.back().get())->value;
  }

 private:
  std::unique_ptr<Scene> Build(std::string_view name, std::string& error);
  void Swap(std::unique_ptr<Scene> next);
  void SendNotices();

  EngineOptions opts_;
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<AudioBackend> audio_;
  Random random_;
  Resources resources_;
  PlatformHooks* hooks_ = nullptr;
  std::unique_ptr<Keyboard> keyboard_;

  double time_ = 0, unscaledTime_ = 0, dt_ = 0, timeScale_ = 1, fixedAccum_ = 0;
  uint64_t frameCount_ = 0;
  uint64_t wallTicks_ = 0;
  bool online_ = true;
  bool quit_ = false;
  bool backPending_ = false, backDown_ = false;

  std::unique_ptr<Scene> scene_;
  std::unique_ptr<Scene> pending_;
  std::string lastError_;

  std::vector<std::function<void()>> pollers_;
  std::mutex postMutex_;
  std::vector<std::function<void()>> posted_;
  std::vector<Listener> listeners_;
  std::vector<std::string> notices_;
  std::function<std::string(std::string_view)> textLookup_;

  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <class T>
  struct Holder : HolderBase {
    template <class... A>
    explicit Holder(A&&... a) : value(std::forward<A>(a)...) {}
    T value;
  };
  std::vector<std::unique_ptr<HolderBase>> services_;
};

}  // namespace qv
