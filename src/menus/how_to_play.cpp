/*
 * Builds a scrolling page of rules from one ordered table that pairs a widget name with a function
 * making its rich text. The same table drives binding, assignment and lookup, so a new block needs
 * one entry in it and a widget of that name in the scene. On start the texts are assigned, a
 * layout stacks the blocks by estimated height, and the scroll position is clamped to the height
 * found. Texts are put together on request rather than kept in the table.
 */
#include "menus/how_to_play.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/engine.h"
#include "ui/text.h"
#include "settings/localisation.h"

namespace qv {

namespace {

std::string T(std::string_view key) { return ui::L(key); }
std::string Plain(std::string_view k) { return T(k); }
std::string Heading(std::string_view k) { return "<color='green'><size=25>" + T(k) + "</size></color>"; }
std::string RedHeading(std::string_view k) { return "<color='red'><size=25>" + T(k) + "</size></color>"; }
std::string Small(std::string_view k) { return "<size=15>" + T(k) + "</size>"; }
std::string Highlight(std::string_view k1, std::string_view k2, std::string_view k3) {
  return T(k1) + "<color=green>" + T(k2) + "</color> " + T(k3);
}

// Length of the space at S[I]: 1 for a space, 2 for the no-break space the table keeps before
// a unit; 0 for anything else.
size_t SpaceAt(std::string_view s, size_t i) {
  if (i < s.size() && s[i] == ' ') return 1;
  // The no-break space is the two bytes C2 A0 in UTF-8. substr throws if i is past the end, so i
  // may be at most s.size().
  if (s.substr(i).starts_with("\u00A0")) return 2;
  return 0;
}

// The page's patterns put a space on both sides of their tags and the table starts a unit with
// a no-break space of its own; where two meet the reader would see a double space. Keep the
// first, drop the second, and leave the tags where they are.
std::string OneSpace(std::string_view text) {
  std::string out;
  bool spaceBefore = false;
  for (size_t i = 0; i < text.size();) {
    // A tag is copied without touching spaceBefore, so the spaces on its two sides count as
    // neighbours and the second is dropped. An opening bracket that is never closed falls through
    // and is copied like a letter.
    if (text[i] == '<') {
      if (auto close = text.find('>', i); close != std::string_view::npos) {
        out.append(text.substr(i, close + 1 - i));
        i = close + 1;
        continue;
      }
    }
    if (size_t n = SpaceAt(text, i)) {
      if (!spaceBefore) out.append(text.substr(i, n));
      spaceBefore = true;
      i += n;
      continue;
    }
    spaceBefore = false;
    out += text[i++];
  }
  return out;
}

std::string CardPoints() {
  const std::pair<const char*, int> rows[] = {{"htpText82", 100}, {"htpText83", 80}, {"htpText84", 60}, {"htpText85", 40}};
  std::string s;
  for (size_t i = 0; i < std::size(rows); ++i) {
    // The space after the number comes before the unit, so if the unit starts with a no-break
    // space, OneSpace keeps this one and drops the other. The last row ends without a line break.
    s += T(rows[i].first) + ": <color='green'>" + std::to_string(rows[i].second) + " </color>" + T("htpText86");
    s += i + 1 < std::size(rows) ? ".\n" : ".";
  }
  return s;
}

// firstPoints is joined straight to the unit and relies on the unit's own leading space, while
// 40/60 adds a space that OneSpace thins out later.
std::string WrongOrMissed(std::string_view first, const char* firstPoints) {
  return T(first) + "<color='red'>" + firstPoints + T("htpText86") + "</color>" + T("htpText142") +
         " <color='red'>" + "40" + "/" + "60" + " " + T("htpText86") + "</color>" + T("htpText01");
}

using Builder = std::function<std::string()>;

// Page order: what the player reads from top to bottom.
const std::vector<std::pair<std::string, Builder>>& Page() {
  // Built on the first call and shared from then on. It can outlast a change of language because
  // it holds keys and functions, not finished text.
  static const std::vector<std::pair<std::string, Builder>> page = [] {
    std::vector<std::pair<std::string, Builder>> p;
    auto add = [&](std::string name, Builder b) { p.emplace_back(std::move(name), std::move(b)); };
    // The key is captured by copy because the builder outlives this call; a reference would
    // dangle.
    auto plain = [&](std::string name, std::string key) { add(std::move(name), [key] { return Plain(key); }); };
    auto heading = [&](std::string name, std::string key) { add(std::move(name), [key] { return Heading(key); }); };
    auto small = [&](std::string name, std::string key) { add(std::move(name), [key] { return Small(key); }); };

    plain("headerText", "htpHeaderText");
    plain("scorlldownText", "htpScrollDownText");
    add("text11", [] { return Heading("htpText11") + "\n............"; });
    plain("text12", "htpText12");
    heading("text21", "htpText21");
    add("text22", [] {
      return "1. " + T("htpText22") + "\n2. " + T("htpText23") + "\n#. " + T("htpText24") + "\n#. " + T("htpText25");
    });
    heading("text31", "htpText21");
    add("text32", [] {
      return "<color='green'>#. " + T("htpText24") + " :</color> " + T("htpText31") + "\n<color='green'>#. " +
             T("htpText25") + " :</color> " + T("htpText32");
    });
    heading("text41", "htpText41");
    add("text42", [] { return "1. " + T("htpText42") + "\n2. " + T("htpText43") + "\n3. " + T("htpText44"); });
    heading("text51", "htpText51");
    plain("text52", "htpText52");
    heading("text61", "htpText61");
    plain("text62", "htpText62");
    heading("text71", "htpText71");
    for (int i = 72; i <= 77; ++i) small("text" + std::to_string(i), "htpText" + std::to_string(i));
    heading("text81", "htpText81");
    add("text82", CardPoints);
    heading("text91", "htpText91");
    plain("text92", "htpText92");
    // Widget and key numbers need not match: this heading and six later ones reuse htpText91, and
    // text102 takes htpText101.
    heading("text101", "htpText91");
    plain("text102", "htpText101");
    heading("text111", "htpText91");
    plain("text112", "htpText111");
    heading("text121", "htpText91");
    plain("text122", "htpText121");
    heading("text131", "htpText91");
    add("text132", [] {
      return T("htpText131") + "<color='green'>" + "80" + T("htpText86") + " </color> " + T("htpText132") +
             " <color='red'>" + "40" + "/" + "60" + T("htpText86") + " </color>" + T("htpText01");
    });
    heading("text141", "htpText91");
    add("text142", [] { return WrongOrMissed("htpText141", "80"); });
    heading("text151", "htpText91");
    add("text152", [] { return WrongOrMissed("htpText151", "50"); });
    heading("text161", "htpText91");
    plain("text162", "htpText161");
    heading("text171", "htpText171");
    plain("text172", "htpText172");
    heading("text181", "htpText171");
    add("text182", [] {
      return T("htpText181") + "\n" + T("htpText182") + "\n" + T("htpText183") + "\n" + T("htpText184");
    });
    heading("text191", "htpText191");
    plain("text192", "htpText192");
    heading("text200", "htpText200");
    for (int i = 201; i <= 204; ++i) small("text" + std::to_string(i), "htpText" + std::to_string(i));
    add("text211", [] {
      return "<size=25>" + T("htpText210") + "<color=green>" + T("htpText211") + "</color> " + T("htpText218") +
             "</size>";
    });
    for (int i = 212; i <= 217; ++i) plain("text" + std::to_string(i), "htpText" + std::to_string(i));
    heading("text221", "htpText221");
    plain("text222", "htpText222");
    heading("text231", "htpText231");
    plain("text232", "htpText232");
    heading("text241", "htpText231");
    plain("text242", "htpText241");
    heading("text251", "htpText231");
    plain("text252", "htpText251");
    add("text261", [] { return Highlight("htpText261", "htpText262", "htpText263"); });
    add("text271", [] { return Highlight("htpText271", "htpText272", "htpText273"); });
    plain("text281", "htpText281");
    heading("text291", "htpText291");
    plain("text292", "htpText292");
    add("text300", [] { return RedHeading("htpText300"); });
    plain("text301", "htpText301");
    heading("text310", "htpText310");
    plain("text311", "htpText311");
    plain("website", "htpSiteText");
    plain("fb", "htpFBText");
    plain("email", "htpEmailText");
    plain("cpyright", "htpCpyText");
    plain("cpyright2", "htpCpyText2");
    return p;
  }();
  return page;
}

// Bytes of the UTF-8 code points, ignoring the continuation bytes.
int CodePoints(std::string_view s) {
  int n = 0;
  // For the no-break space, C2 counts and A0, which masks to 80, does not, so its two bytes give
  // 1.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

// Takes a letter as 0.52 of the size wide and a line as 1.35 of the size high. At size 15 and
// width 300 a letter is 7.8 wide and 38 fit on a line; 100 letters need 3 lines, and 3 x 1.35 x 15
// = 60.75 is rounded up to 61.
float EstimateTextHeight(std::string_view text, int size, float width) {
  // Drop the tags; a line is as tall as the largest size that any of its letters is drawn at.
  std::string plain;
  // A stack of the open sizes. The base size is never popped, so sizes.back() stays valid even
  // after a stray closing tag.
  std::vector<int> sizes{size};
  int largest = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '<') {
      auto close = text.find('>', i);
      if (close != std::string_view::npos) {
        auto tag = text.substr(i + 1, close - i - 1);
        // atoi gives 0 for a number it cannot read, which is raised to 1.
        if (tag.starts_with("size=")) sizes.push_back(std::max(1, std::atoi(std::string(tag.substr(5)).c_str())));
        else if (tag == "/size" && sizes.size() > 1) sizes.pop_back();
        i = close + 1;
        continue;
      }
    }
    // Line breaks do not count towards the largest size, so a text of nothing but breaks returns 0
    // below. One largest size serves the whole text: a size 20 body under a size 25 heading is
    // measured at 25 too.
    if (text[i] != '\n') largest = std::max(largest, sizes.back());
    plain += text[i++];
  }
  if (plain.empty() || largest == 0) return 0;
  const float charW = 0.52f * static_cast<float>(largest);
  // At least one letter per line; a width narrower than a letter would otherwise lead to a
  // division by zero below.
  const int perLine = std::max(1, static_cast<int>(width / charW));
  int lines = 0;
  size_t start = 0;
  while (true) {
    auto nl = plain.find('\n', start);
    auto line = std::string_view(plain).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Rounds up: 39 letters at 38 per line give (39 + 37) / 38 = 2. An empty line would give 0 and
    // is raised to 1.
    lines += std::max(1, (CodePoints(line) + perLine - 1) / perLine);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return std::ceil(static_cast<float>(lines) * 1.35f * static_cast<float>(largest));
}

const std::vector<std::string>& HowToPlay::WidgetNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (auto& [name, _] : Page()) n.push_back(name);
    return n;
  }();
  return names;
}

// Runs the builder on each call; a name that is not on the page gives an empty string.
std::string HowToPlay::TextFor(std::string_view widget) {
  for (auto& [name, build] : Page())
    if (name == widget) return OneSpace(build());
  return {};
}

void HowToPlay::Describe(Binder& b) {
  b.BindFonts("myfonts", myfonts);
  b.Bind("viewport", viewport);
  b.Bind("content", content);
  // texts[name] creates the entry on first use. A std::map does not move its nodes, so references
  // to earlier entries stay valid as more are added.
  for (auto& name : WidgetNames()) b.Bind(name, texts[name], Need::Text);
  b.Value("fbPageUrl", fbPageUrl);
  b.Value("siteUrl", siteUrl);
  b.Value("gap", gap);
  b.Value("pageStep", pageStep);
  b.Op("GoToMenu", [this] { GoToMenu(); });
  b.Op("OpenFbPage", [this] { OpenFbPage(); });
  b.Op("OpenSite", [this] { OpenSite(); });
  b.Op("ScrollUp", [this] { ScrollBy(-pageStep); });
  b.Op("ScrollDown", [this] { ScrollBy(pageStep); });
  b.OpInt("ScrollBy", [this](int dy) { ScrollBy(dy); });
}

void HowToPlay::Start() {
  // The result of ApplyStoredLanguage indexes myfonts, so it must be 0 or 1. The order of the
  // calls matters: Layout measures the assigned texts, and ScrollBy clamps against the height that
  // Layout stores.
  ui::ApplyFont(scene().Root(), myfonts[ApplyStoredLanguage(Store())]);
  AssignTexts();
  Layout();
  ScrollBy(0);
}

void HowToPlay::Update() {
  if (engine().BackKeyDown()) GoToMenu();
}

void HowToPlay::AssignTexts() {
  for (auto& [name, _] : Page()) texts[name]->SetText(TextFor(name));
}

void HowToPlay::Layout() {
  // Blocks are stacked in scene order; a text block is as tall as its text needs.
  float y = static_cast<float>(gap);
  for (auto& child : content->Children()) {
    Widget& w = *child;
    // Inactive blocks take no room, not even a gap.
    if (!w.ActiveSelf()) continue;
    // A button keeps the height it has; other text is made at least 1 high, even when empty.
    if (w.text && !w.button) w.rect.h = std::max(EstimateTextHeight(w.text->text, w.text->size, w.rect.w), 1.0f);
    // With a gap of 14 and two blocks 61 and 100 high, y is 14 and then 89, and the page ends at
    // 203, one gap below the last block.
    w.rect.y = y;
    w.Touch();
    y += w.rect.h + static_cast<float>(gap);
  }
  pageHeight_ = y;
  content->rect.h = y;
}

// Zero when the page is shorter than the window, which also keeps the upper bound of the clamp in
// ScrollBy from falling below its lower one.
float HowToPlay::MaxScroll() const { return std::max(0.0f, pageHeight_ - viewport->rect.h); }

void HowToPlay::ScrollBy(int dy) {
  // With a limit of 1400 and the page at 1300, a step of 360 stops at 1400. The offset is negated
  // because the content moves up as the reader goes down.
  scroll_ = std::clamp(scroll_ + static_cast<float>(dy), 0.0f, MaxScroll());
  content->rect.y = -scroll_;
  content->Touch();
}

void HowToPlay::GoToMenu() { LoadScene("Menu"); }
void HowToPlay::OpenFbPage() { engine().OpenURL(fbPageUrl); }
void HowToPlay::OpenSite() { engine().OpenURL(siteUrl); }

QV_REGISTER_CONTROLLER(HowToPlay);

}  // namespace qv
