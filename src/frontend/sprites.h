#pragma once
// Sprite textures by name: SVGs rasterised at the size they are drawn, bitmaps at their own size
// or, when drawn smaller, filtered down to it once (the software renderer then copies them
// pixel for pixel instead of scaling every frame).
#include <SDL.h>

#include <list>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/resources.h"

namespace qv::frontend {

class SpriteCache {
 public:
  explicit SpriteCache(SDL_Renderer* r) : renderer_(r) {}
  ~SpriteCache();
  SpriteCache(const SpriteCache&) = delete;
  SpriteCache& operator=(const SpriteCache&) = delete;

  // The texture for NAME filling PX_W x PX_H device pixels, or fitted inside them with
  // KEEP_ASPECT; null (logged once) when missing. TEX_W/TEX_H get the picture's own proportions;
  // PIXELS, when given, the texture's pixels (ARGB8888), kept from then on.
  SDL_Texture* Get(const Resources& res, const std::string& name, int pxW, int pxH, bool keepAspect = false,
                   int* texW = nullptr, int* texH = nullptr, const SDL_Surface** pixels = nullptr);
  // Whether NAME resolves to a file (looked up once per name).
  bool Exists(const Resources& res, const std::string& name) { return !Path(res, name).empty(); }
  size_t Cached() const { return textures_.size(); }
  static constexpr size_t kMaxTextures = 384;

 private:
  struct Entry {
    SDL_Texture* tex = nullptr;
    SDL_Surface* pixels = nullptr;  // kept only once asked for
    int w = 0, h = 0;               // the picture's own size
    std::list<std::string>::iterator lru;
  };
  const std::string& Path(const Resources& res, const std::string& name);
  // The cache entry for NAME at that size, made when missing; PIXELS keeps its pixels too.
  Entry* Find(const Resources& res, const std::string& name, int pxW, int pxH, bool keepAspect, bool pixels);
  // The picture at PATH as ARGB8888 for a PX_W x PX_H texture: an SVG rasterised to fill it (or
  // fitted inside with KEEP_ASPECT), a bitmap filtered down to it. OWN, a decoded bitmap, is taken
  // over instead of decoding again. ASPECT gets the picture's own proportions.
  SDL_Surface* Make(const std::string& path, bool svg, int pxW, int pxH, bool keepAspect, SDL_Surface* own,
                    SDL_Point& aspect);
  // S filtered down to exactly PX_W x PX_H (S itself when already that size or either is 0).
  static SDL_Surface* Fit(SDL_Surface* s, int pxW, int pxH);
  static void Free(Entry& e);

  SDL_Renderer* renderer_;
  std::unordered_map<std::string, std::string> paths_;  // name -> file ("" when missing)
  std::unordered_map<std::string, Entry> textures_;
  std::unordered_map<std::string, SDL_Point> bitmapSizes_;  // file -> its own size
  std::list<std::string> lru_;
  std::set<std::string> reported_;
  std::string root_;
};

}  // namespace qv::frontend
