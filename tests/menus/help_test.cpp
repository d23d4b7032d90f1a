// The help page: every block filled in both languages, the composite texts, scrolling, links.
#include <gtest/gtest.h>

#include "menus/how_to_play.h"
#include "profile/screen_fixture.h"
#include "settings/keys.h"
#include "settings/localisation.h"

namespace qv::test {
namespace {

using HelpTest = ScreenTest;

TEST_F(HelpTest, WholePageInBothLanguages) {
  for (int lang : {0, 1}) {
    SCOPED_TRACE(lang);
    // The language is stored before the page opens, so that each pass sees the page built in that
    // language.
    Store().SetInt(keys::langsys, lang);
    Open("howtoplay");
    for (const auto& name : HowToPlay::WidgetNames()) {
      EXPECT_FALSE(W(name).Text().empty()) << name;
      EXPECT_EQ(W(name).text->font, lang ? "bn" : "en") << name;
    }
    EXPECT_EQ(W("text12").Text(), Text("htpText12", lang));
    // Widget and key numbers do not run in step: text31 is filled from htpText21.
    EXPECT_EQ(W("text31").Text(), "<color='green'><size=25>" + Text("htpText21", lang) + "</size></color>");
  }
}

// What the reader sees: the text without its tags, a no-break space read as a space.
std::string Shown(const std::string& rich) {
  std::string out;
  for (size_t i = 0; i < rich.size(); ++i) {
    if (rich[i] == '<') {
      // A '<' that is never closed is no tag and falls through to be kept as text. For a real tag,
      // i stops on the '>' and the loop's own increment steps past it.
      if (auto close = rich.find('>', i); close != std::string::npos) {
        i = close;
        continue;
      }
    }
    // In UTF-8 the no-break space takes two bytes, hence the extra increment.
    if (rich.compare(i, 2, "\xC2\xA0") == 0) {
      out += ' ';
      ++i;
      continue;
    }
    out += rich[i];
  }
  return out;
}

TEST_F(HelpTest, NoDoubledSpacesWherePointsMeetTheirUnit) {
  for (int lang : {0, 1}) {
    SCOPED_TRACE(lang);
    Store().SetInt(keys::langsys, lang);
    Open("howtoplay");
    for (const auto& name : HowToPlay::WidgetNames())
      EXPECT_EQ(Shown(W(name).Text()).find("  "), std::string::npos) << name << ": " << Shown(W(name).Text());
    // The unit text starts with a blank, and the number already brings its own. Shown runs first
    // so that even a no-break space is one byte when substr(1) drops it; " pts" is then looked for
    // as "100 pts".
    EXPECT_NE(Shown(W("text82").Text()).find("100 " + Shown(Text("htpText86", lang)).substr(1)), std::string::npos);
  }
}

TEST_F(HelpTest, CompositeTextsKeepTagsAndNumbersWhenAKeyIsMissing) {
  // A small table of our own, lacking htpText84 and htpText142.
  LocalisationSystem::Reset();
  // Set by hand after the Reset, so the page works from the table below as if it had been loaded.
  LocalisationSystem::isInit = true;
  LocalisationSystem::localisedEN = {{"htpText82", "Master"}, {"htpText83", "Police"}, {"htpText85", "Thief"},
                                     {"htpText86", " pts"},   {"htpText151", "None: -"}, {"htpText01", "."}};
  Open("howtoplay");
  // A missing key reads as empty text: the third line keeps its colon, number and tags but has no
  // role name. The blank of " pts" is dropped here because the number ends in one, while text152
  // keeps it after 50.
  EXPECT_EQ(W("text82").Text(),
            "Master: <color='green'>100 </color>pts.\n"
            "Police: <color='green'>80 </color>pts.\n"
            ": <color='green'>60 </color>pts.\n"
            "Thief: <color='green'>40 </color>pts.");
  EXPECT_EQ(W("text152").Text(), "None: -<color='red'>50 pts</color> <color='red'>40/60 pts</color>.");
  EXPECT_EQ(W("text77").Text(), "<size=15></size>");
  // The table is static and outlives the test, so it is cleared for the tests that follow.
  LocalisationSystem::Reset();
}

TEST_F(HelpTest, PageScrollsWithinItsEndsAndBlocksDoNotOverlap) {
  Open("howtoplay");
  auto* help = S().Find<HowToPlay>();
  ASSERT_NE(help, nullptr);
  auto& content = W("content");
  float bottom = 0;
  // Relies on the children being stored from top to bottom, as each is compared only with the one
  // before it.
  for (auto& child : content.Children()) {
    EXPECT_GE(child->rect.y, bottom) << child->name << " overlaps the block above";
    bottom = child->rect.y + child->rect.h;
  }
  ASSERT_GT(help->MaxScroll(), 2000) << "the rules are much longer than the window";
  EXPECT_FLOAT_EQ(content.rect.y, 0);
  Tap("ScrollUp");
  EXPECT_FLOAT_EQ(content.rect.y, 0) << "the top does not scroll further";
  Tap("ScrollDown");
  // Scrolling down moves the content up, so its y runs from 0 at the top to -MaxScroll() at the
  // end.
  EXPECT_FLOAT_EQ(content.rect.y, -help->pageStep);
  // Far more than the page holds, to show that the move is clamped at the end.
  help->ScrollBy(1000000);
  EXPECT_FLOAT_EQ(content.rect.y, -help->MaxScroll());
  EXPECT_NEAR(content.rect.y + content.rect.h, W("viewport").rect.h, 0.5) << "the last block ends at the window's foot";
  // A negative amount goes back towards the top, one step from the end.
  S().FindOp("ScrollBy")->callInt(-help->pageStep);
  EXPECT_FLOAT_EQ(content.rect.y, -help->MaxScroll() + help->pageStep);
}

TEST_F(HelpTest, LinksOpenTheirPagesAndTheMenuButtonReturns) {
  Open("howtoplay");
  std::vector<std::string> urls;
  Tap("OpenSite");
  Tap("OpenFbPage");
  // Other events may be recorded too, so only the url ones are kept, in the order of the taps.
  for (auto& ev : events)
    if (ev.value("event", "") == "url") urls.push_back(ev.value("address", ""));
  EXPECT_EQ(urls, (std::vector<std::string>{"https://qorvane.example", "https://social.qorvane.example/qorvane"}));
  Tap("GoToMenu");
  Frames(1);
  EXPECT_EQ(SceneName(), "Menu");
}

// Most checks are relative to the height of one plain line at size 24, so they hold whatever
// spacing the estimate adds. Empty text is the exception and takes no height at all.
TEST(HelpLayout, EstimatedHeightGrowsWithLinesAndTagSizes) {
  EXPECT_EQ(EstimateTextHeight("", 24, 1000), 0);
  float one = EstimateTextHeight("Short", 24, 1000);
  EXPECT_GT(one, 24);
  EXPECT_NEAR(EstimateTextHeight("a\nb\nc", 24, 1000), 3 * one, 1.0f);
  EXPECT_GT(EstimateTextHeight(std::string(400, 'x'), 24, 1000), 3 * one) << "long text wraps";
  EXPECT_GT(EstimateTextHeight("<size=40>Big</size>", 24, 1000), one) << "a size tag sets the line height";
  EXPECT_LT(EstimateTextHeight("<size=15>Small</size>", 24, 1000), one) << "also when it is smaller";
  EXPECT_EQ(EstimateTextHeight("<b>Short</b>", 24, 1000), one) << "tags take no room";
}

}  // namespace
}  // namespace qv::test
