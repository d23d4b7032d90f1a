#pragma once
// Rich text as the screens write it: <b>, <i>, <color=…>, <size=N> and their closing tags.
// Parsing never fails: anything that is not a tag we know is kept as literal text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/widget.h"

namespace qv::frontend {

struct Span {
  std::string text;  // may hold '\n'
  bool bold = false;
  bool italic = false;
  std::optional<Color> color;  // none: the widget's own colour
  int size = 0;                // 0: the widget's own size
  bool operator==(const Span&) const = default;
};

// Splits TEXT into spans of one style each; neighbouring spans of the same style are merged.
std::vector<Span> ParseRichText(std::string_view text);

// The tuned palette behind colour names (orange, yellow, green, red, white, black, blue,
// purple); nothing for an unknown name.
std::optional<Color> NamedColor(std::string_view name);

// Which font a stretch of text needs. There is no font fallback, so each run is drawn with the
// font of its script.
enum class Script { Latin, Bengali };
struct ScriptRun {
  std::string_view text;
  Script script;
};
// Bengali block U+0980–U+09FF, the dandas U+0964/5 and ZWJ/ZWNJ go to the Bengali font,
// everything else to the Latin one. Spaces, digits and punctuation join the run they are in,
// so a Bangla phrase is shaped as one piece.
std::vector<ScriptRun> SplitScripts(std::string_view text);

// Byte length of the last UTF-8 code point of S (0 when empty); for backspace.
size_t LastCodePointLength(std::string_view s);

}  // namespace qv::frontend
