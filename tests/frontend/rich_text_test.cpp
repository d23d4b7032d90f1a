// Rich-text parsing, script runs and UTF-8 backspace.
#include <gtest/gtest.h>

#include "frontend/rich_text.h"

namespace qv::frontend {
namespace {

// Checks the text helpers on literal strings, with no engine, font or window. A table of cases
// feeds ParseRichText through one parameterised test that compares whole span lists, so the text,
// the style and the places where spans split must all match. The plain tests after it cover the
// named colours, the split into script runs and the byte length of the last code point.
constexpr Color kOrange{0xFF, 0x9F, 0x1C, 255};
constexpr Color kRed{0xE8, 0x48, 0x55, 255};
constexpr Color kHex{0x12, 0x34, 0x56, 255};

// The defaults stand for text outside any tag: not bold, not italic, no colour set and size 0.
Span S(std::string t, bool b = false, bool i = false, std::optional<Color> c = {}, int size = 0) {
  return {std::move(t), b, i, c, size};
}

struct Case {
  const char* name;
  const char* input;
  std::vector<Span> want;
};

// GoogleTest finds this by argument-dependent lookup and prints the input for a parameter; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

class Parse : public ::testing::TestWithParam<Case> {};

TEST_P(Parse, GivesSpans) { EXPECT_EQ(ParseRichText(GetParam().input), GetParam().want) << GetParam().input; }

// In the bare color case the tag without a value still opens a level. The first colour closer ends
// only that level, so c stays red, and the second one leaves d plain.
INSTANTIATE_TEST_SUITE_P(
    RichText, Parse,
    ::testing::Values(
        Case{"plain", "Hello\nworld", {S("Hello\nworld")}},
        Case{"nested", "a<b>b<i>c</i></b><color=orange>d<size=20>e</size></color>f",
             {S("a"), S("b", true), S("c", true, true), S("d", false, false, kOrange), S("e", false, false, kOrange, 20), S("f")}},
        Case{"quoted names and hex", "<color='red'>x</color><color=\"Orange\">y</color><color=#123456>z</color>",
             {S("x", false, false, kRed), S("y", false, false, kOrange), S("z", false, false, kHex)}},
        Case{"inner colour wins, outer comes back", "<color=red>a<color=orange>b</color>c</color>",
             {S("a", false, false, kRed), S("b", false, false, kOrange), S("c", false, false, kRed)}},
        Case{"bare color keeps the colour and balances its closer", "<color=red>a<color><size=12>b</size></color>c</color>d",
             {S("a", false, false, kRed), S("b", false, false, kRed, 12), S("c", false, false, kRed), S("d")}},
        Case{"same style merges across tags", "<b>a</b><b>b</b>", {S("ab", true)}},
        Case{"unknown tag is text", "a <oops> b", {S("a <oops> b")}},
        Case{"bad values are text", "<size=big>x<color=#12>y<color=mauve>z",
             {S("<size=big>x<color=#12>y<color=mauve>z")}},
        Case{"lone angle brackets", "a < b > c <", {S("a < b > c <")}},
        Case{"unclosed tag before another", "<b<i>x</i>", {S("<b"), S("x", false, true)}},
        Case{"closers with nothing open vanish", "</b>a</color></size></i>", {S("a")}},
        Case{"unterminated style runs to the end", "<b>a", {S("a", true)}}),
    [](const auto& info) {
      std::string n = info.param.name;
      // GoogleTest takes only letters, digits and underscores here, so "lone angle brackets"
      // becomes lone_angle_brackets. Names must still differ after this, since duplicates are
      // rejected.
      for (auto& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

TEST(RichText, PaletteIsTunedNotRawPrimaries) {
  EXPECT_EQ(NamedColor("green"), (Color{0x3B, 0xB2, 0x73, 255}));
  EXPECT_EQ(NamedColor("black"), (Color{0x2D, 0x2A, 0x26, 255}));
  EXPECT_EQ(NamedColor("YELLOW"), (Color{0xFF, 0xD2, 0x3F, 255}));
  EXPECT_FALSE(NamedColor("chartreuse"));
}

std::vector<std::pair<std::string, Script>> Runs(std::string_view s) {
  std::vector<std::pair<std::string, Script>> out;
  for (auto& r : SplitScripts(s)) out.emplace_back(std::string(r.text), r.script);
  return out;
}

TEST(Scripts, LatinNamesInsideBanglaGetTheirOwnRuns) {
  using P = std::pair<std::string, Script>;
  // The hyphen stays with the Latin letters before it, and the spaces and danda with the Bengali
  // before them, so three runs come out.
  EXPECT_EQ(Runs("Rahim-এর পালা। ok"),
            (std::vector<P>{{"Rahim-", Script::Latin}, {"এর পালা। ", Script::Bengali}, {"ok", Script::Latin}}));
  // Virama, ZWJ and danda stay with the Bengali text around them.
  EXPECT_EQ(Runs("ক্\u200Dষ\u0964"), (std::vector<P>{{"ক্\u200Dষ\u0964", Script::Bengali}}));
  // Text with no letters still gives one run, counted as Latin; only an empty string gives none.
  EXPECT_EQ(Runs("  "), (std::vector<P>{{"  ", Script::Latin}}));
  EXPECT_TRUE(Runs("").empty());
}

TEST(Scripts, BackspaceRemovesOneCodePoint) {
  // The result counts bytes, not characters: in UTF-8 the Bengali letter takes three and the emoji
  // four.
  EXPECT_EQ(LastCodePointLength("ab"), 1u);
  EXPECT_EQ(LastCodePointLength("aচ"), 3u);
  EXPECT_EQ(LastCodePointLength("a😀"), 4u);
  EXPECT_EQ(LastCodePointLength(""), 0u);
}

}  // namespace
}  // namespace qv::frontend
