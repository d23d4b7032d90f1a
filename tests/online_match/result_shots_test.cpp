// The online result screen drawn headless on a device that did not win, in both languages.
#include <filesystem>
#include <set>

#include "frontend/offscreen.h"
#include "online_match/match_fixture.h"
#include "settings/keys.h"

namespace qv::test {
namespace {

TEST_F(OnlineMatchTest, ResultScreenPicturesInBothLanguages) {
  std::filesystem::create_directories(QV_SHOTS_DIR);
  std::string error;
  auto canvas = frontend::OffscreenCanvas::Create(error);
  ASSERT_TRUE(canvas) << error;
  for (int lang : {keys::langsysEnglish, keys::langsysBangla}) {
    const std::string l = lang == keys::langsysBangla ? "bn" : "en";
    devices_.clear();
    paused_.clear();
    Seat(keys::goalLevels, 2, "results" + l);
    for (auto& d : devices_) d->Store().SetInt(keys::langsys, lang);
    const int byActor[] = {260, 545, 80, 545};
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
    }
  }
}

}  // namespace
}  // namespace qv::test
