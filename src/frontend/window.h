#pragma once
// The game window: SDL2 window and renderer, the real-time loop, input, and the platform
// hooks (links, screenshots) for the engine.
#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "frontend/banner.h"
#include "frontend/canvas.h"
#include "frontend/input.h"
#include "frontend/offscreen.h"

namespace qv::frontend {

class GameWindow : public PlatformHooks {
 public:
  GameWindow() = default;
  ~GameWindow() override;
  GameWindow(const GameWindow&) = delete;
  GameWindow& operator=(const GameWindow&) = delete;

  // Opens a resizable, high-DPI window showing the 1280x720 canvas letterboxed; false with
  // the reason (usually: no display) when it cannot.
  bool Open(bool fullscreen, std::string& error);
  // Runs frames until the engine quits or the window closes.
  void Run(Engine& e);
  // The same loop one frame at a time, for a host that calls back once a frame (a web page):
  // Step() is false once the engine quit or the window closed; End() then logs the run.
  void Begin(Engine& e);
  bool Step();
  void End();
  uint64_t FramesDrawn() const { return loop_.drawn; }

  void OpenURL(const std::string& url) override;
  bool SaveScreenshot(const std::string& path) override;

 private:
  void HandleEvent(Engine& e, const SDL_Event& ev);
  void ReapChildren();

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  bool vsync_ = false;
  bool closed_ = false;
  bool textInput_ = false;
  Engine* engine_ = nullptr;
  std::unique_ptr<SceneRenderer> scene_;
  NotificationBanner banner_;
  std::unique_ptr<OffscreenCanvas> shots_;
  InputRouter input_;
  std::vector<int> children_;  // xdg-open processes not yet reaped
  struct Loop {
    uint64_t last = 0;   // performance counter at the previous frame
    uint64_t shown = 0;  // signature of the picture on screen
    bool redraw = true;  // the screen lost it (or shows nothing yet)
    uint64_t frames = 0, drawn = 0;
  } loop_;
};

}  // namespace qv::frontend
