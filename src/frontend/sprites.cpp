#include "frontend/sprites.h"

#include <SDL_image.h>

#include <algorithm>

#include "engine/log.h"

namespace qv::frontend {

namespace {
bool Opaque(SDL_Surface* s) {
  if (!s->format->Amask) return true;
  SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
  if (!c) return false;
  bool opaque = true;
  for (int y = 0; y < c->h && opaque; ++y) {
    auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(c->pixels) + y * c->pitch);
    for (int x = 0; x < c->w; ++x)
      if ((row[x] >> 24) != 0xFF) {
        opaque = false;
        break;
      }
  }
  SDL_FreeSurface(c);
  return opaque;
}
}  // namespace

SpriteCache::~SpriteCache() {
  for (auto& [k, e] : textures_)
    if (e.tex) SDL_DestroyTexture(e.tex);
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

SDL_Texture* SpriteCache::Get(const Resources& res, const std::string& name, int pxW, int pxH, int* texW, int* texH) {
  if (name.empty()) return nullptr;
  const std::string path = Path(res, name);
  if (path.empty()) {
    if (reported_.insert(name).second) log::Error("sprite \"{}\" not found in {}; drawing nothing", name, res.Root());
    return nullptr;
  }
  bool svg = path.size() > 4 && path.compare(path.size() - 4, 4, ".svg") == 0;
  pxW = std::clamp(pxW, 1, 4096);
  pxH = std::clamp(pxH, 1, 4096);
  // SVGs are kept per drawn size (crisp edges); a bitmap once, scaled by the renderer.
  std::string key = svg ? path + '@' + std::to_string(pxW) + 'x' + std::to_string(pxH) : path;
  if (auto it = textures_.find(key); it != textures_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    if (texW) *texW = it->second.w;
    if (texH) *texH = it->second.h;
    return it->second.tex;
  }
  SDL_Surface* s = nullptr;
  if (svg) {
    if (SDL_RWops* rw = SDL_RWFromFile(path.c_str(), "rb")) {
      s = IMG_LoadSizedSVG_RW(rw, pxW, pxH);
      SDL_RWclose(rw);
    }
  } else {
    s = IMG_Load(path.c_str());
  }
  Entry e;
  if (s) {
    e.tex = SDL_CreateTextureFromSurface(renderer_, s);
    bool opaque = Opaque(s);
    e.w = s->w;
    e.h = s->h;
    SDL_FreeSurface(s);
    if (e.tex) {
      // An opaque picture (the table) is copied, not blended: most of a frame's pixels.
      SDL_SetTextureBlendMode(e.tex, opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
      SDL_SetTextureScaleMode(e.tex, SDL_ScaleModeLinear);
    }
  }
  if (!e.tex && reported_.insert(name).second) log::Error("sprite \"{}\" ({}) could not be loaded: {}", name, path, IMG_GetError());
  while (textures_.size() >= kMaxTextures && !lru_.empty()) {
    auto old = textures_.find(lru_.back());
    if (old->second.tex) SDL_DestroyTexture(old->second.tex);
    textures_.erase(old);
    lru_.pop_back();
  }
  lru_.push_front(key);
  e.lru = lru_.begin();
  textures_[key] = e;
  if (texW) *texW = e.w;
  if (texH) *texH = e.h;
  return e.tex;
}

}  // namespace qv::frontend
