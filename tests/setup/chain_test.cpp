// The whole offline chain through the real scenes: goal, wheel, loading, a match played to
// its end, the result screen, and a replay into the same kind of match.
#include <algorithm>
#include <vector>

#include "engine/settings_store.h"
#include "game/offline_match.h"
#include "settings/keys.h"
#include "setup/result_caluculation.h"
#include "setup_fixture.h"

namespace qv::test {
namespace {

class OfflineChain : public SetupScreens {
 protected:
  void SetUp() override {
    engine.Store().SetInt(keys::mode, keys::modeOffline);
    engine.Store().SetInt(keys::singleDemo1, keys::demoDone);
    engine.Store().SetInt(keys::fourDemo1, keys::demoDone);
    engine.Store().SetInt(keys::qor_coins, 500);
  }

  // Goal of two levels, the wheel spun, and on through the loading screen.
  void SetUpMatch(bool fourPeople) {
    Open("Game_Modes");
    Tap("LevelSelected");
    if (fourPeople) Tap("p4");
    Type("value", "2");
    Tap("GoToGame");
    Tap("SpinButton");
    RunUntil([&] { return Visible("startButton"); }, 600);
    Tap("startButton");
    RunUntil([&] { return S().Name() == "LevelLoading"; }, 10);
  }

  // Runs frames of 0.1 s until DONE holds, at most SECONDS of game time.
  template <class F>
  void RunUntil(F done, double seconds) {
    for (int i = 0; i < seconds * 10 && !done(); ++i) Frames(1, 0.1);
    ASSERT_TRUE(done()) << "still on " << S().Name() << " after " << seconds << " s";
  }

  // Plays the match as the people at the table would: every half second, the first control
  // of the match that can be used is tapped. Computer players act on their own timers.
  void PlayToTheEnd() {
    // In the order a person would look for them: start, a card on offer, a suspect, the deck.
    static const std::vector<std::string> kPlay = {"StartGameButton", "clickCard1",         "clickCard2",
                                                   "clickCard3",      "clickCard4",         "Culprit1ImgClicked",
                                                   "ClickHereCondition"};
    const std::string match = S().Name();
    for (int i = 0; i < 6000 && S().Name() == match; ++i) {
      Frames(1, 0.1);
      if (i % 5) continue;
      Widget* use = nullptr;
      size_t rank = kPlay.size();
      ForEachWidget(S().Root(), [&](Widget& w) {
        if (!w.button || !w.ActiveInHierarchy() || !w.Interactable()) return;
        auto it = std::find(kPlay.begin(), kPlay.end(), w.button->onClick);
        if (it != kPlay.end() && static_cast<size_t>(it - kPlay.begin()) < rank) {
          rank = static_cast<size_t>(it - kPlay.begin());
          use = &w;
        }
      });
      if (use) S().Click(*use);
    }
    Frames(1);
  }

  std::array<int, 4> StoredSerials() {
    std::array<int, 4> s{};
    for (int k = 0; k < 4; ++k) s[k] = engine.Store().GetInt(keys::serial[k], -1);
    return s;
  }

  void PlayChain(bool fourPeople, const std::string& matchScene, std::string_view comesFrom) {
    SetUpMatch(fourPeople);
    RunUntil([&] { return S().Name() == matchScene; }, 5);
    const std::array<int, 4> seated = StoredSerials();
    EXPECT_EQ(S().Find<OfflineMatchBase>()->state.serial, seated);

    PlayToTheEnd();
    ASSERT_EQ(S().Name(), "ResultActivity");
    EXPECT_EQ(engine.Store().GetString(keys::comes_from), comesFrom);
    auto* result = S().Find<resultCaluculation>();
    ASSERT_NE(result, nullptr);
    const std::array<int, 4> ranked = result->serials;
    for (int i = 0; i + 1 < 4; ++i) EXPECT_GE(result->scores[i], result->scores[i + 1]);
    int personScore = 0;
    for (int i = 0; i < 4; ++i)
      if (ranked[i] == 0) personScore = result->scores[i];
    const bool paid = comesFrom == keys::comes_fromSinglePlay && personScore > 0;
    EXPECT_EQ(engine.Store().GetInt(keys::qor_coins), 500 + (paid ? personScore : 0));

    Tap("ReplayGame");
    EXPECT_EQ(StoredSerials(), ranked);
    RunUntil([&] { return S().Name() == matchScene; }, 5);
    EXPECT_EQ(S().Find<OfflineMatchBase>()->state.serial, ranked) << "the winner picks first in the replay";
    EXPECT_EQ(engine.Store().GetInt(keys::selected_mode2), keys::goalLevels);
    EXPECT_EQ(engine.Store().GetInt(keys::selected_value), 2);
  }
};

TEST_F(OfflineChain, SinglePlayerMatchToResultsAndReplay) {
  PlayChain(false, "OfflineSingleGamePlay", keys::comes_fromSinglePlay);
  EXPECT_EQ(Next().comefrom, 0);
}

TEST_F(OfflineChain, TheMatchPlaysWhatThisRunHandedOverAndHandsItsResultBack) {
  SetUpMatch(false);
  ASSERT_TRUE(Next().serial);
  const std::array<int, 4> handed = *Next().serial;
  // A stored copy that says otherwise does not count while this run's hand-off holds.
  const std::array<int, 4> other = {handed[1], handed[2], handed[3], handed[0]};
  for (int k = 0; k < 4; ++k) engine.Store().SetInt(keys::serial[k], other[k]);
  engine.Store().SetInt(keys::selected_value, 9);
  RunUntil([&] { return S().Name() == "OfflineSingleGamePlay"; }, 5);
  EXPECT_EQ(S().Find<OfflineMatchBase>()->state.serial, handed);
  EXPECT_EQ(S().Find<OfflineMatchBase>()->finalValue, 2);

  PlayToTheEnd();
  ASSERT_EQ(S().Name(), "ResultActivity");
  const auto& last = HandoffOf(engine).last;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->comes_from, keys::comes_fromSinglePlay);
  EXPECT_EQ(last->serial, StoredSerials()) << "the stored copy is written as before";
  for (int k = 0; k < 4; ++k) EXPECT_EQ(last->score[k], engine.Store().GetInt(keys::score[k], -999));
}

TEST_F(OfflineChain, PassAndPlayMatchToResultsAndReplay) {
  PlayChain(true, "OfflineGamePlay", keys::comes_fromPassAndPlay);
  EXPECT_EQ(Next().comefrom, 1);
}

}  // namespace
}  // namespace qv::test
