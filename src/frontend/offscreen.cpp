/*
 * Draws scenes into a memory surface through SDL's software renderer and reads the result back as
 * pixels or a PNG. Create starts the libraries and builds the canvas, Render draws a frame, and
 * the reading methods then return that frame. OffscreenShot wraps this in a callback that keeps
 * one canvas between shots.
 */
#include "frontend/offscreen.h"

#include <SDL_image.h>
#include <SDL_ttf.h>

#include "engine/log.h"
#include "frontend/banner.h"

namespace qv::frontend {

bool InitLibraries(std::string& error) {
  // The static runs its initialiser once, so a failure is remembered too: later calls report the
  // same reason and do not try again.
  static const std::string failure = [] {
    // SDL reads this hint when a texture is created, so it has to be set before any sprite is
    // loaded.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    if (TTF_Init() != 0) return std::string("SDL_ttf: ") + TTF_GetError();
    int want = IMG_INIT_PNG;
    // IMG_Init returns the formats that are ready, so the PNG bit itself is tested.
    if ((IMG_Init(want) & want) != want) return std::string("SDL_image: ") + IMG_GetError();
    return std::string();
  }();
  error = failure;
  return failure.empty();
}

OffscreenCanvas::OffscreenCanvas(Private, SDL_Surface* s, SDL_Renderer* r)
    : surface_(s), renderer_(r), scene_(std::make_unique<SceneRenderer>(r)) {}

OffscreenCanvas::~OffscreenCanvas() {
  scene_.reset();  // its textures belong to the renderer
  // The renderer draws into the surface, so it has to go first.
  SDL_DestroyRenderer(renderer_);
  SDL_FreeSurface(surface_);
}

std::unique_ptr<OffscreenCanvas> OffscreenCanvas::Create(std::string& error) {
  if (!InitLibraries(error)) return nullptr;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(kCanvasW), static_cast<int>(kCanvasH), 32,
                                                  SDL_PIXELFORMAT_ARGB8888);
  if (!s) {
    error = std::string("cannot make the canvas surface: ") + SDL_GetError();
    return nullptr;
  }
  // The software renderer needs no video driver, so this works with no display at all.
  SDL_Renderer* r = SDL_CreateSoftwareRenderer(s);
  if (!r) {
    error = std::string("cannot make a software renderer: ") + SDL_GetError();
    SDL_FreeSurface(s);
    return nullptr;
  }
  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
  // From here the canvas owns both pointers and its destructor frees them.
  return std::make_unique<OffscreenCanvas>(Private{}, s, r);
}

void OffscreenCanvas::Render(Engine& e, const DrawState& st, const Widget* overlay) {
  scene_->Draw(e, st);
  if (overlay) scene_->DrawOverlay(e, *overlay, st);
  // SDL may queue draw commands; the flush makes them reach the surface.
  SDL_RenderFlush(renderer_);
}

Color OffscreenCanvas::Pixel(int x, int y) {
  // Stays 0 if the read fails, so the result is then transparent black. Otherwise 0x80FF0000
  // unpacks to red 255 with alpha 128.
  uint32_t px = 0;
  SDL_Rect r{x, y, 1, 1};
  SDL_RenderReadPixels(renderer_, &r, SDL_PIXELFORMAT_ARGB8888, &px, 4);
  return {static_cast<uint8_t>(px >> 16), static_cast<uint8_t>(px >> 8), static_cast<uint8_t>(px),
          static_cast<uint8_t>(px >> 24)};
}

std::vector<uint32_t> OffscreenCanvas::Pixels() {
  std::vector<uint32_t> px(static_cast<size_t>(surface_->w) * static_cast<size_t>(surface_->h));
  // A failed read gives an empty vector, which a caller can tell from a black frame.
  if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), surface_->w * 4) != 0) px.clear();
  return px;
}

bool OffscreenCanvas::SavePng(const std::string& path, std::string& error) {
  SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, surface_->w, surface_->h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!out) {
    error = SDL_GetError();
    return false;
  }
  bool ok = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, out->pixels, out->pitch) == 0;
  if (!ok) error = std::string("cannot read the frame: ") + SDL_GetError();
  if (ok && IMG_SavePNG(out, path.c_str()) != 0) {
    error = std::string("cannot write ") + path + ": " + IMG_GetError();
    ok = false;
  }
  SDL_FreeSurface(out);
  return ok;
}

qv::Driver::ShotFn OffscreenShot(Engine& engine) {
  // Shared pointers let copies of the callback use the same canvas and banner and keep both alive
  // as long as one copy exists.
  auto canvas = std::make_shared<std::unique_ptr<OffscreenCanvas>>();
  auto banner = std::make_shared<NotificationBanner>();
  banner->Attach(engine);
  return [canvas, banner](Engine& e, const std::string& path, std::string& error) {
    if (!*canvas) {
      *canvas = OffscreenCanvas::Create(error);
      // The pointer stays null after a failure, so the next shot calls Create again.
      if (!*canvas) return false;
    }
    (*canvas)->Render(e, {}, banner->Shown());
    return (*canvas)->SavePng(path, error);
  };
}

}  // namespace qv::frontend
