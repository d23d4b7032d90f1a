// The online wheel and match drawn headless from two seats, in English and in Bangla: the
// pictures land in the build folder for a look, and none of them is blank.
#include <filesystem>
#include <set>

#include "frontend/offscreen.h"
#include "online_match/match_fixture.h"
#include "settings/keys.h"

namespace qv::test {
namespace {

using P = match::MatchFlow::Phase;

// The tests here play real online matches in each language and stop at chosen moments to save a
// picture from particular seats. Control alternates between Until, which runs the devices until a
// phase or scene is reached, and Shot, which renders one engine and checks the result. AllPhase is
// the usual stop condition and is false while a device has no game yet, so a wait on it cannot end
// early. Each test must create the shared canvas before its first Shot.
bool AllPhase(const std::vector<TurnBasedGamePlay*>& games, P phase) {
  for (auto* g : games)
    if (!g || g->flow.phase() != phase) return false;
  return true;
}

class OnlineShots : public OnlineMatchTest {
 protected:
  void Shot(Engine& e, const std::string& name) {
    canvas->Render(e);
    std::string error;
    const std::string path = std::string(QV_SHOTS_DIR) + "/" + name + ".png";
    // A failed save ends only this helper; the calling test goes on to its next picture.
    ASSERT_TRUE(canvas->SavePng(path, error)) << error;
    std::set<uint32_t> colours;
    for (uint32_t px : canvas->Pixels()) colours.insert(px);
    EXPECT_GT(colours.size(), 20u) << name << " looks blank";
  }
  // Null until a test body fills it, and Shot dereferences it unchecked.
  std::unique_ptr<frontend::OffscreenCanvas> canvas;
};

TEST_F(OnlineShots, WheelDealRevealAndPolicePhaseFromTwoSeatsInBothLanguages) {
  std::filesystem::create_directories(QV_SHOTS_DIR);
  std::string error;
  canvas = frontend::OffscreenCanvas::Create(error);
  ASSERT_TRUE(canvas) << error;
  for (int lang : {keys::langsysEnglish, keys::langsysBangla}) {
    const std::string l = SeatInLanguage(lang, 3, 2, "shots");
    ASSERT_TRUE(Net(Dev(0)).LoadLevel("SelectMultiplayerSerial"));
    ASSERT_TRUE(Until([&] { return AllIn("SelectMultiplayerSerial"); }));
    Frames(2);
    Shot(Dev(1), "wheel_wait_" + l);
    // Queued before the click, because the spin draws this value. 203 gives seats 0-3 the serials
    // 3, 4, 1, 2, so seat 2 picks first.
    Dev(0).Rand().Queue(203);
    Dev(0).CurrentScene()->Click(W(Dev(0), "SpinButton"));
    ASSERT_TRUE(Until([&] { return Visible(Dev(0), "startButton"); }, 20));
    Seconds(1);
    Shot(Dev(0), "wheel_done_" + l);
    Dev(0).CurrentScene()->Click(W(Dev(0), "startButton"));
    Seconds(1);
    Shot(Dev(2), "wheel_loading_" + l);
    ASSERT_TRUE(Until([&] { return AllIn("MultiplayerGamePlay"); }, 20));
    auto games = Games();
    Seconds(1);
    Shot(AtSeat(0), "match_start_seat0_" + l);
    ASSERT_TRUE(Until([&] { return AllPhase(games, P::Picking); }, 10));
    Shot(AtSeat(0), "match_deal_seat0_" + l);
    Shot(AtSeat(2), "match_deal_seat2_" + l);
    // A tap out of turn: the "please wait" toast beside the seat's own emoji button.
    for (int seat : {0, 3}) {
      // The picker's own tap would open its cards instead of the toast, so that seat is skipped.
      if (seat == games[0]->flow.CurrentSeat()) continue;
      AtSeat(seat).CurrentScene()->Click(W(AtSeat(seat), "centerClickButton"));
      Frames(1);
      Shot(AtSeat(seat), "match_wait_seat" + std::to_string(seat) + "_" + l);
    }
    ASSERT_TRUE(Until(
        [&] {
          TapTurns(-1);
          return AllPhase(games, P::PoliceTurn);
        },
        60));
    Seconds(1);
    Shot(AtSeat(0), "match_reveal_seat0_" + l);
    Shot(AtSeat(2), "match_reveal_seat2_" + l);
    ASSERT_TRUE(Until(
        [&] {
          // 0 makes no guess for the police, so the match stays in Guessing while the pictures are
          // taken.
          TapTurns(0);
          return AllPhase(games, P::Guessing);
        },
        30));
    Seconds(1);
    Shot(AtSeat(0), "match_police_seat0_" + l);
    Shot(AtSeat(2), "match_police_seat2_" + l);
    const auto& st = games[0]->flow.state();
    // police_indx is a turn position, not a seat; serial translates it. With serials {2, 3, 0, 1},
    // position 1 is seat 3.
    Shot(AtSeat(st.serial[static_cast<size_t>(st.police_indx)]), "match_police_self_" + l);
    TapTurns(1);
    Seconds(1);
    Shot(AtSeat(2), "match_result_seat2_" + l);
  }
}

TEST_F(OnlineShots, AfterTheMastersDropFromTwoSeatsAndTheDroppedDeviceInBothLanguages) {
  std::filesystem::create_directories(QV_SHOTS_DIR);
  std::string error;
  canvas = frontend::OffscreenCanvas::Create(error);
  ASSERT_TRUE(canvas) << error;
  for (int lang : {keys::langsysEnglish, keys::langsysBangla}) {
    const std::string l = SeatInLanguage(lang, 3, 3, "drop");
    SpinAndStart(200);
    auto games = Games();
    ASSERT_TRUE(Until(
        [&] {
          TapTurns(1);
          // Read on device 1, which stays connected; a count of 1 means play is under way when the
          // cut comes.
          return games[1]->flow.deleteCard() == 1;
        },
        30));
    // The master's connection is cut; its seat (0) is played by the new master's timers.
    Net(Dev(0)).DropConnection();
    Frames(2);
    Shot(Dev(0), "drop_reconnecting_seat0_" + l);
    // Stopped only after its reconnecting picture is taken; without frames device 0 cannot come
    // back during the rest of the match.
    paused_[0] = true;
    ASSERT_TRUE(Until(
        [&] {
          TapTurns(1);
          return games[1]->flow.phase() == P::Picking && games[1]->flow.CurrentSeat() == 0;
        },
        40));
    Seconds(1);
    Shot(Dev(1), "drop_departed_turn_seat1_" + l);
    Shot(Dev(2), "drop_departed_turn_seat2_" + l);
    EXPECT_TRUE(games[1]->leftBadge[0]->ActiveInHierarchy());
    ASSERT_TRUE(Until(
        [&] {
          TapTurns(1);
          // games[0] is left out: its device is paused, so its phase no longer advances and
          // waiting for it would time out.
          return AllPhase({games[1], games[2], games[3]}, P::Guessing);
        },
        60));
    Seconds(1);
    Shot(Dev(1), "drop_police_seat1_" + l);
    Shot(Dev(2), "drop_police_seat2_" + l);
  }
}

}  // namespace
}  // namespace qv::test
