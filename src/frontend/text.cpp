/*
 * Turns rich text into positioned glyph runs and bakes them into one texture per block. A request
 * goes through Get, which answers from the cache or calls Build; Build and Measure both go through
 * Fit, which calls LayOut at one or more sizes until the text fits its box, so measured and drawn
 * sizes agree. LayOut works in whole device pixels, and results are divided by the pixel scale on
 * the way out. Opened fonts and finished blocks are kept in the renderer object, which owns both.
 */
#include "frontend/text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "engine/log.h"
#include "frontend/rich_text.h"

namespace qv::frontend {

// An empty QV_FONT_DIR counts as unset. The paths are not checked here; a missing file shows up
// when Font first opens it.
FontFiles DefaultFonts() {
  const char* env = std::getenv("QV_FONT_DIR");
  std::string dir = env && *env ? env : "/usr/share/fonts/truetype/noto";
  return {dir + "/NotoSans-Regular.ttf",  dir + "/NotoSans-Bold.ttf",
          dir + "/NotoSans-Italic.ttf",   dir + "/NotoSans-BoldItalic.ttf",
          dir + "/NotoSansBengali-Regular.ttf", dir + "/NotoSansBengali-Bold.ttf"};
}

TextRenderer::TextRenderer(SDL_Renderer* r, FontFiles files) : renderer_(r), files_(std::move(files)) {}

// The SDL renderer and SDL_ttf must still be running here, since textures and fonts are released
// through them.
TextRenderer::~TextRenderer() {
  for (auto& [k, e] : cache_)
    if (e.block.texture) SDL_DestroyTexture(e.block.texture);
  for (auto& [k, f] : fonts_)
    if (f) TTF_CloseFont(f);
}

TTF_Font* TextRenderer::Font(bool bengali, bool bold, bool italic, int px) {
  // Clamped before the key is made, so sizes out of range share one entry: 600 and 512 give the
  // same font.
  px = std::clamp(px, 4, 512);
  auto key = std::make_tuple(bengali, bold, italic, px);
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  // Bengali has no italic face; SDL_ttf slants the upright one.
  const std::string& file = bengali ? (bold ? files_.bengaliBold : files_.bengali)
                            : bold  ? (italic ? files_.latinBoldItalic : files_.latinBold)
                                    : (italic ? files_.latinItalic : files_.latin);
  TTF_Font* f = TTF_OpenFont(file.c_str(), px);
  if (!f) {
    // Logged for the first failure alone; fontsOk_ stays false from then on.
    if (fontsOk_) log::Error("cannot open font {}: {} (text will not show)", file, TTF_GetError());
    fontsOk_ = false;
  } else if (bengali) {
    // Without the script HarfBuzz guesses wrong and vowel signs and conjuncts fall apart.
    TTF_SetFontScriptName(f, "Beng");
    TTF_SetFontDirection(f, TTF_DIRECTION_LTR);
    if (italic) TTF_SetFontStyle(f, TTF_STYLE_ITALIC);
  }
  // A failed open is stored too, as null, so a missing file is not tried again for each word.
  fonts_[key] = f;
  return f;
}

namespace {

// One stretch of a word with one font and colour. Sizes are device pixels, and desc is positive
// downwards, the opposite sign of TTF_FontDescent.
struct Piece {
  std::string text;
  TTF_Font* font = nullptr;
  SDL_Color color{};
  int w = 0, asc = 0, desc = 0;
};
// A word holds several pieces when its script or style changes inside it. Wrapping moves whole
// tokens, so such a word is not split.
struct Token {
  enum Kind { Word, Space, Break } kind = Word;
  std::vector<Piece> pieces;
  int w = 0;
};
// The pointers lead into the pieces of Layout::tokens, so tokens must not change once lines are
// filled. Moving a Layout keeps them good because the vectors hand over their storage; a copy
// would still point into the original.
struct Line {
  std::vector<std::pair<int, const Piece*>> placed;  // x, piece
  int w = 0, asc = 0, desc = 0;
};

// Straight-alpha "over": glyph edges keep their colour on a transparent block.
void Composite(SDL_Surface* dst, SDL_Surface* src, int dx, int dy) {
  for (int y = 0; y < src->h; ++y) {
    int ty = dy + y;
    if (ty < 0 || ty >= dst->h) continue;
    auto* s = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(src->pixels) + y * src->pitch);
    auto* d = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(dst->pixels) + ty * dst->pitch);
    for (int x = 0; x < src->w; ++x) {
      int tx = dx + x;
      if (tx < 0 || tx >= dst->w) continue;
      uint32_t sp = s[x];
      uint32_t sa = sp >> 24;
      if (sa == 0) continue;
      uint32_t dp = d[tx];
      uint32_t da = dp >> 24;
      if (sa == 255 || da == 0) {
        d[tx] = sp;
        continue;
      }
      // Not zero here, as sa is at least 1, so the division below is sound. White at alpha 128
      // over opaque black gives oa = 128 + 255 * 127 / 255 = 255 and a channel of 255 * 128 / 255
      // = 128.
      uint32_t oa = sa + da * (255 - sa) / 255;
      auto ch = [&](int sh) {
        uint32_t sc = (sp >> sh) & 0xFF, dc = (dp >> sh) & 0xFF;
        return ((sc * sa + dc * da * (255 - sa) / 255) / oa) << sh;
      };
      d[tx] = (oa << 24) | ch(16) | ch(8) | ch(0);
    }
  }
}

}  // namespace

struct TextRenderer::Layout {
  std::vector<Token> tokens;
  std::vector<Line> lines;
  int w = 0, h = 0;
  int baseAsc = 0, baseDesc = 0;
  float scale = 1;   // of the text's own sizes
  bool fits = true;  // inside the box it was fitted to
};

TextRenderer::Layout TextRenderer::LayOut(const std::vector<Span>& spans, const TextPart& style, float scale, float ps,
                                          int maxW) {
  const SDL_Color base{style.color.r, style.color.g, style.color.b, 255};
  Layout lay;
  lay.scale = scale;
  int basePx = static_cast<int>(std::lround(style.size * scale * ps));
  // The plain Latin face at the base size gives empty lines their height, so a blank line or an
  // empty text still takes up room.
  if (TTF_Font* f = Font(false, false, false, basePx)) {
    lay.baseAsc = TTF_FontAscent(f);
    lay.baseDesc = -TTF_FontDescent(f);
  }
  bool glue = false;  // the next word piece continues the last word (style change mid-word)
  for (auto& sp : spans) {
    int px = static_cast<int>(std::lround((sp.size > 0 ? sp.size : style.size) * scale * ps));
    SDL_Color col = sp.color ? SDL_Color{sp.color->r, sp.color->g, sp.color->b, 255} : base;
    std::string_view s = sp.text;
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] == '\n') {
        lay.tokens.push_back({Token::Break, {}, 0});
        glue = false;
        ++i;
        continue;
      }
      if (s[i] == ' ' || s[i] == '\t') {
        size_t j = i;
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
        Token t{Token::Space, {}, 0};
        if (TTF_Font* f = Font(false, sp.bold, sp.italic, px)) {
          int w = 0, h = 0;
          // Tabs are measured as single spaces.
          TTF_SizeUTF8(f, std::string(j - i, ' ').c_str(), &w, &h);
          t.w = w;
        }
        lay.tokens.push_back(std::move(t));
        glue = false;
        i = j;
        continue;
      }
      size_t j = i;
      while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\n') ++j;
      // In "ab<b>cd</b>" the second span finds glue set and adds its piece to the word "ab", so no
      // line can break between them.
      if (!glue || lay.tokens.empty() || lay.tokens.back().kind != Token::Word) lay.tokens.push_back({Token::Word, {}, 0});
      Token& t = lay.tokens.back();
      for (auto& run : SplitScripts(s.substr(i, j - i))) {
        Piece p;
        p.text = std::string(run.text);
        p.font = Font(run.script == Script::Bengali, sp.bold, sp.italic, px);
        p.color = col;
        // Without a font the piece stays in the word with no width or height, and Build skips it.
        if (p.font) {
          int h = 0;
          TTF_SizeUTF8(p.font, p.text.c_str(), &p.w, &h);
          p.asc = TTF_FontAscent(p.font);
          p.desc = -TTF_FontDescent(p.font);
        }
        t.w += p.w;
        t.pieces.push_back(std::move(p));
      }
      glue = true;
      i = j;
    }
  }
  // Greedy wrap at spaces; spaces at a line end vanish.
  lay.lines.emplace_back();
  // Space width is held back until a word follows on the same line. Spaces at the start of a line
  // are dropped as well, and those ending the text do not move the caret.
  int pendingSpace = 0;
  for (auto& t : lay.tokens) {
    Line* line = &lay.lines.back();
    if (t.kind == Token::Break) {
      lay.lines.emplace_back();
      pendingSpace = 0;
      continue;
    }
    if (t.kind == Token::Space) {
      if (!line->placed.empty() || line->w > 0) pendingSpace += t.w;
      continue;
    }
    // With maxW 100, a line of 60, a space of 5 and a word of 40 make 105, so the word starts a
    // new line. A word wider than maxW is still placed on an empty line and overflows, which makes
    // Fit try a smaller size.
    if (style.wrap && maxW > 0 && !line->placed.empty() && line->w + pendingSpace + t.w > maxW) {
      lay.lines.emplace_back();
      line = &lay.lines.back();
      pendingSpace = 0;
    }
    int x = line->w + pendingSpace;
    for (auto& p : t.pieces) {
      line->placed.emplace_back(x, &p);
      x += p.w;
      line->asc = std::max(line->asc, p.asc);
      line->desc = std::max(line->desc, p.desc);
    }
    line->w = x;
    pendingSpace = 0;
  }
  for (auto& l : lay.lines) {
    if (l.placed.empty()) {
      l.asc = lay.baseAsc;
      l.desc = lay.baseDesc;
    }
    lay.w = std::max(lay.w, l.w);
    lay.h += l.asc + l.desc;
  }
  return lay;
}

TextRenderer::Layout TextRenderer::Fit(const std::vector<Span>& spans, const TextPart& style, float boxW, float boxH,
                                       float ps) {
  const int maxW = boxW > 0 ? static_cast<int>(std::floor(boxW * ps)) : 0;
  const int maxH = boxH > 0 ? static_cast<int>(std::floor(boxH * ps)) : 0;
  // One device pixel of slack: rounding in the font sizes must not shrink a text that fits.
  auto fits = [&](Layout& l) {
    l.fits = (maxW <= 0 || l.w <= maxW + 1) && (maxH <= 0 || l.h <= maxH + 1);
    return l.fits;
  };
  Layout lay = LayOut(spans, style, 1.0f, ps, maxW);
  // A size of zero or less must leave here, because the scales below divide by it.
  if (fits(lay) || style.size <= 0) return lay;
  // The largest whole device-pixel size that fits, found by halving the range; the text's
  // other sizes (<size=N>) shrink in proportion.
  const float basePx = static_cast<float>(style.size) * ps;
  // Size 30 at pixel scale 2 searches 20 to 59, starting at 39; a fit there moves lo to 40, a miss
  // moves hi to 38. For a size at or below kMinFitSize the range is empty and the text keeps its
  // own size.
  int lo = static_cast<int>(std::ceil(std::min(kMinFitSize, static_cast<float>(style.size)) * ps));
  int hi = static_cast<int>(std::ceil(basePx)) - 1;
  int best = lo;
  std::optional<Layout> found;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    Layout at = LayOut(spans, style, static_cast<float>(mid) / basePx, ps, maxW);
    if (fits(at)) {
      best = mid;
      found = std::move(at);
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (found) return std::move(*found);
  // No size fitted, so best is still the lower bound the search began with.
  Layout spill = LayOut(spans, style, static_cast<float>(best) / basePx, ps, maxW);  // too big even so
  fits(spill);
  return spill;
}

TextFit TextRenderer::Measure(std::string_view text, const TextPart& style, float boxW, float boxH, float ps) {
  Layout lay = Fit(ParseRichText(text), style, boxW, boxH, ps);
  TextFit out;
  // The base size after shrinking: 30 laid out at scale 39/60 gives 19.5.
  out.size = static_cast<float>(style.size) * lay.scale;
  out.fits = lay.fits;
  out.w = static_cast<float>(lay.w) / ps;
  out.h = static_cast<float>(lay.h) / ps;
  out.lines = static_cast<int>(lay.lines.size());
  return out;
}

TextBlock TextRenderer::Build(std::string_view text, const TextPart& style, float boxW, float boxH, float ps) {
  Layout lay = Fit(ParseRichText(text), style, boxW, boxH, ps);

  TextBlock out;
  out.h = static_cast<float>(lay.h) / ps;
  out.w = static_cast<float>(lay.w) / ps;
  {
    // There is at least one line, even for empty text. The caret is worked out before the early
    // return below, so an empty field still gets one of the right height.
    auto& last = lay.lines.back();
    int top = lay.h - last.asc - last.desc;
    int off = style.align == Align::Left ? 0 : style.align == Align::Right ? lay.w - last.w : (lay.w - last.w) / 2;
    out.caretX = static_cast<float>(off + last.w) / ps;
    out.caretY = static_cast<float>(top) / ps;
    out.caretH = static_cast<float>(last.asc + last.desc) / ps;
  }
  if (lay.w <= 0 || lay.h <= 0) return out;

  // The two extra columns leave room for a last glyph that reaches past its measured width;
  // Composite cuts off whatever goes beyond the surface.
  SDL_Surface* block = SDL_CreateRGBSurfaceWithFormat(0, lay.w + 2, lay.h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!block) return out;
  SDL_FillRect(block, nullptr, 0);
  int top = 0;
  for (auto& l : lay.lines) {
    int off = style.align == Align::Left ? 0 : style.align == Align::Right ? lay.w - l.w : (lay.w - l.w) / 2;
    for (auto& [x, p] : l.placed) {
      if (!p->font || p->text.empty()) continue;
      SDL_Surface* g = TTF_RenderUTF8_Blended(p->font, p->text.c_str(), p->color);
      if (!g) continue;
      SDL_Surface* conv = g->format->format == SDL_PIXELFORMAT_ARGB8888 ? g : SDL_ConvertSurfaceFormat(g, SDL_PIXELFORMAT_ARGB8888, 0);
      if (conv) {
        SDL_LockSurface(conv);
        // Lines pieces up on a shared baseline: in a line with ascent 30, a piece with ascent 22
        // starts 8 pixels lower.
        Composite(block, conv, off + x, top + l.asc - p->asc);
        SDL_UnlockSurface(conv);
        if (conv != g) SDL_FreeSurface(conv);
      }
      SDL_FreeSurface(g);
    }
    top += l.asc + l.desc;
  }
  out.texture = SDL_CreateTextureFromSurface(renderer_, block);
  SDL_FreeSurface(block);
  if (out.texture) {
    SDL_SetTextureBlendMode(out.texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(out.texture, SDL_ScaleModeLinear);
    // Must match the widened surface, or drawing the texture at this width would squeeze it.
    out.w = static_cast<float>(lay.w + 2) / ps;
  }
  return out;
}

// The reference stays good until its entry is evicted by a later call or the renderer object goes
// away. The cache keeps ownership of the texture, so callers must not destroy it.
const TextBlock& TextRenderer::Get(std::string_view text, const TextPart& style, float boxW, float boxH, float ps) {
  std::string key;
  key.reserve(text.size() + 64);
  key.append(text);
  key += '\x1f';
  key += style.font;
  key += '\x1f';
  // Whatever changes the drawing must be in the key, or a stale block comes back. Box sides are
  // rounded to quarter pixels and the scale to hundredths, so widths 100 and 100.1 both give 400
  // and share a block.
  key += std::to_string(style.size) + ',' + std::to_string(style.color.r) + ',' + std::to_string(style.color.g) + ',' +
         std::to_string(style.color.b) + ',' + std::to_string(static_cast<int>(style.align)) + ',' +
         (style.wrap ? 'w' : 'n') + ',' + std::to_string(std::lround(boxW * 4)) + ',' +
         std::to_string(std::lround(boxH * 4)) + ',' + std::to_string(std::lround(ps * 100));
  if (auto it = cache_.find(key); it != cache_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return it->second.block;
  }
  // Makes room before inserting, so the cache stays within kMaxBlocks. lru_ and cache_ must hold
  // the same keys, as the lookup result is used unchecked.
  while (cache_.size() >= kMaxBlocks && !lru_.empty()) {
    auto old = cache_.find(lru_.back());
    if (old->second.block.texture) SDL_DestroyTexture(old->second.block.texture);
    cache_.erase(old);
    lru_.pop_back();
  }
  lru_.push_front(key);
  auto& e = cache_[key];
  e.block = Build(text, style, boxW, boxH, ps);
  e.lru = lru_.begin();
  return e.block;
}

}  // namespace qv::frontend
