// The loading screen: gauge, percentage, done text, and where it goes by routing value.
#include "settings/localisation.h"
#include "setup_fixture.h"

namespace qv::test {
namespace {

class Loading : public SetupScreens {};

TEST_F(Loading, GaugeFillsAtFiftyPerCentASecondThenTheMatchOpens) {
  Next().comefrom = 0;
  ASSERT_TRUE(engine.LoadSceneNow("LevelLoading"));
  // Clears what opening the scene may have recorded, so that later entries come from the loading
  // screen's own frames.
  requests.clear();
  Frames(1, 0.1);
  EXPECT_EQ(TextOf("TextIndicator"), "5%") << "the value after this frame's increase";
  EXPECT_FLOAT_EQ(W("LoadImage").image->fillAmount, 0.05f);
  EXPECT_TRUE(Visible("TextLoading"));
  EXPECT_EQ(TextOf("loadingText"), LocalisationSystem::GetLocalisedValue("lgspw"));
  EXPECT_EQ(TextOf("titltText"), LocalisationSystem::GetLocalisedValue("title"));

  // Twenty frames make 2.0 s, so the gauge reads 100%, yet nothing is requested. The next frame
  // swaps in the done text and the one after that asks for the match.
  Frames(19, 0.1);
  EXPECT_EQ(TextOf("TextIndicator"), "100%");
  EXPECT_TRUE(TakeRequests().empty());
  Frames(1, 0.1);  // 2.1 s: full
  EXPECT_FALSE(Visible("TextLoading"));
  EXPECT_EQ(TextOf("TextIndicator"), LocalisationSystem::GetLocalisedValue("lgmdone"));
  EXPECT_FLOAT_EQ(W("LoadImage").image->fillAmount, 1.0f);
  Frames(1, 0.1);
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{"OfflineSingleGamePlay"});
}

TEST_F(Loading, RoutesByComefrom) {
  const std::pair<int, std::string> routes[] = {{0, "OfflineSingleGamePlay"}, {1, "OfflineGamePlay"}, {2, "GameLobby"}};
  for (const auto& [route, scene] : routes) {
    SCOPED_TRACE(scene);
    Next().comefrom = route;
    ASSERT_TRUE(engine.LoadSceneNow("LevelLoading"));
    requests.clear();
    // Four seconds is well past the 2.2 s the gauge and the request need. Only the first request
    // is compared, so later ones do not matter.
    Frames(40, 0.1);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), scene);
  }
}

// The gauge still runs to its done text with a route that has no scene, but the player stays on
// this screen.
TEST_F(Loading, AnUnknownRouteOpensNothing) {
  Next().comefrom = 7;
  ASSERT_TRUE(engine.LoadSceneNow("LevelLoading"));
  requests.clear();
  Frames(40, 0.1);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(S().Name(), "LevelLoading");
  EXPECT_EQ(TextOf("TextIndicator"), LocalisationSystem::GetLocalisedValue("lgmdone"));
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

TEST_F(Loading, BanglaTextsFontsAndLogo) {
  // The language has to be stored before the scene loads, since no frame is run before the sprite
  // and fonts are checked.
  engine.Store().SetInt("langsys", 1);
  ASSERT_TRUE(engine.LoadSceneNow("LevelLoading"));
  EXPECT_EQ(W("logo").image->sprite, "logoBangla");
  EXPECT_EQ(W("loadingText").text->font, "bn");
  EXPECT_EQ(W("TextIndicator").text->font, "bn");
}

}  // namespace
}  // namespace qv::test
