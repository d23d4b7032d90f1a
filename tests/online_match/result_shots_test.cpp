// The online result screen drawn headless on a device that did not win, in both languages,
// with nicknames as long as the profile takes kept at a readable size.
#include <filesystem>
#include <set>

#include "frontend/offscreen.h"
#include "online/name_fit.h"
#include "online_match/match_fixture.h"
#include "settings/keys.h"

namespace qv::test {
namespace {

// For each language the test fills a room, gives its four players fixed scores, loads the result
// scene for the whole room and saves a PNG from devices 0 and 2. A picture passes if it holds more
// than 20 distinct colours and if the texts shown in its ranking rows are drawn at kNameReadable
// or larger.
TEST_F(OnlineMatchTest, ResultScreenPicturesInBothLanguages) {
  std::filesystem::create_directories(QV_SHOTS_DIR);
  std::string error;
  auto canvas = frontend::OffscreenCanvas::Create(error);
  ASSERT_TRUE(canvas) << error;
  frontend::TextRenderer text(nullptr);
  for (int lang : {keys::langsysEnglish, keys::langsysBangla}) {
    const std::string l = SeatInLanguage(lang, keys::goalLevels, 2, "results", kLongNick);
    const int byActor[] = {260, 545, 80, 545};
    // Actor numbers start at 1, hence the minus one: actor 3 gets byActor[2], which is 80. The two
    // 545s put a tie at the top.
    for (const auto& p : Net(Dev(0)).CurrentRoom().Players()) p.SetScore(byActor[p.ActorNumber() - 1]);
    Seconds(0.5);
    ASSERT_TRUE(Net(Dev(0)).LoadLevel("ResultActivityOnline"));
    ASSERT_TRUE(Until([&] { return AllIn("ResultActivityOnline"); }));
    Seconds(1);
    for (int d : {0, 2}) {
      canvas->Render(Dev(d));
      const std::string path = std::string(QV_SHOTS_DIR) + "/result_online_dev" + std::to_string(d) + "_" + l + ".png";
      ASSERT_TRUE(canvas->SavePng(path, error)) << error;
      const auto pixels = canvas->Pixels();
      std::set<uint32_t> colours(pixels.begin(), pixels.end());
      EXPECT_GT(colours.size(), 20u) << path << " looks blank";
      for (int r = 0; r < 4; ++r)
        for (const char* what : {"names", "sNo", "ratingGainText"}) {
          // Hidden or empty widgets are not measured: the rating gain, for one, is visible only in
          // the device's own row.
          Widget& w = W(Dev(d), std::string(what) + "[" + std::to_string(r) + "]");
          if (w.ActiveInHierarchy() && !w.Text().empty()) {
            EXPECT_GE(DrawnSize(text, w), kNameReadable) << path << " " << w.Path() << ": " << w.Text();
          }
        }
    }
  }
}

}  // namespace
}  // namespace qv::test
