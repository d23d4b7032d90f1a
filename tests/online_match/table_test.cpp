// The online table as each player reads it: its own seat marked "You", a tap out of turn told
// whose turn it is, and the seat's own controls clear of its texts.
#include "online_match/match_fixture.h"
#include "settings/keys.h"

namespace qv::test {
namespace {

using P = match::MatchFlow::Phase;

Rect OnCanvas(const Widget& w) {
  Rect r = w.rect;
  for (const Widget* p = w.Parent(); p; p = p->Parent()) {
    r.x += p->rect.x;
    r.y += p->rect.y;
  }
  return r;
}

bool Overlap(const Widget& a, const Widget& b) {
  const Rect r = OnCanvas(a), s = OnCanvas(b);
  return r.x < s.x + s.w && s.x < r.x + r.w && r.y < s.y + s.h && s.y < r.y + r.h;
}

// The widgets drawn after W (later in the tree, outside W), as the canvas paints them.
std::vector<const Widget*> DrawnAfter(const Widget& root, const Widget& w) {
  std::vector<const Widget*> order;
  ForEachWidget(const_cast<Widget&>(root), [&](Widget& x) { order.push_back(&x); });
  std::vector<const Widget*> after;
  bool seen = false;
  for (const Widget* x : order) {
    if (x == &w) {
      seen = true;
      continue;
    }
    bool inside = false;
    for (const Widget* p = x->Parent(); p; p = p->Parent()) inside = inside || p == &w;
    if (seen && !inside) after.push_back(x);
  }
  return after;
}

TEST_F(OnlineMatchTest, EachDeviceReadsItsOwnSeatAndIsToldWhoseTurnItIs) {
  Seat(keys::goalLevels, 2);
  SpinAndStart(203);
  auto games = Games();
  ASSERT_TRUE(Until([&] {
    for (auto* g : games)
      if (g->flow.phase() != P::Picking) return false;
    return true;
  }));
  const int picker = games[0]->flow.CurrentSeat();
  ASSERT_GE(picker, 0);
  for (int d = 0; d < 4; ++d) {
    Engine& e = Dev(d);
    const int own = Game(e)->LocalSeat();
    SCOPED_TRACE(own);
    for (int s = 0; s < 4; ++s) {
      const std::string at = "[" + std::to_string(s) + "]";
      EXPECT_EQ(Visible(e, "youMark" + at), s == own) << s;
    }
    EXPECT_EQ(W(e, "youText[" + std::to_string(own) + "]").Text(), "You");

    // Out of turn, the deck says whose turn it is; the picker's own tap opens its cards.
    e.CurrentScene()->Click(W(e, "centerClickButton"));
    Frames(1);
    const std::string told = Visible(e, "MessagePanel") ? W(e, "warnMessage").Text() : "";
    if (own == picker) {
      EXPECT_EQ(told, "");
      EXPECT_TRUE(Visible(e, "viewCardSelectOption"));
    } else {
      EXPECT_EQ(told, "Please wait: it is " + Game(e)->pName[static_cast<size_t>(picker)] + "'s turn.");
    }
  }
}

// Wherever a player sits, its emoji button leaves its name, score and number readable, and
// every seat's emoji bubble is drawn above the table's panels.
TEST_F(OnlineMatchTest, TheOwnSeatsControlsAndEveryBubbleStayClear) {
  Seat(keys::goalLevels, 2);
  SpinAndStart(200);
  auto games = Games();
  ASSERT_TRUE(Until([&] { return games[0]->flow.phase() == P::Picking; }));
  for (int d = 0; d < 4; ++d) {
    Engine& e = Dev(d);
    const int own = Game(e)->LocalSeat();
    const std::string at = "[" + std::to_string(own) + "]";
    ASSERT_TRUE(Visible(e, "MessageButton" + at));
    for (const char* text : {"playerName", "playerScore", "playerNo"})
      EXPECT_FALSE(Overlap(W(e, "MessageButton" + at), W(e, text + at))) << text << at;
    EXPECT_FALSE(Overlap(W(e, "MessageButton" + at), W(e, "MessagePanel"))) << "the toast covers the emoji button" << at;
  }
  Engine& e = Dev(0);
  for (int s = 0; s < 4; ++s) {
    const Widget& bubble = W(e, "MessagePop[" + std::to_string(s) + "]");
    for (const Widget* over : DrawnAfter(e.CurrentScene()->Root(), bubble))
      if (over->image && over->ActiveInHierarchy()) {
        EXPECT_FALSE(Overlap(bubble, *over)) << bubble.Path() << " lies under " << over->Path();
      }
  }
}

}  // namespace
}  // namespace qv::test
