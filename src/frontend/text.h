#pragma once
// Fonts and laid-out text: rich text split into script runs, each drawn with its own Noto
// font (Bangla shaped by HarfBuzz), wrapped, aligned, and kept as cached textures.
#include <SDL.h>
#include <SDL_ttf.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/widget.h"
#include "frontend/rich_text.h"

namespace qv::frontend {

struct FontFiles {
  std::string latin, latinBold, latinItalic, latinBoldItalic, bengali, bengaliBold;
};
// The Noto files from fonts-noto-core (override the folder with QV_FONT_DIR).
FontFiles DefaultFonts();

// A block of text rendered at device resolution. Sizes are logical pixels.
// How a text lays out in its box after best fit.
struct TextFit {
  float size = 0;     // the widget's font size after shrinking, logical pixels
  bool fits = true;   // false only when even the smallest size spills out of the box
  float w = 0, h = 0; // the laid-out block, logical pixels
  int lines = 0;
};

struct TextBlock {
  SDL_Texture* texture = nullptr;  // null for empty text
  float w = 0, h = 0;
  float caretX = 0, caretY = 0, caretH = 0;  // after the last character, inside the block
};

class TextRenderer {
 public:
  explicit TextRenderer(SDL_Renderer* r, FontFiles files = DefaultFonts());
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // TEXT laid out in a box of BOX_W x BOX_H logical pixels (0: unbounded) with STYLE's font,
  // size, colour and alignment; PIXEL_SCALE device pixels per logical pixel. Text too big for
  // the box is drawn at the largest size that fits it (best fit, wrapping as it goes), down to
  // kMinFitSize; only text that does not fit even then spills out.
  const TextBlock& Get(std::string_view text, const TextPart& style, float boxW, float boxH, float pixelScale);
  // The same best fit without drawing anything.
  TextFit Measure(std::string_view text, const TextPart& style, float boxW, float boxH, float pixelScale);

  // Best fit never goes below this size (logical pixels), or below the text's own size when
  // that is smaller.
  static constexpr float kMinFitSize = 10;

  // Fonts that could not be opened make text invisible; the window says so once.
  bool FontsOk() const { return fontsOk_; }
  size_t CachedBlocks() const { return cache_.size(); }
  static constexpr size_t kMaxBlocks = 512;

 private:
  struct Layout;
  Layout LayOut(const std::vector<Span>& spans, const TextPart& style, float scale, float ps, int maxW);
  // The best-fit layout of SPANS in a box of BOX_W x BOX_H logical pixels (0: unbounded).
  Layout Fit(const std::vector<Span>& spans, const TextPart& style, float boxW, float boxH, float ps);
  struct Entry {
    TextBlock block;
    std::list<std::string>::iterator lru;
  };
  TTF_Font* Font(bool bengali, bool bold, bool italic, int px);
  TextBlock Build(std::string_view text, const TextPart& style, float boxW, float boxH, float pixelScale);

  SDL_Renderer* renderer_;
  FontFiles files_;
  bool fontsOk_ = true;
  std::map<std::tuple<bool, bool, bool, int>, TTF_Font*> fonts_;
  std::unordered_map<std::string, Entry> cache_;
  std::list<std::string> lru_;  // front = most recent
};

}  // namespace qv::frontend
