#pragma once
// Sprite textures by name: PNGs at their own size, SVGs rasterised at the size they are drawn.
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

  // The texture for NAME drawn PX_W x PX_H device pixels; null (logged once) when missing.
  // TEX_W/TEX_H get the texture's size.
  SDL_Texture* Get(const Resources& res, const std::string& name, int pxW, int pxH, int* texW = nullptr,
                   int* texH = nullptr);
  // Whether NAME resolves to a file (looked up once per name).
  bool Exists(const Resources& res, const std::string& name) { return !Path(res, name).empty(); }
  size_t Cached() const { return textures_.size(); }
  static constexpr size_t kMaxTextures = 384;

 private:
  const std::string& Path(const Resources& res, const std::string& name);
  struct Entry {
    SDL_Texture* tex = nullptr;
    int w = 0, h = 0;
    std::list<std::string>::iterator lru;
  };
  SDL_Renderer* renderer_;
  std::unordered_map<std::string, std::string> paths_;  // name -> file ("" when missing)
  std::unordered_map<std::string, Entry> textures_;
  std::list<std::string> lru_;
  std::set<std::string> reported_;
  std::string root_;
};

}  // namespace qv::frontend
