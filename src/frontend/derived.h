#pragma once
// Pictures made from a sprite's pixels and kept while they are drawn: turned copies (the
// software renderer turns a picture anew on every copy, the costliest draw of a frame) and
// radial fills (the turn timers; a triangle fan is rasterised pixel by pixel each frame).
#include <SDL.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/layout.h"

namespace qv::frontend {

class DerivedSprites {
 public:
  explicit DerivedSprites(SDL_Renderer* r) : renderer_(r) {}
  ~DerivedSprites();
  DerivedSprites(const DerivedSprites&) = delete;
  DerivedSprites& operator=(const DerivedSprites&) = delete;

  // SRC (the pixels of the sprite KEY) laid over the local rectangle X0,Y0-X1,Y1 and carried to
  // the canvas by M, resampled on the canvas's pixel grid. DST gets where to copy it; null when
  // nothing shows.
  SDL_Texture* Turned(const std::string& key, const SDL_Surface& src, const Affine& m, float x0, float y0, float x1,
                      float y1, SDL_Rect& dst);
  // SRC (the pixels of the sprite KEY) with only the part from 12 o'clock clockwise to FILL
  // (0..1) of a turn kept, for OWNER.
  SDL_Texture* Radial(const void* owner, const std::string& key, const SDL_Surface& src, float fill);
  // Forgets OWNER's radial fill (an empty timer).
  void Release(const void* owner);
  // Drops what the last few frames did not draw.
  void EndFrame();
  size_t Count() const { return turned_.size() + radial_.size(); }

 private:
  struct TurnedEntry {
    SDL_Texture* tex = nullptr;
    int ox = 0, oy = 0, w = 0, h = 0;  // offset from the transform's whole-pixel origin
    uint64_t used = 0;
  };
  struct RadialEntry {
    std::string key;
    int w = 0, h = 0;
    float fill = -1;
    std::vector<float> turn;  // each pixel's place around the centre, 0..1 clockwise from 12
    SDL_Texture* tex = nullptr;
    uint64_t used = 0;
  };
  SDL_Renderer* renderer_;
  uint64_t frame_ = 1;
  std::unordered_map<std::string, TurnedEntry> turned_;
  std::unordered_map<const void*, RadialEntry> radial_;
};

}  // namespace qv::frontend
