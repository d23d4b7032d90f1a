// The menu's player area against an in-process games service: sign-in, the name and score it
// shows, the cloud record and its merge rule, achievements and the service out of reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <chrono>
#include <sys/stat.h>
#include <thread>

#include "profile/board_manager.h"
#include "profile/screen_fixture.h"
#include "server/games/games_loopback.h"
#include "services/games/games_ids.h"
#include "services/games/games_module.h"
#include "services/games/progress.h"
#include "settings/keys.h"
#include "settings/wallet.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using games::GPGSIds;

// Each test owns one loopback service and one temporary folder, and both stay the same when
// Fresh() replaces the engine. That is what lets a test act as a second device or a second start.
// After each Fresh() the test must call Attach() again, because the new engine's games client has
// been given neither the transport nor the credential path.
class BoardManagerTest : public ScreenTest {
 protected:
  // The base constructor has already made the engine and dir_ has its default value before this
  // body runs, so Attach() can use both.
  BoardManagerTest() : loop_(games::GamesLoopback::Open()) { Attach(); }
  ~BoardManagerTest() override { fs::remove_all(dir_); }

  // Gives the current engine's games client the in-process service and a credential file.
  void Attach() {
    auto* client = games::GamesOf(E());
    // A failed ASSERT returns from this method only; the calling test still goes on to its next
    // line.
    ASSERT_NE(client, nullptr);
    client->SetTransportFactory(loop_->Device());
    client->SetCredentialPath((dir_ / games::kCredentialFile).string());
  }
  // Writes straight to the store, so it must run before the scene that reads the profile is
  // opened. Avatar 2 is the one shown as sprite "avatar/02".
  void WithProfile(const std::string& nick = "Ana", int avatar = 2) {
    Store().SetString(keys::QorNickName, nick);
    Store().SetInt(keys::QorImageId, avatar);
  }
  // Sign-in is hashed on the service's own thread: frames run until every reply is in.
  void Settle() {
    // The limit is wall-clock time, since the frames only advance simulated time. Reaching it
    // reports nothing here: the test's own expectations fail afterwards.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      Frames(1);
      if (games::GamesOf(E())->Pending() == 0) break;
      // Gives the service's thread real time to work; without it the loop would only spin through
      // frames.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < limit);
    // Lets the scene react to the last reply before a test reads its widgets.
    Frames(2);
  }
  void OpenMenuAndSignIn() {
    Open("Menu");
    // 2.2 s is 132 frames of 1/60 s, just past the 2 s that the menu waits before it signs in.
    Seconds(2.2);
    Settle();
  }
  // Reads the service's storage and not the client, so an id appears here only once the unlock has
  // reached the server.
  std::vector<std::string> Unlocked() {
    bool ok = false;
    std::vector<std::string> ids;
    for (auto& a : loop_->Service().Storage().Achievements(games::GamesOf(E())->PlayerId(), ok))
      if (a.progress >= 100) ids.push_back(a.id);
    // Sorted as text, which puts "ach_score_1000" before "ach_score_500"; expected lists must be
    // written in that order.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // The values come in the order of the save string: score, coins, then the three online counters.
  // SetLocal({1700, 900, 4, 2, 1}) therefore reads back as "1700|900|4|2|1".
  void SetLocal(std::array<int, 5> v) {
    Store().SetInt(keys::qor_score, v[0]);
    Wallet::Of(E()).Open();
    Wallet& w = Wallet::Of(E());
    // The balance is moved by the difference: from 500 to a wanted 900 it credits 400, from 1000
    // to 900 it charges 100.
    if (w.Balance() > v[1]) w.Charge(w.Balance() - v[1]);
    else w.Credit(v[1] - w.Balance());
    Store().SetInt(keys::qor_online1, v[2]);
    Store().SetInt(keys::qor_online2, v[3]);
    Store().SetInt(keys::qor_online3, v[4]);
  }

  // Its storage outlives any one engine, so players, saves and scores from before a Fresh() are
  // still there after it.
  std::unique_ptr<games::GamesLoopback> loop_;
  // The process id and the test name keep test runs in parallel processes from sharing a
  // credential file. googletest sets the current test before it constructs the fixture, so the
  // name is available here.
  fs::path dir_ = fs::temp_directory_path() / ("qv-board-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(BoardManagerTest, MenuShowsProfileAndScoreThenSignsInAfterTwoSeconds) {
  WithProfile();
  Open("Menu");
  EXPECT_EQ(W("scores").Text(), "= 1000") << "a missing score starts at 1000";
  // Opening the menu also writes the starting score; the default of -1 would show if the key were
  // still missing.
  EXPECT_EQ(Store().GetInt(keys::qor_score, -1), 1000);
  EXPECT_EQ(W("nname").Text(), "Ana");
  EXPECT_EQ(W("userImage").image->sprite, "avatar/02");
  EXPECT_TRUE(W("hideGPGs").toggle->isOn);
  // With the frame that Open() runs this makes 109 frames, about 1.82 s. The 24 frames of the next
  // wait bring it to about 2.22 s, so the two checks stand on either side of the 2 s mark.
  Seconds(1.8);
  EXPECT_FALSE(games::GamesOf(E())->Authenticated()) << "sign-in waits 2 s";
  Seconds(0.4);
  Settle();
  ASSERT_TRUE(games::GamesOf(E())->Authenticated());
  EXPECT_EQ(W("playerArea/userName1").Text(), "Ana");
  EXPECT_EQ(BoardManager::uName, "Ana");
  // 1000 points unlock the first three score achievements at the first check.
  EXPECT_EQ(Unlocked(), (std::vector<std::string>{"ach_score_100", "ach_score_1000", "ach_score_500"}));
  // The credential is kept for the owner alone.
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / games::kCredentialFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BoardManagerTest, ScoreAchievementsFollowTheirThresholds) {
  // Both rounds share the service and the credential folder, so the second signs in as the same
  // player. The lower score goes first so that its three achievements cannot include the one
  // earned at 5000.
  for (auto [score, expected] : {std::pair{4999, 3u}, std::pair{5000, 4u}}) {
    Fresh();
    Attach();
    WithProfile();
    Store().SetInt(keys::qor_score, score);
    OpenMenuAndSignIn();
    auto ids = Unlocked();
    EXPECT_EQ(ids.size(), expected) << score;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), std::string(GPGSIds::achievement_new_high_score_5000)), score >= 5000 ? 1 : 0);
  }
}

// A record is taken only if it holds exactly five plain integers and does not lower the local
// values: 1200 points with 300 coins against 1000 and 500 changes nothing, although the score is
// higher. A missing field, a letter or a space before a number refuses the whole record.
TEST_F(BoardManagerTest, CloudRecordIsTakenWholeOrNotAtAll) {
  const struct {
    const char* cloud;
    std::array<int, 5> local, after;
  } cases[] = {
      {"1200|300|5|0|2", {1000, 500, 0, 0, 0}, {1000, 500, 0, 0, 0}},  // coins are lower
      {"1000|500|0|0|0", {1000, 500, 0, 0, 0}, {1000, 500, 0, 0, 0}},  // equal: all rewritten
      {"1300|800|6|1|2", {1000, 500, 0, 0, 0}, {1300, 800, 6, 1, 2}},
      {"", {1000, 500, 0, 0, 0}, {1000, 500, 0, 0, 0}},
      {"1300|800|6|1", {1000, 500, 0, 0, 0}, {1000, 500, 0, 0, 0}},
      {"1300|800|6|1|x", {1000, 500, 0, 0, 0}, {1000, 500, 0, 0, 0}},
      {"1300|800| 6|1|2", {1000, 500, 0, 0, 0}, {1000, 500, 0, 0, 0}},
  };
  for (auto& c : cases) {
    // All cases run on one engine, so the local values are set again each time; otherwise the 1300
    // and 800 taken by the third case would remain for the later ones.
    SetLocal(c.local);
    bool taken = games::ProgressOf(E()).LoadSaveString(c.cloud);
    // For the equal record the values look the same whether it was taken or not, so only the
    // return value tells the two apart.
    EXPECT_EQ(taken, std::string(c.cloud) == "1000|500|0|0|0" || std::string(c.cloud) == "1300|800|6|1|2") << c.cloud;
    EXPECT_EQ(games::ProgressOf(E()).GetSaveString(),
              fmt::format("{}|{}|{}|{}|{}", c.after[0], c.after[1], c.after[2], c.after[3], c.after[4]))
        << c.cloud;
  }
}

TEST_F(BoardManagerTest, ASecondDeviceWithTheCredentialRestoresTheCloudRecord) {
  WithProfile();
  SetLocal({1700, 900, 4, 2, 1});
  OpenMenuAndSignIn();
  const std::string player = games::GamesOf(E())->PlayerId();
  // Passing true writes the local progress to the cloud, as the read from storage below confirms.
  games::ProgressOf(E()).OpenSave(true);
  Settle();
  bool ok = false;
  auto saved = loop_->Service().Storage().ReadSave(player, player, ok);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->data, "1700|900|4|2|1");
  // rfind with position 0 tests for a prefix; the text after it is not compared.
  EXPECT_EQ(saved->description.rfind("Saved at: ", 0), 0u);

  // A new device: empty store, the same credential file.
  Fresh();
  // The same folder and service are attached to the new engine, so its client finds the credential
  // and signs in as the existing player.
  Attach();
  WithProfile();
  OpenMenuAndSignIn();
  EXPECT_EQ(games::GamesOf(E())->PlayerId(), player);
  // The new store starts at 1000 points, below the 1700 of the record, so sign-in replaces the
  // local progress with the cloud's.
  EXPECT_EQ(games::ProgressOf(E()).GetSaveString(), "1700|900|4|2|1");
  EXPECT_EQ(W("scores").Text(), "= 1700");
}

TEST_F(BoardManagerTest, WithoutTheServiceTheMenuWorksAndTheNextStartSyncs) {
  WithProfile();
  // Cut off before the menu opens, so the first sign-in attempt already fails to get through.
  loop_->SetReachable(false);
  OpenMenuAndSignIn();
  EXPECT_EQ(W("playerArea/userName1").Text(), "...");
  EXPECT_EQ(W("scores").Text(), "= 1000");
  Store().SetInt(keys::qor_score, 1300);  // progress made while out of reach stays
  loop_->SetReachable(true);
  // There is no Fresh() here: the engine and store are the same, and opening the menu again is
  // enough to start another sign-in.
  OpenMenuAndSignIn();
  ASSERT_TRUE(games::GamesOf(E())->Authenticated());
  EXPECT_EQ(Store().GetInt(keys::qor_score, 0), 1300);
  EXPECT_EQ(W("playerArea/userName1").Text(), "Ana");
}

TEST_F(BoardManagerTest, SubmissionsGoToTheirBoardsAndTheEditPanelStoresTheProfile) {
  WithProfile();
  // The four submitted values all differ (1300, 7, 0 and 3), so a value sent to the wrong board
  // would be noticed.
  SetLocal({1300, 500, 7, 0, 3});
  OpenMenuAndSignIn();
  auto& p = games::ProgressOf(E());
  p.AddScoreToLeaderBoard();
  p.AddTimeCountToLeaderBoard();
  p.AddScoreCountToLeaderBoard();
  p.AddLevelCountToLeaderBoard();
  Settle();
  const std::string me = games::GamesOf(E())->PlayerId();
  bool ok = false;
  const std::pair<std::string_view, int> expected[] = {{GPGSIds::leaderboard_best_scores, 1300},
                                                       {GPGSIds::leaderboard_time_mode_best_player, 7},
                                                       {GPGSIds::leaderboard_score_mode_best_player, 0},
                                                       {GPGSIds::leaderboard_level_mode_best_player, 3}};
  for (auto [board, value] : expected) {
    auto row = loop_->Service().Storage().RankOf(std::string(board), me, ok);
    // The board whose value is 0 must have a row too: a submitted zero is not the same as no
    // submission.
    ASSERT_TRUE(row.has_value()) << board;
    EXPECT_EQ(row->score, value) << board;
  }

  Tap("OpenProfileEditPanel");
  EXPECT_TRUE(Visible("updateProPanel"));
  EXPECT_EQ(W("uname").input->text, "Ana");
  Tap("NextCharacter");
  // 40 frames are two thirds of a second, time for the card to finish its flip before the avatar
  // is saved.
  Frames(40);
  Tap("UpateProfile");
  // One step forward from the avatar 2 that WithProfile() stored.
  EXPECT_EQ(Store().GetInt(keys::QorImageId, -1), 3);
  EXPECT_EQ(W("userImage").image->sprite, "avatar/03");
  Type("uname", "  Bo ");
  Tap("UpdateName");
  // The spaces around the typed name are trimmed before it is stored.
  EXPECT_EQ(Store().GetString(keys::QorNickName, ""), "Bo");
  EXPECT_EQ(W("playerArea/userName1").Text(), "Bo");
  Tap("CloseProfileEditPanel");
  EXPECT_FALSE(Visible("updateProPanel"));

  // The picture toggle: off shows the games-service picture and stores 0, on the avatar and 1.
  S().Toggle(W("hideGPGs"), false);
  EXPECT_EQ(Store().GetInt(keys::hidegpgsImage, -1), 0);
  EXPECT_EQ(W("userImage").image->sprite, "avatarUnknown");
  S().Toggle(W("hideGPGs"), true);
  EXPECT_EQ(Store().GetInt(keys::hidegpgsImage, -1), 1);
  EXPECT_EQ(W("userImage").image->sprite, "avatar/03");
}

TEST_F(BoardManagerTest, LeaderboardScreenRanksThePlayersAndMarksOwnRow) {
  WithProfile();
  SetLocal({545, 500, 0, 0, 0});
  OpenMenuAndSignIn();
  games::ProgressOf(E()).AddScoreToLeaderBoard();
  Settle();
  auto& store = loop_->Service().Storage();
  std::int64_t best = 0;
  const std::pair<const char*, int> others[] = {{"Bo", 260}, {"Cy", 80}, {"Di", 545}};
  for (auto [name, score] : others) {
    // Builds a 32-character id: for "Bo" it is 30 zeros, then "d", then "o".
    const std::string id = std::string(32 - std::string(name).size(), '0') + "d" + std::string(name).substr(1);
    ASSERT_TRUE(store.CreatePlayer(id, name, "x", 0));
    // The 1 is the time of the submission, far earlier than the player's own, and it decides the
    // order among equal scores.
    ASSERT_TRUE(store.SubmitScore(std::string(GPGSIds::leaderboard_best_scores), id, score, 1, best));
  }
  Open(games::kLeaderboardScene);
  Settle();
  ASSERT_EQ(SceneName(), "GamesLeaderboard");
  std::vector<std::string> names, ranks;
  for (int i = 0; i < 4; ++i) {
    names.push_back(W("content/row" + std::to_string(i) + "/name").Text());
    ranks.push_back(W("content/row" + std::to_string(i) + "/rank").Text());
  }
  // Di reached 545 first (time 1), so Di comes before Ana; equal scores share rank 1.
  EXPECT_EQ(names, (std::vector<std::string>{"Di", "Ana (You)", "Bo", "Cy"}));
  EXPECT_EQ(ranks, (std::vector<std::string>{"1", "1", "3", "4"}));
  EXPECT_EQ(W("content/row1").image->sprite, "panelDark");
  EXPECT_EQ(W("content/row0").image->sprite, "panel");
  // Nobody in this test has a score on the second tab, so the status line shows the text for an
  // empty board.
  Tap("tab[1]");
  Settle();
  EXPECT_EQ(W("status").Text(), Text("gsEmpty", 0));
  Tap("GoToMenu");
  Frames(1);
  EXPECT_EQ(SceneName(), "Menu");
}

TEST_F(BoardManagerTest, LeaderboardGroupsDigitsAndKeepsTheOwnRowOnTheTable) {
  WithProfile();
  SetLocal({2750, 500, 0, 0, 0});
  OpenMenuAndSignIn();
  games::ProgressOf(E()).AddScoreToLeaderBoard();
  Settle();
  auto& store = loop_->Service().Storage();
  std::int64_t best = 0;
  // Nine players score from 9876543 down to 9876535, all above the player's 2750, which puts the
  // player at rank 10 and outside the listed rows.
  for (int k = 0; k < 9; ++k) {
    const std::string id = fmt::format("{:032}", k + 1);
    ASSERT_TRUE(store.CreatePlayer(id, "P" + std::to_string(k), "x", 0));
    ASSERT_TRUE(store.SubmitScore(std::string(GPGSIds::leaderboard_best_scores), id, 9876543 - k, 1, best));
  }
  for (int lang : {0, 1}) {
    SCOPED_TRACE(lang);
    // Stored before the scene opens, so that the screen is built in this language.
    Store().SetInt(keys::langsys, lang);
    Open(games::kLeaderboardScene);
    Settle();
    // English groups digits by threes. Bangla keeps the last three together and groups the rest in
    // pairs, so 9876543 becomes 98,76,543; 2750 reads 2,750 either way.
    EXPECT_EQ(W("content/row0/score").Text(), lang ? "98,76,543" : "9,876,543");
    ASSERT_TRUE(Visible("meRow"));
    EXPECT_EQ(W("content/meRow/rank").Text(), "10");
    EXPECT_EQ(W("content/meRow/score").Text(), "2,750");
    // The felt ends 30 px above the canvas's foot, where the table's rim begins.
    const Rect last = W("content/row7").CanvasRect(), me = W("meRow").CanvasRect();
    EXPECT_GT(me.y, last.y + last.h);
    // Y grows downwards: the foot of the row plus a margin of 24 must not pass 690, so the row has
    // to end at 666 or higher up.
    EXPECT_LE(me.y + me.h + 24, 720 - 30) << "the own row keeps the safe margin from the rim";
  }
}

TEST_F(BoardManagerTest, LockedAchievementsKeepAFadedIconInTheColumn) {
  WithProfile();
  SetLocal({1200, 500, 0, 0, 0});
  OpenMenuAndSignIn();
  Open("GamesAchievements");
  Settle();
  // 1,200 points: the first three score achievements are unlocked.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    Widget& icon = W("achievement[" + std::to_string(i) + "]/icon");
    EXPECT_TRUE(icon.ActiveInHierarchy()) << "no empty gap beside the name";
    // Compares in both directions: icons 0 to 2 must be fully opaque and icons 3 to 9 must not be.
    EXPECT_EQ(icon.image->color.a < 255, i >= 3) << "locked ones are faded";
  }
}

}  // namespace
}  // namespace qv::test
