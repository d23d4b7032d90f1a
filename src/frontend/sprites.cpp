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

SDL_Surface* SpriteCache::Load(const std::string& path, bool svg, int pxW, int pxH) {
  SDL_Surface* s = nullptr;
  if (svg) {
    if (SDL_RWops* rw = SDL_RWFromFile(path.c_str(), "rb")) {
      s = IMG_LoadSizedSVG_RW(rw, pxW, pxH);
      SDL_RWclose(rw);
    }
    return ToCanvasFormat(s);
  }
  s = ToCanvasFormat(IMG_Load(path.c_str()));
  if (s) bitmapSizes_[path] = {s->w, s->h};
  return Fit(s, pxW, pxH);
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

SpriteCache::Entry* SpriteCache::Find(const Resources& res, const std::string& name, int pxW, int pxH, bool pixels) {
  if (name.empty()) return nullptr;
  const std::string& path = Path(res, name);
  if (path.empty()) {
    if (reported_.insert(name).second) log::Error("sprite \"{}\" not found in {}; drawing nothing", name, res.Root());
    return nullptr;
  }
  const bool svg = path.size() > 4 && path.compare(path.size() - 4, 4, ".svg") == 0;
  pxW = std::clamp(pxW, 1, 4096);
  pxH = std::clamp(pxH, 1, 4096);
  int ownW = 0, ownH = 0;
  SDL_Surface* first = nullptr;  // a bitmap decoded for the first time
  if (!svg) {
    // A bitmap drawn smaller is filtered down, keeping its aspect, to cover the drawn size;
    // drawn at or above its own size it is kept once and scaled by the renderer.
    auto known = bitmapSizes_.find(path);
    if (known == bitmapSizes_.end()) {
      first = Load(path, false, 0, 0);  // learns its size
      known = bitmapSizes_.find(path);
    }
    if (known != bitmapSizes_.end()) {
      ownW = known->second.x;
      ownH = known->second.y;
      double k = std::max(static_cast<double>(pxW) / ownW, static_cast<double>(pxH) / ownH);
      if (k >= 1) {
        pxW = ownW;
        pxH = ownH;
      } else {
        pxW = std::max(1, static_cast<int>(std::lround(ownW * k)));
        pxH = std::max(1, static_cast<int>(std::lround(ownH * k)));
      }
    }
  }
  const std::string key = path + '@' + std::to_string(pxW) + 'x' + std::to_string(pxH);
  if (auto it = textures_.find(key); it != textures_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    if (first) SDL_FreeSurface(first);
    Entry& e = it->second;
    if (pixels && !e.pixels && e.tex) e.pixels = Load(path, svg, pxW, pxH);  // the same pixels again
    return &e;
  }
  Entry e;
  if (SDL_Surface* s = first ? Fit(first, pxW, pxH) : Load(path, svg, pxW, pxH)) {
    e.w = svg ? s->w : ownW;
    e.h = svg ? s->h : ownH;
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

SDL_Texture* SpriteCache::Get(const Resources& res, const std::string& name, int pxW, int pxH, int* texW, int* texH,
                               const SDL_Surface** pixels) {
  Entry* e = Find(res, name, pxW, pxH, pixels != nullptr);
  if (texW) *texW = e ? e->w : 0;
  if (texH) *texH = e ? e->h : 0;
  if (pixels) *pixels = e ? e->pixels : nullptr;
  return e ? e->tex : nullptr;
}

}  // namespace qv::frontend
