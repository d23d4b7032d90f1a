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

#include "engine/widget.h"

namespace qv::frontend {

struct FontFiles {
  std::string latin, latinBold, latinItalic, latinBoldItalic, bengali, bengaliBold;
};
// The Noto files from fonts-noto-core (override the folder with QV_FONT_DIR).
FontFiles DefaultFonts();

// A block of text rendered at device resolution. Sizes are logical pixels.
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
  // the box is shrunk (down to half size) rather than spilling out.
  const TextBlock& Get(std::string_view text, const TextPart& style, float boxW, float boxH, float pixelScale);

  // Fonts that could not be opened make text invisible; the window says so once.
  bool FontsOk() const { return fontsOk_; }
  size_t CachedBlocks() const { return cache_.size(); }
  static constexpr size_t kMaxBlocks = 512;

 private:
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
