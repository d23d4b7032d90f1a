#pragma once
// "ResultActivity": ranks the four players of the offline match just finished, pays the
// person's points into the wallet after a single-player match, and offers replay.
#include <array>
#include <string>
#include <vector>

#include "engine/controller.h"

namespace qv {

class resultCaluculation : public Controller {
 public:
  std::array<int, 4> scores{};
  std::array<int, 4> serials{};
  std::string come_from;
  std::array<std::string, 4> pName;
  std::array<Widget*, 4> names{};
  std::array<Widget*, 4> playerScore{};
  std::array<Widget*, 4> images{};
  // The person's own row after a single-player match: the "You" badge, and the coins the
  // match paid in beside it.
  std::array<Widget*, 4> youMark{}, youText{}, coinGain{}, coinGainText{};
  std::vector<std::string> imageArray;
  Widget* boardTitle = nullptr;
  std::string englishboardTitle, banglaboardTitle;
  Widget *menu = nullptr, *Replay = nullptr;
  AudioClip gameOverS;
  std::array<std::string, 2> myfonts;

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;

  void GoToMenu();
  void ReplayGame();
  void ShareNow();
};

}  // namespace qv
