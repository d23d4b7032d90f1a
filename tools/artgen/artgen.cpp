// artgen: builds the sprites that carry words. Each one is an SVG background of ours
// rasterised at its final size plus text drawn from the Noto fonts (Bangla shaped by
// HarfBuzz inside SDL_ttf), so no letter is ever a hand-drawn path.
//
//   artgen compose MANIFEST.json OUTDIR      every sprite of the manifest -> OUTDIR/NAME.png
//   artgen render IN.svg OUT.png [W H]       one SVG rasterised as the game would
//   artgen sheet OUT.png CELL FILE...        contact sheet of sprites, each named under it
//
// Runs without a display: drawing goes through SDL's software renderer.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const char* kFontDir = "/usr/share/fonts/truetype/noto/";
constexpr double kPi = 3.14159265358979323846;

struct SurfaceFree { void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); } };
struct TextureFree { void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); } };
struct RendererFree { void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); } };
struct FontFree { void operator()(TTF_Font* f) const { TTF_CloseFont(f); } };
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;
using Texture = std::unique_ptr<SDL_Texture, TextureFree>;
using Renderer = std::unique_ptr<SDL_Renderer, RendererFree>;
using Font = std::unique_ptr<TTF_Font, FontFree>;

Surface NewCanvas(int w, int h) {
  Surface s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
  if (s) SDL_FillRect(s.get(), nullptr, SDL_MapRGBA(s->format, 0, 0, 0, 0));
  return s;
}

Surface LoadSvg(const fs::path& path, int w, int h) {
  SDL_RWops* rw = SDL_RWFromFile(path.string().c_str(), "rb");
  if (!rw) {
    std::fprintf(stderr, "artgen: cannot open %s\n", path.string().c_str());
    return nullptr;
  }
  Surface s(IMG_LoadSizedSVG_RW(rw, w, h));
  SDL_RWclose(rw);
  if (!s) std::fprintf(stderr, "artgen: cannot rasterise %s: %s\n", path.string().c_str(), IMG_GetError());
  return s;
}

// Loads any sprite file; SVGs at their own size unless w/h are given.
Surface LoadSprite(const fs::path& path, int w = 0, int h = 0) {
  if (path.extension() == ".svg") return LoadSvg(path, w, h);
  Surface s(IMG_Load(path.string().c_str()));
  if (!s) std::fprintf(stderr, "artgen: cannot load %s: %s\n", path.string().c_str(), IMG_GetError());
  return s;
}

SDL_Color ParseColor(const std::string& hex, SDL_Color fallback) {
  if (hex.size() != 7 && hex.size() != 9) return fallback;
  if (hex[0] != '#') return fallback;
  auto byte = [&](size_t i) { return static_cast<Uint8>(std::stoi(hex.substr(i, 2), nullptr, 16)); };
  SDL_Color c{byte(1), byte(3), byte(5), 255};
  if (hex.size() == 9) c.a = byte(7);
  return c;
}

// UTF-8 decoding into (code point, byte offset) pairs.
std::vector<std::pair<char32_t, size_t>> Decode(const std::string& s) {
  std::vector<std::pair<char32_t, size_t>> out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len && i + static_cast<size_t>(k) < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.emplace_back(cp, i);
    i += static_cast<size_t>(len);
  }
  return out;
}

bool IsBengali(char32_t cp) { return (cp >= 0x0980 && cp <= 0x09FF) || cp == 0x200C || cp == 0x200D || cp == 0x0964 || cp == 0x0965; }
bool IsNeutral(char32_t cp) { return cp < 0x80 && !std::isalnum(static_cast<int>(cp)); }

class Fonts {
 public:
  // Fonts by (script, weight, size, outline); TTF fonts keep their outline as state,
  // so each outline width is its own font object.
  TTF_Font* Get(bool bangla, bool bold, int size, int outline) {
    const std::string key = std::to_string(bangla) + std::to_string(bold) + "_" + std::to_string(size) + "_" + std::to_string(outline);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second.get();
    std::string file = bangla ? (bold ? "NotoSansBengali-Bold.ttf" : "NotoSansBengali-Regular.ttf")
                              : (bold ? "NotoSans-Bold.ttf" : "NotoSans-Regular.ttf");
    Font f(TTF_OpenFont((std::string(kFontDir) + file).c_str(), size));
    if (!f) {
      std::fprintf(stderr, "artgen: cannot open font %s: %s\n", file.c_str(), TTF_GetError());
      return nullptr;
    }
    if (bangla) {
      // Without the script HarfBuzz leaves vowel signs and conjuncts unjoined.
      TTF_SetFontScriptName(f.get(), "Beng");
      TTF_SetFontDirection(f.get(), TTF_DIRECTION_LTR);
    }
    TTF_SetFontHinting(f.get(), TTF_HINTING_LIGHT);
    if (outline > 0) TTF_SetFontOutline(f.get(), outline);
    TTF_Font* raw = f.get();
    fonts_.emplace(key, std::move(f));
    return raw;
  }

 private:
  std::map<std::string, Font> fonts_;
};

struct Run { std::string text; bool bangla; };

// Splits a line into runs by script; spaces and punctuation stay with the run they
// sit in when its font has them.
std::vector<Run> SplitRuns(const std::string& text, TTF_Font* bnFont) {
  std::vector<Run> runs;
  const auto cps = Decode(text);
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i].first;
    const size_t from = cps[i].second;
    const size_t to = i + 1 < cps.size() ? cps[i + 1].second : text.size();
    bool bangla = IsBengali(cp);
    if (IsNeutral(cp)) bangla = !runs.empty() && runs.back().bangla && TTF_GlyphIsProvided32(bnFont, static_cast<Uint32>(cp));
    if (runs.empty() || runs.back().bangla != bangla) runs.push_back({"", bangla});
    runs.back().text += text.substr(from, to - from);
  }
  return runs;
}

// Renders one line (mixed scripts) into a surface; with outline > 0 the glyphs are
// stroked in `color` at that width, to be laid under the fill.
Surface RenderLine(Fonts& fonts, const std::string& text, bool bold, int size, int outline, SDL_Color color) {
  TTF_Font* bn = fonts.Get(true, bold, size, 0);
  TTF_Font* en = fonts.Get(false, bold, size, 0);
  if (!bn || !en) return nullptr;
  const auto runs = SplitRuns(text, bn);
  std::vector<Surface> parts;
  int ascent = 0, descent = 0, width = 0;
  for (const auto& r : runs) {
    TTF_Font* f = fonts.Get(r.bangla, bold, size, outline);
    if (!f) return nullptr;
    ascent = std::max(ascent, TTF_FontAscent(f));
    descent = std::max(descent, -TTF_FontDescent(f));
  }
  std::vector<int> asc;
  for (const auto& r : runs) {
    TTF_Font* f = fonts.Get(r.bangla, bold, size, outline);
    Surface s(TTF_RenderUTF8_Blended(f, r.text.c_str(), color));
    if (!s) {
      std::fprintf(stderr, "artgen: cannot render \"%s\": %s\n", r.text.c_str(), TTF_GetError());
      return nullptr;
    }
    // Outlined runs carry the outline on both sides; overlap them so the spacing matches the fill.
    width += s->w - (parts.empty() ? 0 : 2 * outline);
    asc.push_back(TTF_FontAscent(f));
    parts.push_back(std::move(s));
  }
  Surface line = NewCanvas(std::max(1, width), ascent + descent + 2 * outline);
  if (!line) return nullptr;
  int x = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    SDL_SetSurfaceBlendMode(parts[i].get(), SDL_BLENDMODE_BLEND);
    SDL_Rect dst{x, ascent - asc[i], parts[i]->w, parts[i]->h};
    SDL_BlitSurface(parts[i].get(), nullptr, line.get(), &dst);
    x += parts[i]->w - 2 * outline;
  }
  return line;
}

// Width of a line without rendering it, for fitting text into a box.
int MeasureLine(Fonts& fonts, const std::string& text, bool bold, int size) {
  TTF_Font* bn = fonts.Get(true, bold, size, 0);
  if (!bn) return 0;
  int total = 0;
  for (const auto& r : SplitRuns(text, bn)) {
    int w = 0, h = 0;
    TTF_SizeUTF8(fonts.Get(r.bangla, bold, size, 0), r.text.c_str(), &w, &h);
    total += w;
  }
  return total;
}

// Vertical offset of the inked rows' centre from the surface's centre. Fonts differ a
// lot in ascent and descent (Bengali marks reach far), so text is centred on its ink.
double InkOffsetY(SDL_Surface* s) {
  if (SDL_LockSurface(s) != 0) return 0.0;
  int top = -1, bottom = -1;
  for (int y = 0; y < s->h; ++y) {
    const Uint32* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
    for (int x = 0; x < s->w; ++x) {
      Uint8 r, g, b, a;
      SDL_GetRGBA(row[x], s->format, &r, &g, &b, &a);
      if (a > 40) {
        if (top < 0) top = y;
        bottom = y;
        break;
      }
    }
  }
  SDL_UnlockSurface(s);
  return top < 0 ? 0.0 : (top + bottom) / 2.0 - (s->h - 1) / 2.0;
}

bool DrawSurface(SDL_Renderer* r, SDL_Surface* s, double cx, double cy, double angle, double scale = 1.0) {
  Texture t(SDL_CreateTextureFromSurface(r, s));
  if (!t) return false;
  SDL_SetTextureBlendMode(t.get(), SDL_BLENDMODE_BLEND);
  const double w = s->w * scale, h = s->h * scale;
  SDL_Rect dst{static_cast<int>(std::lround(cx - w / 2)), static_cast<int>(std::lround(cy - h / 2)), static_cast<int>(std::lround(w)),
               static_cast<int>(std::lround(h))};
  return SDL_RenderCopyEx(r, t.get(), nullptr, &dst, angle, nullptr, SDL_FLIP_NONE) == 0;
}

// One text item: centred at (x, y), rotated by `rotate` degrees clockwise, shrunk to
// `maxWidth` when given; an optional stroke and a soft drop shadow under it.
bool DrawText(SDL_Renderer* r, Fonts& fonts, const json& t) {
  const std::string text = t.value("text", "");
  const bool bold = t.value("bold", true);
  int size = t.value("size", 48);
  const int maxWidth = t.value("maxWidth", 0);
  while (maxWidth > 0 && size > 8 && MeasureLine(fonts, text, bold, size) > maxWidth) --size;
  const int outline = t.value("outline", 0);
  const double x0 = t.value("x", 0.0), y0 = t.value("y", 0.0), angle = t.value("rotate", 0.0);
  const SDL_Color fill = ParseColor(t.value("color", "#FFFFFF"), SDL_Color{255, 255, 255, 255});
  Surface body = RenderLine(fonts, text, bold, size, 0, fill);
  if (!body) return false;
  // Move the anchor so the ink, not the line box, sits on (x, y), along the rotated axis.
  const double ink = InkOffsetY(body.get());
  const double rad0 = angle * kPi / 180.0;
  const double x = x0 + std::sin(rad0) * ink, y = y0 - std::cos(rad0) * ink;
  if (t.contains("shadow")) {
    const SDL_Color sc = ParseColor(t["shadow"].value("color", "#00000060"), SDL_Color{0, 0, 0, 96});
    const double dy = t["shadow"].value("dy", size * 0.06);
    Surface s = RenderLine(fonts, text, bold, size, std::max(outline, 1), sc);
    if (!s) return false;
    SDL_SetSurfaceAlphaMod(s.get(), sc.a);
    const double rad = angle * kPi / 180.0;
    if (!DrawSurface(r, s.get(), x - std::sin(rad) * dy, y + std::cos(rad) * dy, angle)) return false;
  }
  if (outline > 0) {
    const SDL_Color oc = ParseColor(t.value("outlineColor", "#2D2A26"), SDL_Color{45, 42, 38, 255});
    Surface s = RenderLine(fonts, text, bold, size, outline, oc);
    if (!s || !DrawSurface(r, s.get(), x, y, angle)) return false;
  }
  return DrawSurface(r, body.get(), x, y, angle);
}

bool Compose(const fs::path& manifestPath, const fs::path& outDir) {
  std::ifstream in(manifestPath);
  json m = json::parse(in, nullptr, false);
  if (m.is_discarded() || !m.contains("sprites")) {
    std::fprintf(stderr, "artgen: %s is not a sprite manifest\n", manifestPath.string().c_str());
    return false;
  }
  const fs::path base = manifestPath.parent_path();
  Fonts fonts;
  bool ok = true;
  for (const auto& sp : m["sprites"]) {
    const std::string name = sp.value("name", "");
    const int w = sp.value("width", 0), h = sp.value("height", 0);
    if (name.empty() || w <= 0 || h <= 0) {
      std::fprintf(stderr, "artgen: sprite entry without name or size skipped\n");
      ok = false;
      continue;
    }
    Surface canvas = NewCanvas(w, h);
    Renderer r(canvas ? SDL_CreateSoftwareRenderer(canvas.get()) : nullptr);
    if (!r) {
      std::fprintf(stderr, "artgen: no renderer for %s: %s\n", name.c_str(), SDL_GetError());
      ok = false;
      continue;
    }
    bool good = true;
    if (sp.contains("background")) {
      Surface bg = LoadSvg(base / sp["background"].get<std::string>(), w, h);
      good = bg && DrawSurface(r.get(), bg.get(), w / 2.0, h / 2.0, 0.0);
    }
    for (const auto& t : sp.value("texts", json::array())) good = good && DrawText(r.get(), fonts, t);
    SDL_RenderPresent(r.get());
    const fs::path out = outDir / (name + ".png");
    if (!good || IMG_SavePNG(canvas.get(), out.string().c_str()) != 0) {
      std::fprintf(stderr, "artgen: %s failed\n", name.c_str());
      ok = false;
      continue;
    }
    std::printf("%s %dx%d\n", out.string().c_str(), w, h);
  }
  return ok;
}

bool Render(const fs::path& in, const fs::path& out, int w, int h) {
  Surface s = LoadSprite(in, w, h);
  return s && IMG_SavePNG(s.get(), out.string().c_str()) == 0;
}

// Contact sheet: sprites fitted into square cells over a light checkerboard, name below.
bool Sheet(const fs::path& out, int cell, const std::vector<fs::path>& files) {
  const int cols = std::max(1, std::min<int>(8, static_cast<int>(files.size())));
  const int rows = (static_cast<int>(files.size()) + cols - 1) / cols;
  const int label = 22, pad = 8;
  Surface canvas = NewCanvas(cols * (cell + pad) + pad, rows * (cell + label + pad) + pad);
  Renderer r(canvas ? SDL_CreateSoftwareRenderer(canvas.get()) : nullptr);
  if (!r) return false;
  SDL_SetRenderDrawColor(r.get(), 70, 70, 76, 255);
  SDL_RenderClear(r.get());
  Fonts fonts;
  for (size_t i = 0; i < files.size(); ++i) {
    const int cx = pad + static_cast<int>(i % cols) * (cell + pad), cy = pad + static_cast<int>(i / cols) * (cell + label + pad);
    for (int yy = 0; yy < cell; yy += 16)
      for (int xx = 0; xx < cell; xx += 16) {
        const bool dark = ((xx / 16) + (yy / 16)) % 2 == 0;
        SDL_SetRenderDrawColor(r.get(), dark ? 180 : 205, dark ? 180 : 205, dark ? 186 : 210, 255);
        SDL_Rect q{cx + xx, cy + yy, std::min(16, cell - xx), std::min(16, cell - yy)};
        SDL_RenderFillRect(r.get(), &q);
      }
    Surface s = LoadSprite(files[i]);
    if (s) {
      const double scale = std::min(1.0, std::min(static_cast<double>(cell) / s->w, static_cast<double>(cell) / s->h));
      if (files[i].extension() == ".svg") {
        // Rasterise at the cell size rather than scaling pixels down.
        s = LoadSvg(files[i], static_cast<int>(s->w * scale), static_cast<int>(s->h * scale));
        if (s) DrawSurface(r.get(), s.get(), cx + cell / 2.0, cy + cell / 2.0, 0.0);
      } else {
        DrawSurface(r.get(), s.get(), cx + cell / 2.0, cy + cell / 2.0, 0.0, scale);
      }
    }
    json t = {{"text", files[i].stem().string()}, {"size", 14}, {"bold", false}, {"x", cx + cell / 2.0}, {"y", cy + cell + 11.0},
              {"maxWidth", cell}};
    DrawText(r.get(), fonts, t);
  }
  SDL_RenderPresent(r.get());
  return IMG_SavePNG(canvas.get(), out.string().c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: artgen compose MANIFEST OUTDIR | render IN.svg OUT.png [W H] | sheet OUT.png CELL FILE...\n");
    return 2;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  if (TTF_Init() != 0 || IMG_Init(IMG_INIT_PNG) == 0) {
    std::fprintf(stderr, "artgen: cannot start SDL_ttf/SDL_image: %s\n", SDL_GetError());
    return 1;
  }
  const std::string cmd = argv[1];
  bool ok = false;
  if (cmd == "compose" && argc == 4) {
    ok = Compose(argv[2], argv[3]);
  } else if (cmd == "render" && (argc == 4 || argc == 6)) {
    ok = Render(argv[2], argv[3], argc == 6 ? std::atoi(argv[4]) : 0, argc == 6 ? std::atoi(argv[5]) : 0);
  } else if (cmd == "sheet" && argc >= 5) {
    std::vector<fs::path> files(argv + 4, argv + argc);
    ok = Sheet(argv[2], std::max(32, std::atoi(argv[3])), files);
  } else {
    std::fprintf(stderr, "artgen: unknown command or wrong arguments\n");
    return 2;
  }
  IMG_Quit();
  TTF_Quit();
  return ok ? 0 : 1;
}
