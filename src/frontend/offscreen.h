#pragma once
// Drawing without a window: a software renderer on a 1280x720 surface, for the driver's
// `shot`, the game's screenshots, tests and benchmarks.
#include <memory>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "frontend/canvas.h"

namespace qv::frontend {

// SDL_ttf and SDL_image, started once per process; false (with the reason) when they cannot be.
bool InitLibraries(std::string& error);

class OffscreenCanvas {
 public:
  static std::unique_ptr<OffscreenCanvas> Create(std::string& error);
  ~OffscreenCanvas();
  OffscreenCanvas(const OffscreenCanvas&) = delete;
  OffscreenCanvas& operator=(const OffscreenCanvas&) = delete;

  // Draws the current scene of E, then OVERLAY when given.
  void Render(Engine& e, const DrawState& st = {}, const Widget* overlay = nullptr);
  // The last drawn frame as a PNG at PATH.
  bool SavePng(const std::string& path, std::string& error);
  // The last drawn frame's pixel at (X, Y) (tests).
  Color Pixel(int x, int y);
  // The whole last drawn frame, row by row, ARGB (tests).
  std::vector<uint32_t> Pixels();
  SceneRenderer& Renderer() { return *scene_; }

  struct Private {};
  OffscreenCanvas(Private, SDL_Surface* s, SDL_Renderer* r);

 private:
  SDL_Surface* surface_;
  SDL_Renderer* renderer_;
  std::unique_ptr<SceneRenderer> scene_;
};

}  // namespace qv::frontend

namespace qv::frontend {
// The `shot FILE` command of qorvane-drive: renders E's current scene, with the notification
// banner while one shows, headless and writes a PNG. The canvas is made on the first shot and kept.
qv::Driver::ShotFn OffscreenShot(Engine& e);
}  // namespace qv::frontend
