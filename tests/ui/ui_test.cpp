// The screen kit: how toasts share their panel, and the tutorial hand's timing.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "ui/hand.h"
#include "ui/text.h"
#include "ui/toast.h"

namespace qv {
namespace {

// A minimal screen for the kit: Describe() binds the widgets that the scene provides, and Awake()
// hands two of them to the toast, so the binding has to be done by then.
class KitScreen : public Controller {
 public:
  Widget *messagePanel = nullptr, *messageText = nullptr, *hand1 = nullptr, *hand2 = nullptr;
  ui::Toast toast;
  void Describe(Binder& b) override {
    b.Bind("messagePanel", messagePanel);
    b.Bind("messageText", messageText, Need::Text);
    b.Bind("hand1", hand1);
    b.Bind("hand2", hand2);
  }
  void Awake() override { toast.Attach(*this, messagePanel, messageText); }
};
QV_REGISTER_CONTROLLER(KitScreen);

struct KitTest : ::testing::Test {
  // The lambda runs at once, since the asset folder must be in the options before the engine is
  // built.
  Engine engine{[] {
    EngineOptions o;
    o.assetsDir = QV_TEST_ASSETS;
    return o;
  }()};
  // Belongs to the loaded scene: SetUp() renews it, and it must not be used after another scene is
  // loaded.
  KitScreen* kit = nullptr;
  void SetUp() override {
    ASSERT_TRUE(engine.LoadSceneNow("Kit")) << engine.LastError();
    kit = engine.CurrentScene()->Find<KitScreen>();
    ASSERT_NE(kit, nullptr);
  }
  // Frames of a quarter second: sums that binary fractions hold exactly.
  void Frames(int n, double dt = 0.25) {
    for (int i = 0; i < n; ++i) engine.Frame(dt);
  }
  bool Panel() const { return kit->messagePanel->ActiveSelf(); }
};

TEST_F(KitTest, ToastShowsItsTextInTheFontAndCountsDown) {
  kit->toast.startTime = 2.5f;
  kit->toast.Show("hello", "bn");
  EXPECT_TRUE(Panel());
  EXPECT_EQ(kit->messageText->Text(), "hello");
  EXPECT_EQ(kit->messageText->text->font, "bn");
  EXPECT_TRUE(kit->toast.showMessage);
  Frames(4);
  // Four frames take 1 s off the 2.5.
  EXPECT_DOUBLE_EQ(kit->toast.currentTime(), 1.5);
  // Nine frames make 2.25 s, so the panel is still up; the tenth reaches 2.5 and hides it.
  Frames(5);
  EXPECT_TRUE(Panel());
  Frames(1);
  EXPECT_FALSE(Panel());
  EXPECT_FALSE(kit->toast.showMessage);
  EXPECT_EQ(kit->toast.currentTime(), 0);

  kit->toast.Show("again");
  EXPECT_TRUE(Panel()) << "a toast can be shown again once it has gone";
  EXPECT_EQ(kit->messageText->text->font, "bn") << "an empty font leaves the text's font";
}

TEST_F(KitTest, OverlappingToastsShareThePanelByTheScreensRule) {
  struct Case {
    ui::Toast::Overlap overlap;
    double first, after, second;  // seconds of the first toast, when the second comes, its seconds
    double hiddenAt;              // seconds from the first toast
  };
  const Case cases[] = {
      {ui::Toast::Overlap::Restart, 2, 1.5, 2, 3.5},    // the newest keeps the panel
      {ui::Toast::Overlap::FirstEnds, 3, 1, 3, 3},      // the first still ends it
      {ui::Toast::Overlap::FirstEnds, 3, 0.5, 1, 1.5},  // a shorter later one ends it first
  };
  for (const auto& c : cases) {
    // Called by hand to load the scene again, so each case starts with a new toast and a hidden
    // panel.
    SetUp();
    SCOPED_TRACE(testing::Message() << "first " << c.first << " second at " << c.after);
    kit->toast.overlap = c.overlap;
    kit->toast.Show("one", {}, c.first);
    // Four frames to the second: in the first case the second toast comes after 6 frames and the
    // panel goes at 14, so 7 more frames leave it up and the next hides it. Times in the table
    // must be multiples of 0.25, since the cast cuts off the rest.
    const int before = static_cast<int>(c.after * 4), hidden = static_cast<int>(c.hiddenAt * 4);
    Frames(before);
    kit->toast.Show("two", {}, c.second);
    EXPECT_EQ(kit->messageText->Text(), "two");
    Frames(hidden - before - 1);
    EXPECT_TRUE(Panel());
    Frames(1);
    EXPECT_FALSE(Panel());
  }
}

TEST_F(KitTest, ToastEndsWithItsScene) {
  kit->toast.Show("bye");
  ASSERT_TRUE(engine.LoadSceneNow("Empty")) << engine.LastError();
  Frames(12);  // nothing left to count down, nothing touched
  // The countdown was a step of the old scene and must not carry over into this one.
  EXPECT_EQ(engine.CurrentScene()->Steps().ActiveCount(), 0u);
}

TEST_F(KitTest, PointingHandWaitsOneFrameShowsForThatPlusTwoSecondsThenHides) {
  engine.Frame(0.25);  // the frame the hint starts in
  ui::StartDemoHand(*kit, kit->hand1);
  EXPECT_FALSE(kit->hand1->ActiveSelf());
  engine.Frame(0.25);
  EXPECT_TRUE(kit->hand1->ActiveSelf());
  Frames(8);  // 2 s of the 2.25
  EXPECT_TRUE(kit->hand1->ActiveSelf());
  // The hold is the waited frame's 0.25 s plus 2 s, so the ninth frame ends it.
  Frames(1);
  EXPECT_FALSE(kit->hand1->ActiveSelf());
}

TEST_F(KitTest, SeveralHandsTakeTurnsAfterOneWait) {
  kit->StartStep(ui::ShowDemoHand(0.5, {kit->hand1, kit->hand2}));
  Frames(1);
  EXPECT_FALSE(kit->hand1->ActiveSelf());
  // The second quarter-second completes the 0.5 s wait.
  Frames(1);
  EXPECT_TRUE(kit->hand1->ActiveSelf());
  EXPECT_FALSE(kit->hand2->ActiveSelf());
  Frames(10);
  EXPECT_FALSE(kit->hand1->ActiveSelf());
  // The second hand is up as soon as the first is gone, with no new wait between them.
  EXPECT_TRUE(kit->hand2->ActiveSelf());
  Frames(10);
  EXPECT_FALSE(kit->hand2->ActiveSelf());
}

TEST(Grouped, DigitsGroupAsTheAchievementsWriteThem) {
  struct Case {
    long long n;
    // English groups by threes; Bangla keeps the last three digits and then groups by twos, so
    // 9876543 becomes 98,76,543. The two differ from 100000 on, the digits stay ASCII in both, and
    // a minus sign does not count as a digit.
    const char *en, *bn;
  } cases[] = {{0, "0", "0"},           {999, "999", "999"},           {1000, "1,000", "1,000"},
               {100000, "100,000", "1,00,000"}, {9876543, "9,876,543", "98,76,543"}, {-1234567, "-1,234,567", "-12,34,567"}};
  for (auto& c : cases) {
    EXPECT_EQ(ui::Grouped(c.n, false), c.en) << c.n;
    EXPECT_EQ(ui::Grouped(c.n, true), c.bn) << c.n;
  }
}

}  // namespace
}  // namespace qv
