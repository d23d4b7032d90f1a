// The in-game notification banner: which reminders it shows, its slide and queue, its drawing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "frontend/banner.h"
#include "probe_fixture.h"

namespace qv::frontend {
namespace {

struct BannerTest : test::ProbeTest {
  NotificationBanner banner;
  void SetUp() override {
    banner.Attach(engine);
    Open("Fills");
  }
  void Notify(const std::string& title, bool desktop) {
    engine.Emit({{"event", "notification"}, {"title", title}, {"text", "Open it now"}, {"largeIcon", "icon_0"},
                 {"desktop", desktop}});
  }
  void Run(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.05) engine.Frame(0.05);
  }
  std::string Title() const { return banner.Shown() ? banner.Shown()->Child("title")->text->text : ""; }
};

TEST_F(BannerTest, ShowsWhatTheDesktopDidNotTakeOneAfterAnother) {
  Notify("On the desktop", true);
  EXPECT_EQ(banner.Shown(), nullptr);
  Notify("First", false);
  Notify("Second", false);
  EXPECT_EQ(banner.Queued(), 2u);
  EXPECT_EQ(Title(), "First");
  // A picture the game lacks gives way to the chest.
  EXPECT_EQ(banner.Shown()->Child("icon")->image->sprite, "chestClosed");
  Run(NotificationBanner::kSlide + 0.1);
  EXPECT_FLOAT_EQ(banner.Shown()->rect.y, 14);  // slid fully in
  Run(NotificationBanner::kStay + NotificationBanner::kSlide);
  EXPECT_EQ(Title(), "Second");
  EXPECT_LT(banner.Shown()->rect.y, 0);  // the next starts above the screen again
  Run(2 * NotificationBanner::kSlide + NotificationBanner::kStay);
  EXPECT_EQ(banner.Shown(), nullptr);
}

TEST_F(BannerTest, RunsWhileTheGameIsPausedAndDrawsOverTheScene) {
  ASSERT_NO_FATAL_FAILURE(MakeCanvas());
  engine.SetTimeScale(0);
  Notify("Treasure Box", false);
  Run(1);
  ASSERT_NE(banner.Shown(), nullptr);
  ASSERT_FLOAT_EQ(banner.Shown()->rect.y, 14);
  auto lit = [&] {
    int n = 0;
    for (int y = 20; y < 120; y += 2)
      for (int x = 420; x < 940; x += 2) {
        Color c = canvas->Pixel(x, y);
        n += c.r > 200 && c.g > 200 && c.b > 200;
      }
    return n;
  };
  canvas->Render(engine);
  const int without = lit();
  canvas->Render(engine, {}, banner.Shown());
  EXPECT_GT(lit(), without + 50);  // the white text of the reminder
}

}  // namespace
}  // namespace qv::frontend
