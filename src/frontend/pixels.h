#pragma once
// Row Y of a 32-bit surface, for the loops that make pictures from a sprite's pixels.
#include <SDL.h>

#include <cstddef>
#include <cstdint>

namespace qv::frontend {

inline uint32_t* PixelRow(SDL_Surface& s, int y) {
  return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s.pixels) + static_cast<ptrdiff_t>(y) * s.pitch);
}
inline const uint32_t* PixelRow(const SDL_Surface& s, int y) {
  return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s.pixels) + static_cast<ptrdiff_t>(y) * s.pitch);
}

}  // namespace qv::frontend
