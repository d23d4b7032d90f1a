// The online wheel and table drawn headless from two seats, in English and in Bangla, with
// nicknames as long as the profile takes: each seat's name keeps a readable size.
#include <filesystem>

#include "online/name_fit.h"
#include "online_match/match_fixture.h"
#include "settings/keys.h"

namespace qv::test {
namespace {

// One room per language goes from the wheel to the table with long nicknames, and devices 0 and 2
// are pictured on both screens. At each stop the four seat names must still have their full length
// and be drawn at kNameReadable or larger. The last picture shows a player who taps the deck out
// of turn.
TEST_F(OnlineMatchTest, WheelAndTableWithLongNicknamesFromTwoSeatsInBothLanguages) {
  std::filesystem::create_directories(QV_SHOTS_DIR);
  std::string error;
  auto canvas = frontend::OffscreenCanvas::Create(error);
  ASSERT_TRUE(canvas) << error;
  frontend::TextRenderer text(nullptr);
  for (int lang : {keys::langsysEnglish, keys::langsysBangla}) {
    const std::string l = SeatInLanguage(lang, keys::goalLevels, 2, "wheel", kLongNick);
    Seconds(0.5);
    ASSERT_TRUE(Net(Dev(0)).LoadLevel("SelectMultiplayerSerial"));
    ASSERT_TRUE(Until([&] { return AllIn("SelectMultiplayerSerial"); }));
    Dev(0).Rand().Queue(201);
    Dev(0).CurrentScene()->Click(W(Dev(0), "SpinButton"));
    // Device 0 is the one asked, since the start button appears only on the master's wheel, once
    // the spin is over.
    ASSERT_TRUE(Until([&] { return Visible(Dev(0), "startButton"); }, 20));
    Seconds(1);
    for (int d : {0, 2}) {
      SaveShot(*canvas, Dev(d), QV_SHOTS_DIR, "wheel_long_names_dev" + std::to_string(d) + "_" + l);
      for (int s = 0; s < 4; ++s) {
        Widget& name = W(Dev(d), "playerName[" + std::to_string(s) + "]");
        // size() counts bytes. Requiring all 16 keeps a shortened name from passing the size check
        // below.
        ASSERT_EQ(name.Text().size(), 16u) << name.Text();
        EXPECT_GE(DrawnSize(text, name), kNameReadable) << l << " " << name.Path() << ": " << name.Text();
      }
    }
    Dev(0).CurrentScene()->Click(W(Dev(0), "startButton"));
    ASSERT_TRUE(Until([&] { return AllIn("MultiplayerGamePlay"); }, 20));
    auto games = Games();
    ASSERT_TRUE(Until([&] { return games[0]->flow.phase() == match::MatchFlow::Phase::Picking; }, 20));
    Seconds(0.5);
    for (int d : {0, 2}) {
      SaveShot(*canvas, Dev(d), QV_SHOTS_DIR, "table_long_names_dev" + std::to_string(d) + "_" + l);
      for (int s = 0; s < 4; ++s) {
        Widget& name = W(Dev(d), "playerName[" + std::to_string(s) + "]");
        ASSERT_EQ(name.Text().size(), 16u) << name.Text();
        EXPECT_GE(DrawnSize(text, name), kNameReadable) << l << " " << name.Path() << ": " << name.Text();
      }
    }
    // Out of turn, the deck says whose turn it is.
    const int picker = games[0]->flow.CurrentSeat();
    // The seat after the picker is never the picker itself; the remainder wraps seat 3 round to
    // seat 0.
    Engine& waiting = AtSeat((picker + 1) % 4);
    waiting.CurrentScene()->Click(W(waiting, "centerClickButton"));
    // Gives the message time to appear before the picture is taken.
    Seconds(0.3);
    SaveShot(*canvas, waiting, QV_SHOTS_DIR, "table_not_your_turn_" + l);
  }
}

}  // namespace
}  // namespace qv::test
