// The offline result screen: ranking with ties, names, avatars, the coin credit, replay
// and the screenshot.
#include <array>

#include "engine/settings_store.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "setup_fixture.h"
#include <nlohmann/json.hpp>

namespace qv::test {
namespace {

// Expected texts come from the same table as the screen's, so these tests hold when the wording
// changes.
std::string L(const char* key) { return LocalisationSystem::GetLocalisedValue(key); }

class Results : public SetupScreens {
 protected:
  // What a finished match leaves behind: seats and scores by turn position.
  void Finished(std::string_view comesFrom, std::array<int, 4> seats, std::array<int, 4> scores) {
    engine.Store().SetString(keys::comes_from, comesFrom);
    // The index is the turn position, and seat and score at the same index belong to the same
    // player. The screen has to keep the pairs together when it sorts.
    for (int k = 0; k < 4; ++k) {
      engine.Store().SetInt(keys::serial[k], seats[k]);
      engine.Store().SetInt(keys::score[k], scores[k]);
    }
  }
  // Builds a name such as "names[0]"; row 0 is the best score.
  std::string Row(const char* what, int i) { return TextOf(std::string(what) + "[" + std::to_string(i) + "]"); }
};

// A and B both have 100, and B, stored later, is shown first. Seats 2 0 3 1 therefore appear as 0
// 2 3 1, while the scores look unchanged.
TEST_F(Results, TiesReverseTheirStoredOrder) {
  Next().comefrom = 0;
  // Turn order A B C D = seats 2 0 3 1.
  Finished(keys::comes_fromSinglePlay, {2, 0, 3, 1}, {100, 100, 60, 40});
  Open("ResultActivity");
  const std::array<int, 4> shownSeats = {0, 2, 3, 1};  // B A C D
  const std::array<int, 4> shownScores = {100, 100, 60, 40};
  // Indexed by seat, not by row: seat 0 is the person and seats 1 to 3 are the computers 1 to 3.
  // The avatars below are indexed the same way.
  const std::array<std::string, 4> seatNames = {L("raPlayer") + "1", L("raCom") + "1", L("raCom") + "2",
                                                L("raCom") + "3"};
  const std::array<std::string, 4> avatars = {"avatar/00", "avatar/03", "avatar/06", "avatar/09"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Row("names", i), " " + seatNames[shownSeats[i]]);
    EXPECT_EQ(Row("playerScore", i), " " + std::to_string(shownScores[i]));
    EXPECT_EQ(W("images[" + std::to_string(i) + "]").image->sprite, avatars[shownSeats[i]]);
  }
}

TEST_F(Results, AResultHandedOverInThisRunIsRankedRatherThanTheStoredCopy) {
  Next().comefrom = 1;
  Finished(keys::comes_fromSinglePlay, {0, 1, 2, 3}, {10, 20, 30, 40});  // an older match
  HandoffOf(engine).last = MatchResult{std::string(keys::comes_fromPassAndPlay), {3, 2, 1, 0}, {5, 50, 0, 20}};
  Open("ResultActivity");
  // From the handed-over result: 50 belongs to seat 2, 20 to seat 0, 5 to seat 3 and 0 to seat 1.
  // That is also the serial order 2 0 3 1 expected after the replay tap.
  const std::array<int, 4> shownScores = {50, 20, 5, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Row("playerScore", i), " " + std::to_string(shownScores[i]));
  EXPECT_EQ(Row("names", 0), " " + L("raPlayer") + "3");  // seat 2
  Tap("ReplayGame");
  EXPECT_EQ(Next().comefrom, 1) << "the replay follows the handed-over pass-and-play match";
  EXPECT_EQ(Next().serial, (std::array<int, 4>{2, 0, 3, 1}));
}

TEST_F(Results, CoinCreditAfterASinglePlayerMatch) {
  // The person's row carries the "You" badge after a single-player match (no one person
  // plays pass-and-play), and the coins paid in when there were any.
  struct Case {
    int comefrom, personScore, coinsAfter, youRow;
  };
  // The person, seat 0, has the second turn. With 340 against 200, 100 and 420 they come second,
  // row 1, and 500 coins become 840. With -50 or 0 they come last, row 3, and the coins stay at
  // 500: a negative score takes nothing away. The last case is pass-and-play, where -1 stands for
  // no row.
  const Case cases[] = {{0, 340, 840, 1}, {0, -50, 500, 3}, {0, 0, 500, 3}, {1, 340, 500, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("route " + std::to_string(c.comefrom) + " score " + std::to_string(c.personScore));
    Next().comefrom = c.comefrom;
    // The store lives on between cases, so the 340 coins paid in the first one would otherwise
    // still be there.
    engine.Store().SetInt(keys::qor_coins, 500);
    Finished(c.comefrom == 0 ? keys::comes_fromSinglePlay : keys::comes_fromPassAndPlay, {1, 0, 2, 3},
             {200, c.personScore, 100, 420});
    Open("ResultActivity");
    EXPECT_EQ(engine.Store().GetInt(keys::qor_coins), c.coinsAfter);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const std::string n = "[" + std::to_string(i) + "]";
      // Comparing with a youRow of -1 is false for every row, so in pass-and-play this checks that
      // no badge shows at all.
      EXPECT_EQ(W("youMark" + n).ActiveInHierarchy(), i == c.youRow);
      EXPECT_EQ(W("coinGain" + n).ActiveInHierarchy(), i == c.youRow && c.coinsAfter > 500);
    }
    if (c.youRow >= 0) {
      EXPECT_EQ(Row("youText", c.youRow), L("raYou"));
    }
    if (c.coinsAfter > 500) {
      EXPECT_EQ(Row("coinGainText", c.youRow), "+" + std::to_string(c.personScore));
    }
  }
}

TEST_F(Results, PersonIsPaidOnceWhenEverySeatReadsAsZero) {
  // A single-player match begun without the wheel stores seat 0 at every turn position.
  Next().comefrom = 0;
  engine.Store().SetInt(keys::qor_coins, 0);
  Finished(keys::comes_fromSinglePlay, {0, 0, 0, 0}, {300, 200, 100, 50});
  Open("ResultActivity");
  // All four rows match the person's seat. Only the top row's 300 may be paid, not the sum of 650.
  EXPECT_EQ(engine.Store().GetInt(keys::qor_coins), 300);
}

TEST_F(Results, PassAndPlayNamesEveryonePlayer) {
  Next().comefrom = 1;
  Finished(keys::comes_fromPassAndPlay, {0, 1, 2, 3}, {10, 20, 30, 40});
  Open("ResultActivity");
  // The scores rise with the seat number, so seat 3 with 40 points leads and is named player 4,
  // not a computer.
  EXPECT_EQ(Row("names", 0), " " + L("raPlayer") + "4");
  EXPECT_EQ(Row("names", 3), " " + L("raPlayer") + "1");
}

TEST_F(Results, ReplayReturnsToTheSameKindOfMatchWithTheRankedOrder) {
  struct Case {
    std::string comesFrom;
    int startRoute, routeAfter;
  };
  // In the first two cases the starting route is the wrong one, so the test passes only if the
  // replay sets it from comes_from. An unknown origin leaves the route as it was.
  const Case cases[] = {{std::string(keys::comes_fromSinglePlay), 1, 0},
                        {std::string(keys::comes_fromPassAndPlay), 0, 1},
                        {"somewhere", 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comesFrom);
    Next().comefrom = c.startRoute;
    engine.Store().SetInt(keys::selected_mode2, 2);
    engine.Store().SetInt(keys::selected_value, 400);
    Finished(c.comesFrom, {3, 1, 0, 2}, {50, 400, 120, 120});
    Open("ResultActivity");
    Tap("ReplayGame");
    // 400 puts seat 1 first and 50 puts seat 3 last. Seats 0 and 2 tie at 120, and seat 2, stored
    // later, goes ahead.
    const std::array<int, 4> ranked = {1, 2, 0, 3};
    // The default of -1 keeps a missing key from passing as seat 0.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(engine.Store().GetInt(keys::serial[k], -1), ranked[k]);
    EXPECT_EQ(Next().comefrom, c.routeAfter);
    EXPECT_EQ(Next().serial, ranked);
    EXPECT_EQ(engine.Store().GetInt(keys::selected_mode2), 2);
    EXPECT_EQ(engine.Store().GetInt(keys::selected_value), 400);
    Frames(1);
    EXPECT_EQ(S().Name(), "LevelLoading");
  }
}

TEST_F(Results, ScreenshotMenuSoundAndCaptions) {
  Next().comefrom = 0;
  Finished(keys::comes_fromSinglePlay, {0, 1, 2, 3}, {0, 0, 0, 0});
  Open("ResultActivity");
  EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "gameOverS"), 1);
  EXPECT_EQ(TextOf("menu"), L("raoMenu"));
  EXPECT_EQ(TextOf("Replay"), L("raoReplay"));
  EXPECT_EQ(W("boardTitle").image->sprite, "boardTitle");
  Tap("ShareNow");
  // Fatal, because back() on an empty list is undefined.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().value("event", ""), "screenshot");
  EXPECT_NE(events.back().value("file", "").find("ResultActivity"), std::string::npos);
  Tap("GoToMenu");
  Frames(1);
  EXPECT_TRUE(Requested("Menu"));
}

// No finished match is stored here; only the silence, the title picture and the font are checked,
// not the ranking.
TEST_F(Results, SilentWithSoundOffAndBanglaTitle) {
  engine.Store().SetInt(keys::sound_on, 0);
  engine.Store().SetInt(keys::langsys, 1);
  Open("ResultActivity");
  EXPECT_TRUE(sounds.empty());
  EXPECT_EQ(W("boardTitle").image->sprite, "boardTitleBangla");
  EXPECT_EQ(W("names[0]").text->font, "bn");
}

}  // namespace
}  // namespace qv::test
