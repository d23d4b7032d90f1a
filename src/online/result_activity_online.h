#pragma once
// "ResultActivityOnline", which the master client loads for the whole room when an online
// match ends: every device ranks the four players by their player scores, the local player's
// final score and one played match go into its rating keys (once per screen), the master
// client can replay in the same room, and the menu button leaves the room, submits the
// leaderboards, saves to the cloud and disconnects.
#include <array>
#include <optional>
#include <string>

#include "engine/controller.h"
#include "engine/engine.h"
#include "services/handoff/match_handoff.h"

namespace qv {

class resultActivityOnline : public Controller {
 public:
  std::array<std::string, 4> playerIndexes;
  std::array<int, 4> scores{}, serials{};
  std::array<Widget*, 4> names{}, playerScore{}, sNo{}, images{};
  // By rank: the id's caption, the "You" badge and the rating points this match adds.
  std::array<Widget*, 4> idLabel{}, youMark{}, youText{}, ratingGain{}, ratingGainText{};
  Widget *replayButton = nullptr, *replayText = nullptr, *menuText = nullptr, *boardTitle = nullptr;
  std::string englishboardTitle = "boardTitle", banglaboardTitle = "boardTitleBangla";
  std::array<std::string, 2> myfonts;
  AudioClip gameOverS;

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;
  void Update() override;

  void ReplayGame();
  void GoToMenu();
  void ShareNow();
  // The local player's rating: its final score and one match of the room's goal mode, once.
  void StoreRating(int finalScore);

 private:
  Step scoreUpdateNow();
  Step LoadMenu();
  Step StartReplay();
  void scoreSetUp();
  bool stored_ = false;
  // The match's own record, when a player has gone from the room.
  std::optional<OnlineResult> left_;
};

}  // namespace qv
