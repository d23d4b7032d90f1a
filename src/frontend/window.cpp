/*
 * Turns an SDL window into the game's frame loop: a step polls input, advances the engine by a
 * clamped time, then draws and presents only if the picture's signature changed or the screen lost
 * it. Run() is Begin(), repeated Step() and End(); a host with its own frame callback makes the
 * same calls itself. Open() has to succeed before the first Step(), as the window, renderer and
 * scene renderer are made there. engine_ is set between Begin() and End(), and without it Step()
 * and SaveScreenshot() return false.
 */
#include "frontend/window.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

#include "engine/log.h"
#include "frontend/frame_pacer.h"

extern char** environ;

namespace qv::frontend {

// The scene renderer was built on renderer_, so it is released here by hand; left to member
// destruction it would outlive the SDL renderer. The null checks cover an Open() that failed
// halfway.
GameWindow::~GameWindow() {
  ReapChildren();
  shots_.reset();
  scene_.reset();
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool GameWindow::Open(bool fullscreen, std::string& error) {
  if (!InitLibraries(error)) return false;
  SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    error = std::string("no display to open a window on (") + SDL_GetError() + ")";
    return false;
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  window_ = SDL_CreateWindow("Qorvane", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, static_cast<int>(kCanvasW),
                             static_cast<int>(kCanvasH), flags);
  if (!window_) {
    error = std::string("cannot open the window: ") + SDL_GetError();
    return false;
  }
  SDL_SetWindowMinimumSize(window_, 480, 270);
  // Where no accelerated renderer can be made, the software one is tried without vsync, and only
  // its failure ends Open().
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer_) {
    error = std::string("cannot make a renderer: ") + SDL_GetError();
    return false;
  }
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(renderer_, &info);
  // Read back from the renderer that was really made, since the fallback did not ask for vsync.
  vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  // Letterboxing and pointer coordinates in canvas pixels both come from the logical size.
  SDL_RenderSetLogicalSize(renderer_, static_cast<int>(kCanvasW), static_cast<int>(kCanvasH));
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  scene_ = std::make_unique<SceneRenderer>(renderer_);
  // SDL may switch text input on with the video system; stopping it matches textInput_ = false, so
  // Step() only has to act on changes.
  SDL_StopTextInput();
  log::Info("window open: video driver {}, renderer {}{}", SDL_GetCurrentVideoDriver(), info.name,
            vsync_ ? " with vsync" : "");
  return true;
}

void GameWindow::OpenURL(const std::string& url) {
  // No shell: the address is one argument of xdg-open, whatever it contains.
  std::string prog = "xdg-open";
  std::vector<char*> argv{prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, hence rc in the log and not errno.
  if (int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ); rc != 0) {
    log::Error("cannot start xdg-open for a link (error {})", rc);
    return;
  }
  children_.push_back(pid);
}

void GameWindow::ReapChildren() {
  // With WNOHANG, waitpid gives 0 while the child runs, which keeps its id. The id itself
  // (finished and now reaped) or -1 (nothing to wait for) drops it.
  std::erase_if(children_, [](int pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

bool GameWindow::SaveScreenshot(const std::string& path) {
  if (!engine_) return false;
  std::string error;
  // Made at the first screenshot and kept for later ones; a failed creation is tried again next
  // time.
  if (!shots_) shots_ = OffscreenCanvas::Create(error);
  if (!shots_) {
    log::Error("screenshot: {}", error);
    return false;
  }
  shots_->Render(*engine_, {}, banner_.Shown());
  if (!shots_->SavePng(path, error)) {
    log::Error("screenshot: {}", error);
    return false;
  }
  log::Info("screenshot saved to {}", path);
  return true;
}

void GameWindow::HandleEvent(Engine& e, const SDL_Event& ev) {
  switch (ev.type) {
    case SDL_QUIT: closed_ = true; break;
    case SDL_KEYDOWN:
      switch (ev.key.keysym.sym) {
        case SDLK_ESCAPE: e.PressBack(); break;
        case SDLK_F11: {
          // The desktop flag includes the plain fullscreen bit, so F11 leaves either kind of full
          // screen.
          bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
          SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
          break;
        }
        case SDLK_BACKSPACE: input_.Backspace(e); break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: input_.Enter(e); break;
        default: break;
      }
      break;
    case SDL_TEXTINPUT: input_.Text(e, ev.text.text); break;
    // Touches arrive here too, as SDL turns them into left-button presses.
    case SDL_MOUSEBUTTONDOWN:
      if (ev.button.button == SDL_BUTTON_LEFT) input_.PointerDown(e, static_cast<float>(ev.button.x), static_cast<float>(ev.button.y));
      break;
    case SDL_MOUSEBUTTONUP:
      if (ev.button.button == SDL_BUTTON_LEFT) input_.PointerUp(e, static_cast<float>(ev.button.x), static_cast<float>(ev.button.y));
      break;
    default: break;
  }
}

void GameWindow::Run(Engine& e) {
  Begin(e);
  FramePacer pacer;
  auto start = FramePacer::Clock::now();
  while (Step()) start = pacer.EndFrame(start);
  End();
}

void GameWindow::Begin(Engine& e) {
  engine_ = &e;
  banner_.Attach(e);
  // A fresh Loop has redraw set, so the first Step() draws whatever the signature is.
  loop_ = Loop{};
  loop_.last = SDL_GetPerformanceCounter();
}

bool GameWindow::Step() {
  if (!engine_) return false;
  Engine& e = *engine_;
  // Checked before polling, so a close event still lets its own frame finish and ends the loop at
  // the next Step().
  if (closed_ || e.QuitRequested()) return false;
  const double freq = static_cast<double>(SDL_GetPerformanceFrequency());
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    HandleEvent(e, ev);
    // The window was uncovered, resized or lost its contents: the old picture is gone.
    if ((ev.type == SDL_WINDOWEVENT && ev.window.event != SDL_WINDOWEVENT_MOVED) ||
        ev.type == SDL_RENDER_TARGETS_RESET || ev.type == SDL_RENDER_DEVICE_RESET)
      loop_.redraw = true;
  }
  Uint64 now = SDL_GetPerformanceCounter();
  // A stall (window dragged, breakpoint) must not fast-forward the game's timers.
  double dt = std::clamp(static_cast<double>(now - loop_.last) / freq, 0.0, 0.1);
  // Moves on by the full time even when dt was cut: a 3 second stall counts as 0.1 and the rest is
  // dropped, not caught up later.
  loop_.last = now;
  e.Frame(dt);

  bool typing = input_.Typing(e);
  if (typing != textInput_) {
    typing ? SDL_StartTextInput() : SDL_StopTextInput();
    textInput_ = typing;
  }
  int ow = 0, oh = 0;
  SDL_GetRendererOutputSize(renderer_, &ow, &oh);
  // Output pixels per canvas pixel, by the tighter side: 2560x1080 gives min(2, 1.5) = 1.5. Tiny
  // windows stop at 0.25.
  float ps = std::max(0.25f, std::min(ow / kCanvasW, oh / kCanvasH));
  const DrawState st{input_.Pressed(e), input_.Focused(e), ps};
  // A frame that would draw the same picture again is neither drawn nor presented: an idle
  // screen costs only the engine's own frame.
  const Widget* banner = banner_.Shown();
  // The output size is mixed in, width in the upper 32 bits and height in the lower, so a new size
  // alone forces a redraw.
  const uint64_t sig = DrawSignature(e, banner, st) ^ (static_cast<uint64_t>(ow) << 32 | static_cast<uint32_t>(oh));
  if (loop_.redraw || sig != loop_.shown) {
    scene_->Draw(e, st);
    if (banner) scene_->DrawOverlay(e, *banner, st);
    SDL_RenderPresent(renderer_);
    loop_.shown = sig;
    loop_.redraw = false;
    ++loop_.drawn;
  }
  ReapChildren();
  ++loop_.frames;
  return true;
}

void GameWindow::End() {
  if (!engine_) return;
  log::Info("{} after {} frames, {} of them drawn", engine_->QuitRequested() ? "the game asked to quit" : "window closed",
            loop_.frames, loop_.drawn);
  engine_ = nullptr;
}

}  // namespace qv::frontend
