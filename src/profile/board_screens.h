#pragma once
// Our games service's own screens, opened from the menu's leaderboard panel: the four
// leaderboards ("GamesLeaderboard") and the ten achievements ("GamesAchievements"), drawn from
// the service's data in the game's look. The player's own row is marked.
#include <array>
#include <string>
#include <vector>

#include "engine/controller.h"
#include "engine/engine.h"

namespace qv {

class GamesLeaderboard : public Controller {
 public:
  std::array<std::string, 2> myfonts;
  Widget *title = nullptr, *status = nullptr, *content = nullptr, *rowTemplate = nullptr, *meRow = nullptr;
  std::array<Widget*, 4> tab{};
  std::string rowSprite = "panel", myRowSprite = "panelDark";
  int board = 0;

  void Describe(Binder& b) override;
  void Start() override;
  void Update() override;
  void ShowBoard(int i);
  void GoToMenu();

 private:
  void Fill(Widget* row, std::int64_t rank, const std::string& name, std::int64_t score, bool mine);
  std::vector<Widget*> rows_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int request_ = 0;
  bool bangla_ = false;

 public:
  void OnDestroy() override { *alive_ = false; }
};

class GamesAchievements : public Controller {
 public:
  std::array<std::string, 2> myfonts;
  Widget *title = nullptr, *status = nullptr;
  std::array<Widget*, 10> achievement{};  // each with children "name", "state", "icon"

  void Describe(Binder& b) override;
  void Start() override;
  void Update() override;
  void GoToMenu();
  void OnDestroy() override { *alive_ = false; }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
