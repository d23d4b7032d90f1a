/*
 * Resamples sprite pixels on the CPU into textures and caches them, so drawing the same picture
 * again costs only a lookup. Turned copies are keyed by what they show, while a radial fill is
 * keyed by its owner and has one texture that is rewritten as the fill changes. Both kinds stamp
 * an entry with the current frame number on use; EndFrame drops entries whose stamp is too old and
 * then advances the number, so it belongs once at the end of each frame. The cache owns the
 * textures it returns.
 */
#include "frontend/derived.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "frontend/pixels.h"

namespace qv::frontend {

namespace {
constexpr uint64_t kKeepFrames = 120;  // about two seconds unseen

// Bilinear sample of S at texel coordinates (X, Y), premultiplied, zero outside.
void Sample(const SDL_Surface& s, float x, float y, float out[4]) {
  // Texel centres lie at half coordinates, so the shift makes the whole part the texel index and
  // the fraction the weight: x = 2.5 gives ix 2 and fx 0, which is texel 2 alone.
  x -= 0.5f;
  y -= 0.5f;
  const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  const float fx = x - ix, fy = y - iy;
  out[0] = out[1] = out[2] = out[3] = 0;
  for (int j = 0; j < 2; ++j) {
    const int yy = iy + j;
    if (yy < 0 || yy >= s.h) continue;
    const float wy = j ? fy : 1 - fy;
    const uint32_t* row = PixelRow(s, yy);
    for (int i = 0; i < 2; ++i) {
      const int xx = ix + i;
      if (xx < 0 || xx >= s.w) continue;
      const float wgt = wy * (i ? fx : 1 - fx);
      const uint32_t p = row[xx];
      // Colour is weighted by alpha as well as by distance, so the hidden colour of transparent
      // texels does not bleed into the edges.
      const float a = static_cast<float>(p >> 24) * wgt;
      out[0] += a;
      out[1] += a * static_cast<float>((p >> 16) & 0xFF);
      out[2] += a * static_cast<float>((p >> 8) & 0xFF);
      out[3] += a * static_cast<float>(p & 0xFF);
    }
  }
}

uint32_t Pack(const float p[4]) {
  // An alpha that would round to nothing becomes fully clear, which also keeps the division below
  // away from zero.
  if (p[0] <= 0.5f) return 0;
  // Dividing by the alpha sum undoes the premultiplication, as SDL_BLENDMODE_BLEND expects
  // straight colour. A red of 200 at full alpha and weight 0.5 arrives as 25500 over 127.5 and
  // comes out as 200 with alpha 128.
  auto c = [&](float v) { return static_cast<uint32_t>(std::clamp(v / p[0] + 0.5f, 0.0f, 255.0f)); };
  const uint32_t a = static_cast<uint32_t>(std::clamp(p[0] + 0.5f, 0.0f, 255.0f));
  return (a << 24) | (c(p[1]) << 16) | (c(p[2]) << 8) | c(p[3]);
}
}  // namespace

// Must run while the renderer still exists, since destroying a renderer takes its textures with
// it.
DerivedSprites::~DerivedSprites() {
  for (auto& [k, e] : turned_)
    if (e.tex) SDL_DestroyTexture(e.tex);
  for (auto& [k, e] : radial_)
    if (e.tex) SDL_DestroyTexture(e.tex);
}

SDL_Texture* DerivedSprites::Turned(const std::string& key, const SDL_Surface& src, const Affine& m, float x0, float y0,
                                    float x1, float y1, SDL_Rect& dst) {
  if (x1 <= x0 || y1 <= y0) return nullptr;
  // What is drawn depends on the turn and scale and on where the picture falls within a pixel;
  // a whole-pixel move reuses it.
  const float fx = m.tx - std::floor(m.tx), fy = m.ty - std::floor(m.ty);
  // The source size is part of the key but the pixels are not compared, so the caller's key has to
  // identify them.
  char buf[160];
  std::snprintf(buf, sizeof buf, "|%.5f,%.5f,%.5f,%.5f|%.3f,%.3f|%.3f,%.3f,%.3f,%.3f|%dx%d", m.a, m.b, m.c, m.d, fx, fy, x0,
                y0, x1, y1, src.w, src.h);
  const std::string full = key + buf;
  // Floor rather than truncation keeps the fraction in 0..1 left of the origin too: tx = -3.25
  // gives base -4 and fraction 0.75.
  const int baseX = static_cast<int>(std::floor(m.tx)), baseY = static_cast<int>(std::floor(m.ty));
  auto it = turned_.find(full);
  if (it == turned_.end()) {
    Affine local = m;
    local.tx = fx;
    local.ty = fy;
    Affine inv;
    TurnedEntry e;
    if (local.Invert(inv)) {
      float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
      for (auto [lx, ly] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
        float px, py;
        local.Apply(lx, ly, px, py);
        minX = std::min(minX, px);
        minY = std::min(minY, py);
        maxX = std::max(maxX, px);
        maxY = std::max(maxY, py);
      }
      // One spare pixel on each side leaves room for the soft edge of the bilinear sample. Bounds
      // of 10.3 to 20.6 give ox 9 and w 13, covering pixels 9 to 21.
      e.ox = static_cast<int>(std::floor(minX)) - 1;
      e.oy = static_cast<int>(std::floor(minY)) - 1;
      e.w = static_cast<int>(std::ceil(maxX)) + 1 - e.ox;
      e.h = static_cast<int>(std::ceil(maxY)) + 1 - e.oy;
      if (e.w > 0 && e.h > 0 && e.w <= 4096 && e.h <= 4096) {
        SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, e.w, e.h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (out) {
          const float su = src.w / (x1 - x0), sv = src.h / (y1 - y0);
          for (int y = 0; y < e.h; ++y) {
            uint32_t* row = PixelRow(*out, y);
            for (int x = 0; x < e.w; ++x) {
              float lx, ly;
              // Works backwards from each output pixel's centre to the source, so the turned copy
              // has no holes.
              inv.Apply(static_cast<float>(e.ox + x) + 0.5f, static_cast<float>(e.oy + y) + 0.5f, lx, ly);
              float p[4];
              Sample(src, (lx - x0) * su, (ly - y0) * sv, p);
              row[x] = Pack(p);
            }
          }
          e.tex = SDL_CreateTextureFromSurface(renderer_, out);
          if (e.tex) SDL_SetTextureBlendMode(e.tex, SDL_BLENDMODE_BLEND);
          SDL_FreeSurface(out);
        }
      }
    }
    // An entry without a texture is stored as well, so a picture that cannot be made is not tried
    // again on every frame.
    it = turned_.emplace(full, e).first;
  }
  it->second.used = frame_;
  dst = {baseX + it->second.ox, baseY + it->second.oy, it->second.w, it->second.h};
  return it->second.tex;
}

SDL_Texture* DerivedSprites::Radial(const void* owner, const std::string& key, const SDL_Surface& src, float fill) {
  // OWNER is only an address and is never dereferenced. If another owner turns up at the same
  // address, the checks on key, size and fill below still bring the texture up to date.
  RadialEntry& e = radial_[owner];
  e.used = frame_;
  if (e.key != key || e.w != src.w || e.h != src.h || !e.tex) {
    if (e.tex) SDL_DestroyTexture(e.tex);
    // The reset puts fill back to -1, which no real fill equals, so the pixels are written below.
    e = RadialEntry{};
    e.used = frame_;
    e.key = key;
    e.w = src.w;
    e.h = src.h;
    e.tex = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, src.w, src.h);
    if (!e.tex) return nullptr;
    SDL_SetTextureBlendMode(e.tex, SDL_BLENDMODE_BLEND);
    e.turn.resize(static_cast<size_t>(src.w) * src.h);
    const float two_pi = 2 * std::numbers::pi_v<float>;
    for (int y = 0; y < src.h; ++y)
      for (int x = 0; x < src.w; ++x) {
        // Measured in the picture's own square, as the fill's edge runs to the rectangle's rim.
        const float du = (x + 0.5f) / src.w - 0.5f, dv = (y + 0.5f) / src.h - 0.5f;
        // With the arguments in this order the angle starts at the top and grows clockwise: a
        // pixel straight right of the centre gets 0.25, one straight left gets -0.25 and is
        // wrapped to 0.75.
        float a = std::atan2(du, -dv);
        if (a < 0) a += two_pi;
        e.turn[static_cast<size_t>(y) * src.w + x] = a / two_pi;
      }
  }
  if (fill != e.fill) {
    void* pixels = nullptr;
    int pitch = 0;
    // On failure the stored fill stays as it was, so the next call tries again.
    if (SDL_LockTexture(e.tex, nullptr, &pixels, &pitch) != 0) return nullptr;
    for (int y = 0; y < src.h; ++y) {
      const uint32_t* in = PixelRow(src, y);
      auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitch);
      const float* turn = &e.turn[static_cast<size_t>(y) * src.w];
      // A locked texture's old contents are not readable, so the cleared pixels are written too. A
      // fill of 0.25 keeps the top right quarter, and 0 keeps nothing.
      for (int x = 0; x < src.w; ++x) out[x] = turn[x] < fill ? in[x] : 0;
    }
    SDL_UnlockTexture(e.tex);
    e.fill = fill;
  }
  return e.tex;
}

void DerivedSprites::Release(const void* owner) {
  auto it = radial_.find(owner);
  if (it == radial_.end()) return;
  if (it->second.tex) SDL_DestroyTexture(it->second.tex);
  radial_.erase(it);
}

namespace {
template <class Map>
void DropUnused(Map& m, uint64_t frame) {
  for (auto it = m.begin(); it != m.end();) {
    // An entry last used in frame 10 survives until the EndFrame of frame 131.
    if (frame - it->second.used > kKeepFrames) {
      if (it->second.tex) SDL_DestroyTexture(it->second.tex);
      it = m.erase(it);
    } else {
      ++it;
    }
  }
}
}  // namespace

void DerivedSprites::EndFrame() {
  DropUnused(turned_, frame_);
  DropUnused(radial_, frame_);
  ++frame_;
}

}  // namespace qv::frontend
