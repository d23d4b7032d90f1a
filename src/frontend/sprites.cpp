#include "frontend/sprites.h"

#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/log.h"
#include "frontend/pixels.h"

namespace qv::frontend {

namespace {
// S in the canvas's own pixel order: the software renderer blends a picture whose channels are
// ordered differently through its slow per-pixel path.
SDL_Surface* ToCanvasFormat(SDL_Surface* s) {
  if (!s || s->format->format == SDL_PIXELFORMAT_ARGB8888) return s;
  SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(s);
  return c;
}

bool Opaque(SDL_Surface* c) {
  for (int y = 0; y < c->h; ++y) {
    const uint32_t* row = PixelRow(*c, y);
    for (int x = 0; x < c->w; ++x)
      if ((row[x] >> 24) != 0xFF) return false;
  }
  return true;
}

// Area average of S (ARGB8888) into W x H, weighting colour by alpha so that transparent
// pixels do not darken the edges. A linear scale of a large picture skips most of its pixels.
SDL_Surface* Downscale(SDL_Surface* s, int w, int h) {
  SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!out) return nullptr;
  const double kx = static_cast<double>(s->w) / w, ky = static_cast<double>(s->h) / h;
  for (int y = 0; y < h; ++y) {
    int sy0 = static_cast<int>(y * ky), sy1 = std::max(sy0 + 1, static_cast<int>(std::ceil((y + 1) * ky)));
    sy1 = std::min(sy1, s->h);
    uint32_t* dst = PixelRow(*out, y);
    for (int x = 0; x < w; ++x) {
      int sx0 = static_cast<int>(x * kx), sx1 = std::max(sx0 + 1, static_cast<int>(std::ceil((x + 1) * kx)));
      sx1 = std::min(sx1, s->w);
      uint64_t a = 0, r = 0, g = 0, b = 0, n = 0;
      for (int yy = sy0; yy < sy1; ++yy) {
        const uint32_t* src = PixelRow(*s, yy);
        for (int xx = sx0; xx < sx1; ++xx) {
          uint32_t p = src[xx], pa = p >> 24;
          a += pa;
          r += pa * ((p >> 16) & 0xFF);
          g += pa * ((p >> 8) & 0xFF);
          b += pa * (p & 0xFF);
          ++n;
        }
      }
      uint32_t oa = static_cast<uint32_t>((a + n / 2) / n);
      uint32_t orr = 0, og = 0, ob = 0;
      if (a > 0) {
        orr = static_cast<uint32_t>((r + a / 2) / a);
        og = static_cast<uint32_t>((g + a / 2) / a);
        ob = static_cast<uint32_t>((b + a / 2) / a);
      }
      dst[x] = (oa << 24) | (orr << 16) | (og << 8) | ob;
    }
  }
  return out;
}
}  // namespace

void SpriteCache::Free(Entry& e) {
  if (e.tex) SDL_DestroyTexture(e.tex);
  if (e.pixels) SDL_FreeSurface(e.pixels);
  e.tex = nullptr;
  e.pixels = nullptr;
}

SpriteCache::~SpriteCache() {
  for (auto& [k, e] : textures_) Free(e);
}

const std::string& SpriteCache::Path(const Resources& res, const std::string& name) {
  if (res.Root() != root_) {  // another assets folder: names mean other files
    paths_.clear();
    root_ = res.Root();
  }
  auto pit = paths_.find(name);
  if (pit == paths_.end()) pit = paths_.emplace(name, res.SpritePath(name)).first;
  return pit->second;
}

SDL_Surface* SpriteCache::Make(const std::string& path, bool svg, int pxW, int pxH, bool keepAspect, SDL_Surface* own,
                               SDL_Point& aspect) {
  if (!svg) {
    if (!own) own = ToCanvasFormat(IMG_Load(path.c_str()));
    if (!own) return nullptr;
    aspect = {own->w, own->h};
    return Fit(own, pxW, pxH);
  }
  auto raster = [&](int w, int h) -> SDL_Surface* {
    SDL_RWops* rw = SDL_RWFromFile(path.c_str(), "rb");
    if (!rw) return nullptr;
    SDL_Surface* r = IMG_LoadSizedSVG_RW(rw, w, h);
    SDL_RWclose(rw);
    return ToCanvasFormat(r);
  };
  // The rasteriser keeps the drawing's proportions, fitting it inside the size asked for.
  SDL_Surface* s = raster(pxW, pxH);
  if (!s) return nullptr;
  aspect = {s->w, s->h};
  if (keepAspect) {
    // It may come out a pixel over the box; the drawing is fitted to the box exactly.
    const double k = std::min(static_cast<double>(pxW) / s->w, static_cast<double>(pxH) / s->h);
    const int w = static_cast<int>(std::lround(s->w * k)), h = static_cast<int>(std::lround(s->h * k));
    return k < 1 ? Fit(s, std::max(1, w), std::max(1, h)) : s;
  }
  if (s->w == pxW && s->h == pxH) return s;
  // Filling a box of other proportions: drawn large enough to cover it, then filtered down to
  // exactly its size, so that the renderer never stretches it frame after frame.
  const double c = std::max(static_cast<double>(pxW) / s->w, static_cast<double>(pxH) / s->h);
  if (SDL_Surface* big = raster(static_cast<int>(std::ceil(s->w * c)), static_cast<int>(std::ceil(s->h * c)))) {
    SDL_FreeSurface(s);
    s = Fit(big, pxW, pxH);
  }
  return s;
}

SDL_Surface* SpriteCache::Fit(SDL_Surface* s, int pxW, int pxH) {
  if (s && (s->w != pxW || s->h != pxH) && pxW > 0 && pxH > 0) {
    if (SDL_Surface* d = Downscale(s, pxW, pxH)) {
      SDL_FreeSurface(s);
      s = d;
    }
  }
  return s;
}

SpriteCache::Entry* SpriteCache::Find(const Resources& res, const std::string& name, int pxW, int pxH, bool keepAspect,
                                      bool pixels) {
  if (name.empty()) return nullptr;
  const std::string& path = Path(res, name);
  if (path.empty()) {
    if (reported_.insert(name).second) log::Error("sprite \"{}\" not found in {}; drawing nothing", name, res.Root());
    return nullptr;
  }
  const bool svg = path.size() > 4 && path.compare(path.size() - 4, 4, ".svg") == 0;
  pxW = std::clamp(pxW, 1, 4096);
  pxH = std::clamp(pxH, 1, 4096);
  SDL_Surface* own = nullptr;  // a bitmap decoded for the first time
  if (!svg) {
    // A bitmap drawn smaller is filtered down once to the size it is drawn at (fitted inside
    // when it keeps its aspect); drawn larger it is kept at its own size for the renderer to scale.
    auto known = bitmapSizes_.find(path);
    if (known == bitmapSizes_.end()) {
      own = ToCanvasFormat(IMG_Load(path.c_str()));
      if (own) known = bitmapSizes_.emplace(path, SDL_Point{own->w, own->h}).first;
    }
    if (known != bitmapSizes_.end()) {
      const int ownW = known->second.x, ownH = known->second.y;
      const double kx = static_cast<double>(pxW) / ownW, ky = static_cast<double>(pxH) / ownH;
      if (keepAspect && std::min(kx, ky) < 1) {
        const double k = std::min(kx, ky);
        pxW = std::max(1, static_cast<int>(std::lround(ownW * k)));
        pxH = std::max(1, static_cast<int>(std::lround(ownH * k)));
      } else if (keepAspect || kx > 1 || ky > 1) {
        pxW = ownW;
        pxH = ownH;
      }
    }
  }
  // A bitmap's target size says all; an SVG filling its box differs from one fitted inside it.
  const std::string key = path + '@' + std::to_string(pxW) + 'x' + std::to_string(pxH) + (svg && !keepAspect ? "!" : "");
  if (auto it = textures_.find(key); it != textures_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    if (own) SDL_FreeSurface(own);
    Entry& e = it->second;
    SDL_Point aspect;
    if (pixels && !e.pixels && e.tex) e.pixels = Make(path, svg, pxW, pxH, keepAspect, nullptr, aspect);  // again
    return &e;
  }
  Entry e;
  SDL_Point aspect{};
  if (SDL_Surface* s = Make(path, svg, pxW, pxH, keepAspect, own, aspect)) {
    e.w = aspect.x;
    e.h = aspect.y;
    e.tex = SDL_CreateTextureFromSurface(renderer_, s);
    if (e.tex) {
      // An opaque picture (the table) is copied, not blended: most of a frame's pixels.
      SDL_SetTextureBlendMode(e.tex, Opaque(s) ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
      SDL_SetTextureScaleMode(e.tex, SDL_ScaleModeLinear);
    }
    if (pixels && e.tex) e.pixels = s;
    else SDL_FreeSurface(s);
  }
  if (!e.tex && reported_.insert(name).second)
    log::Error("sprite \"{}\" ({}) could not be loaded: {}", name, path, IMG_GetError());
  while (textures_.size() >= kMaxTextures && !lru_.empty()) {
    auto old = textures_.find(lru_.back());
    Free(old->second);
    textures_.erase(old);
    lru_.pop_back();
  }
  lru_.push_front(key);
  e.lru = lru_.begin();
  return &(textures_[key] = e);
}

SDL_Texture* SpriteCache::Get(const Resources& res, const std::string& name, int pxW, int pxH, bool keepAspect,
                               int* texW, int* texH, const SDL_Surface** pixels) {
  Entry* e = Find(res, name, pxW, pxH, keepAspect, pixels != nullptr);
  if (texW) *texW = e ? e->w : 0;
  if (texH) *texH = e ? e->h : 0;
  if (pixels) *pixels = e ? e->pixels : nullptr;
  return e ? e->tex : nullptr;
}

}  // namespace qv::frontend
