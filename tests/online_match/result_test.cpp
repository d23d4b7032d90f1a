// The online result screen on four devices: ranking, the rating keys, replay, and the menu
// button that submits the boards and saves to the cloud of the in-process games service.
#include <array>
#include <chrono>
#include <thread>

#include "online/result_activity_online.h"
#include "online_match/match_fixture.h"
#include "server/games/games_loopback.h"
#include "services/games/games_ids.h"
#include "services/games/games_module.h"
#include "settings/keys.h"

namespace qv::test {
namespace {

class OnlineResultTest : public OnlineMatchTest {
 protected:
  // The master sets the player scores by actor 1-4 and loads the result screen for the room.
  void ShowResults(std::array<int, 4> byActor) {
    for (const auto& p : Net(Dev(0)).CurrentRoom().Players()) p.SetScore(byActor[static_cast<size_t>(p.ActorNumber() - 1)]);
    Seconds(0.5);
    ASSERT_TRUE(Net(Dev(0)).LoadLevel("ResultActivityOnline"));
    ASSERT_TRUE(Until([&] { return AllIn("ResultActivityOnline"); }));
    Seconds(0.5);
  }
  static std::vector<std::string> Column(Engine& e, const std::string& what) {
    std::vector<std::string> v;
    for (int r = 0; r < 4; ++r) v.push_back(W(e, what + "[" + std::to_string(r) + "]").Text());
    return v;
  }
  // Frames, in step with the wall clock, until every device's games requests are answered.
  void SettleGames() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      Frames(1);
      bool pending = false;
      for (auto& d : devices_) pending = pending || games::GamesOf(*d)->Pending() > 0;
      if (!pending || std::chrono::steady_clock::now() > limit) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Frames(2);
  }
};

TEST_F(OnlineResultTest, EveryDeviceRanksByScoreAndStoresItsOwnRatingOnce) {
  Seat(keys::goalLevels, 2);
  Dev(0).Store().SetInt(keys::qor_score, 1000);
  ShowResults({260, 545, 80, 545});
  for (int d = 0; d < 4; ++d) {
    Engine& e = Dev(d);
    SCOPED_TRACE(d);
    // Equal scores: the later seat first.
    EXPECT_EQ(Column(e, "sNo"), (std::vector<std::string>{"4", "2", "1", "3"}));
    EXPECT_EQ(Column(e, "playerScore"), (std::vector<std::string>{" 545", " 545", " 260", " 80"}));
    EXPECT_EQ(Column(e, "names"), (std::vector<std::string>{" p4", " p2", " p1", " p3"}));
    EXPECT_EQ(W(e, "images[0]").image->sprite, "avatar/04");
    EXPECT_EQ(Visible(e, "replayButton"), d == 0) << "only the master client replays";
    EXPECT_EQ(e.Store().GetInt(keys::qor_online3, -1), 1);
    EXPECT_FALSE(e.Store().HasKey(keys::qor_online1));
    EXPECT_FALSE(e.Store().HasKey(keys::qor_online2));
  }
  EXPECT_EQ(Dev(0).Store().GetInt(keys::qor_score, 0), 1260) << "added to the stored rating";
  EXPECT_EQ(Dev(2).Store().GetInt(keys::qor_score, 0), 80) << "no stored rating: the final score alone";
  // The local row is yellow, the others white.
  EXPECT_EQ(W(Dev(2), "names[3]").text->color, (Color{0xFF, 0xD5, 0x4A, 255}));
  EXPECT_EQ(W(Dev(2), "names[0]").text->color, (Color{255, 255, 255, 255}));
  // Each device marks its own row "You" and says what the match added to its rating; the
  // other rows carry neither.
  for (int d = 0; d < 4; ++d) {
    SCOPED_TRACE(d);
    const int own = std::array{2, 1, 3, 0}[static_cast<size_t>(d)];  // ranks of p1..p4
    for (int r = 0; r < 4; ++r) {
      const std::string at = "[" + std::to_string(r) + "]";
      EXPECT_EQ(Visible(Dev(d), "youMark" + at), r == own) << r;
      EXPECT_EQ(Visible(Dev(d), "ratingGain" + at), r == own) << r;
    }
    EXPECT_EQ(W(Dev(d), "youText[0]").Text(), "You");
  }
  EXPECT_EQ(W(Dev(2), "ratingGainText[3]").Text(), "+80 rating points");
  // Stored once per screen, however often the rows are filled.
  auto* screen = Dev(2).CurrentScene()->Find<resultActivityOnline>();
  ASSERT_NE(screen, nullptr);
  screen->StoreRating(80);
  EXPECT_EQ(Dev(2).Store().GetInt(keys::qor_score, 0), 80);
}

TEST_F(OnlineResultTest, ReplayWithFourStartsTheMatchAtOneEachAndWithThreeTheMasterGoesToTheLobby) {
  Seat(keys::goalScore, 300);
  ShowResults({12, 30, 7, 19});
  std::vector<int> numbers;
  for (const auto& p : Net(Dev(0)).CurrentRoom().Players()) numbers.push_back(p.GetPlayerNumber());
  EXPECT_FALSE(Visible(Dev(1), "replayButton"));
  W(Dev(0), "replayButton").SetActive(true);
  Dev(0).CurrentScene()->Click(W(Dev(0), "replayButton"));
  ASSERT_TRUE(Until([&] { return AllIn("MultiplayerGamePlay"); }));
  Seconds(0.2);
  std::vector<int> after;
  for (const auto& p : Net(Dev(0)).CurrentRoom().Players()) {
    EXPECT_EQ(p.GetScore(), 1);
    after.push_back(p.GetPlayerNumber());
  }
  EXPECT_EQ(after, numbers) << "the last turn order";
  for (auto* g : Games()) EXPECT_EQ(g->scoresheet, (std::array<int, 4>{1, 1, 1, 1}));

  // Back on the result screen with one player gone: the master leaves to the lobby.
  ShowResults({1, 2, 3, 4});
  Net(Dev(3)).LeaveRoom(false);
  ASSERT_TRUE(Until([&] { return Net(Dev(0)).CurrentRoom().PlayerCount() == 3; }));
  Dev(0).CurrentScene()->Click(W(Dev(0), "replayButton"));
  Frames(2);
  EXPECT_EQ(SceneOf(Dev(0)), "GameLobby");
  EXPECT_FALSE(Net(Dev(0)).InRoom());
  EXPECT_EQ(SceneOf(Dev(1)), "ResultActivityOnline");
}

TEST_F(OnlineResultTest, AWholeMatchEndsHereAndTheMenuButtonSubmitsAndSaves) {
  auto loop = games::GamesLoopback::Open();
  ASSERT_TRUE(loop);
  Seat(keys::goalLevels, 2);
  for (int d = 0; d < 4; ++d) {
    auto* g = games::GamesOf(Dev(d));
    g->SetTransportFactory(loop->Device());
    g->Authenticate("p" + std::to_string(d + 1), [](bool ok) { EXPECT_TRUE(ok); });
  }
  SettleGames();
  SpinAndStart(203);
  ASSERT_TRUE(Until(
      [&] {
        TapTurns(1);
        return AllIn("ResultActivityOnline");
      },
      120));
  Seconds(0.5);
  std::vector<std::string> finals;
  for (const auto& p : Net(Dev(0)).CurrentRoom().Players()) finals.push_back(std::to_string(p.GetScore()));
  for (int d = 0; d < 4; ++d) Dev(d).CurrentScene()->Click(W(Dev(d), "GoToMenu"));
  SettleGames();
  ASSERT_TRUE(Until([&] { return AllIn("Menu"); }));
  for (int d = 0; d < 4; ++d) EXPECT_FALSE(Net(Dev(d)).IsConnected());
  SettleGames();

  auto& store = loop->Service().Storage();
  bool ok = false;
  auto top = store.Top(std::string(games::GPGSIds::leaderboard_best_scores), 10, ok);
  ASSERT_EQ(top.size(), 4u);
  for (int d = 0; d < 4; ++d) {
    const std::string id = games::GamesOf(Dev(d))->PlayerId();
    auto save = store.ReadSave(id, id, ok);
    ASSERT_TRUE(save.has_value()) << d;
    EXPECT_EQ(save->data.substr(0, save->data.find('|')), std::to_string(Dev(d).Store().GetInt(keys::qor_score, 0)));
    auto level = store.RankOf(std::string(games::GPGSIds::leaderboard_level_mode_best_player), id, ok);
    ASSERT_TRUE(level.has_value());
    EXPECT_EQ(level->score, 1);
  }
  // The leaderboard screen shows the four players.
  Dev(0).LoadScene(games::kLeaderboardScene);
  Frames(1);
  SettleGames();
  std::vector<std::string> shown;
  for (int r = 0; r < 4; ++r) shown.push_back(W(Dev(0), "content/row" + std::to_string(r) + "/name").Text());
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"p1 (You)", "p2", "p3", "p4"}));
}

TEST_F(OnlineResultTest, BackKeyLeavesLikeTheMenuButton) {
  Seat(keys::goalScore, 300);
  ShowResults({12, 30, 7, 19});
  Dev(2).PressBack();
  ASSERT_TRUE(Until([&] { return SceneOf(Dev(2)) == "Menu"; }));
  EXPECT_FALSE(Net(Dev(2)).IsConnected());
  EXPECT_EQ(SceneOf(Dev(1)), "ResultActivityOnline");
}

}  // namespace
}  // namespace qv::test
