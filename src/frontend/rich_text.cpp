/*
 * Breaks text into pieces that can each be drawn in one style or one script. ParseRichText walks
 * the markup from one '<' to the next, lets ApplyTag push and pop the style stacks, and stamps
 * each stretch of text with what is on top of them. SplitScripts decodes UTF-8 and cuts where
 * Bengali and Latin meet. Malformed markup and bad bytes are kept as text, not reported as errors.
 */
#include "frontend/rich_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace qv::frontend {

std::optional<Color> NamedColor(std::string_view name) {
  struct Entry {
    std::string_view name;
    Color c;
  };
  static constexpr Entry kPalette[] = {
      {"orange", {0xFF, 0x9F, 0x1C, 255}}, {"yellow", {0xFF, 0xD2, 0x3F, 255}},
      {"green", {0x3B, 0xB2, 0x73, 255}},  {"red", {0xE8, 0x48, 0x55, 255}},
      {"white", {0xFF, 0xFF, 0xFF, 255}},  {"black", {0x2D, 0x2A, 0x26, 255}},
      {"blue", {0x2B, 0x6C, 0xB0, 255}},   {"purple", {0x6B, 0x46, 0xC1, 255}},
  };
  std::string lower(name);
  // The lambda takes an unsigned char because tolower is undefined for negative values, which
  // bytes above 0x7F can be as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (auto& e : kPalette)
    if (e.name == lower) return e.c;
  return std::nullopt;
}

namespace {

// Each property has its own stack, so tags may close out of order: after "<b><i></b>" the text is
// still italic.
struct Style {
  std::vector<bool> bold, italic;                  // stacks; only their depth matters
  std::vector<std::optional<Color>> colors;        // a bare <color> pushes "no change"
  std::vector<int> sizes;
};

std::string_view Unquote(std::string_view v) {
  // Only a matching pair is removed; a value with mixed quotes keeps them and then fails to parse.
  if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

// Applies the tag between '<' and '>' (exclusive); false when it is not one we know.
bool ApplyTag(std::string_view tag, Style& st, const std::optional<Color>& current) {
  if (tag == "b") return st.bold.push_back(true), true;
  if (tag == "i") return st.italic.push_back(true), true;
  if (tag == "color") return st.colors.push_back(current), true;
  // A closing tag with nothing open is swallowed: the text meant to close something.
  if (tag == "/b") return (st.bold.empty() ? void() : st.bold.pop_back()), true;
  if (tag == "/i") return (st.italic.empty() ? void() : st.italic.pop_back()), true;
  if (tag == "/color") return (st.colors.empty() ? void() : st.colors.pop_back()), true;
  if (tag == "/size") return (st.sizes.empty() ? void() : st.sizes.pop_back()), true;
  if (tag.starts_with("color=")) {
    auto v = Unquote(tag.substr(6));
    std::optional<Color> c = v.starts_with('#') ? ParseColor(v) : NamedColor(v);
    // Refused before anything is pushed, so the caller can show the tag as plain text with the
    // style unchanged.
    if (!c) return false;
    st.colors.push_back(c);
    return true;
  }
  if (tag.starts_with("size=")) {
    auto v = Unquote(tag.substr(5));
    int n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The whole value must be a number from 1 to 400: "12px" stops short of the end and is
    // refused, as is a number too large for an int.
    if (ec != std::errc() || p != v.data() + v.size() || n <= 0 || n > 400) return false;
    st.sizes.push_back(n);
    return true;
  }
  return false;
}

}  // namespace

std::vector<Span> ParseRichText(std::string_view text) {
  std::vector<Span> out;
  Style st;
  auto currentColor = [&]() -> std::optional<Color> { return st.colors.empty() ? std::nullopt : st.colors.back(); };
  auto emit = [&](std::string_view piece) {
    if (piece.empty()) return;
    Span s;
    s.bold = !st.bold.empty();
    s.italic = !st.italic.empty();
    s.color = currentColor();
    s.size = st.sizes.empty() ? 0 : st.sizes.back();
    // Joins a piece to the span before it when the style is the same, so "1 < 2", emitted in three
    // pieces, comes out as one span.
    if (!out.empty() && out.back().bold == s.bold && out.back().italic == s.italic && out.back().color == s.color &&
        out.back().size == s.size) {
      out.back().text.append(piece);
      return;
    }
    s.text = std::string(piece);
    out.push_back(std::move(s));
  };

  size_t i = 0;
  while (i < text.size()) {
    size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) {
      emit(text.substr(i));
      break;
    }
    emit(text.substr(i, lt - i));
    size_t gt = text.find('>', lt + 1);
    size_t nextLt = text.find('<', lt + 1);
    // A second '<' before the '>' also makes the first one plain: in "a <b <i>x" the "<b " is
    // shown as text and "<i>" still works.
    if (gt == std::string_view::npos || (nextLt != std::string_view::npos && nextLt < gt)) {
      emit("<");  // an unclosed '<' is a plain character
      i = lt + 1;
      continue;
    }
    auto tag = text.substr(lt + 1, gt - lt - 1);
    // An unknown tag is shown with its brackets, so "<>" or "<foo>" survives as typed.
    if (!ApplyTag(tag, st, currentColor())) emit(text.substr(lt, gt - lt + 1));
    i = gt + 1;
  }
  return out;
}

namespace {
// Decodes the code point at S[i]; N gets its byte length (1 for a bad byte).
char32_t Decode(std::string_view s, size_t i, size_t& n) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length; a stray continuation byte matches none of them and
  // counts as one.
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is taken as a single byte, so the loop below cannot
  // read past the end.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  // Each further byte adds six bits: E0 A6 95 gives 0, then 0x26, then 0x995.
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  n = static_cast<size_t>(len);
  return cp;
}

enum class Kind { Latin, Bengali, Neutral };
Kind KindOf(char32_t cp) {
  // The two danda marks and the zero-width joiners lie outside the Bengali block but belong with
  // Bengali text, and a joiner split from its letters could not shape them.
  if ((cp >= 0x0980 && cp <= 0x09FF) || cp == 0x0964 || cp == 0x0965 || cp == 0x200C || cp == 0x200D) return Kind::Bengali;
  if (cp == ' ' || cp == '\t' || cp == '\n') return Kind::Neutral;
  return Kind::Latin;
}
}  // namespace

std::vector<ScriptRun> SplitScripts(std::string_view text) {
  std::vector<ScriptRun> runs;
  size_t start = 0, i = 0;
  std::optional<Script> cur;
  while (i < text.size()) {
    size_t n = 1;
    Kind k = KindOf(Decode(text, i, n));
    // White space never starts a run; it stays with the text before it, or with the first run when
    // it leads. A Latin "ab", a space and a Bengali letter give "ab " and then the letter. Digits
    // and punctuation count as Latin.
    if (k != Kind::Neutral) {
      Script s = k == Kind::Bengali ? Script::Bengali : Script::Latin;
      if (cur && *cur != s) {
        runs.push_back({text.substr(start, i - start), *cur});
        start = i;
      }
      cur = s;
    }
    i += n;
  }
  // Text of white space alone becomes one Latin run, and empty text gives no runs.
  if (start < text.size()) runs.push_back({text.substr(start), cur.value_or(Script::Latin)});
  return runs;
}

size_t LastCodePointLength(std::string_view s) {
  if (s.empty()) return 0;
  // Steps back over continuation bytes to the lead byte, at most four bytes in all, so a
  // three-byte Bengali letter at the end gives 3.
  size_t n = 1;
  while (n < s.size() && n < 4 && (static_cast<unsigned char>(s[s.size() - n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace qv::frontend
