#pragma once
// The player's area of the main menu ("Menu"): signs in to our games service 2 s after the
// menu starts, restores and saves the cloud record, shows nickname, avatar, games-service name
// and score, edits the profile in a panel, takes screenshots and quits. The record, the
// leaderboards and the achievements themselves are kept by games::Progress beside the engine,
// which the online result screen reaches after the menu has gone.
#include <array>
#include <string>
#include <vector>

#include "engine/controller.h"
#include "engine/engine.h"

namespace qv {

class CardModel;
class CardFlipper;

class BoardManager : public Controller {
 public:
  // The menu's controller while a menu is open: the first one made, cleared when it goes
  // (a screen that outlives the menu uses games::ProgressOf).
  static inline BoardManager* instance = nullptr;
  static inline std::string uName;

  bool isSaving = false;
  std::string uImg;  // the games-service picture, a sprite; ours has none, so a stand-in
  std::array<std::string, 2> myfonts;
  Widget *version = nullptr, *scores = nullptr, *nname = nullptr;
  Widget *userName = nullptr, *gpgsName = nullptr;
  Widget *userImage = nullptr, *leaderboardImage = nullptr;
  Widget* hideGPGs = nullptr;
  std::vector<std::string> playerFaces;
  Widget *updateProPanel = nullptr, *updateProPanelTitle = nullptr, *updateProPanelNickName = nullptr,
         *updateProPanelNickNamePH = nullptr, *updateProPanelProfileBtn = nullptr, *updateProPanelNameBtn = nullptr;
  Widget* uname = nullptr;
  Widget* uimage = nullptr;
  CardModel* uimageModel = nullptr;
  CardFlipper* uimageFlipper = nullptr;
  int cardIndex = 0, proImgNo = 0, indx = 0;
  Keyboard* keyboard = nullptr;
  std::string text;
  std::string gamesPicture = "avatarUnknown";

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  void Login();
  void OpenSave(bool saving);
  void OnConnectionResponse(bool authenticated);
  std::string GetSaveString();
  void LoadSaveString(const std::string& save);
  void CheckAchievements();
  void AddScoreToLeaderBoard();
  void AddTimeCountToLeaderBoard();
  void AddScoreCountToLeaderBoard();
  void AddLevelCountToLeaderBoard();
  void ReportScoreToLeaderBoard();
  void ShowLB();
  void ShowAM();
  void OpenProfileEditPanel();
  void CloseProfileEditPanel();
  void NextCharacter();
  void PrevCharacter();
  void FlipCharacter() { NextCharacter(); }
  void UpateProfile();
  void UpdateName();
  void OpenTouchScreenKeyboard();
  void HideGpgsImage(bool vale);
  void TakeScreenShot();
  void ExitApp();

 private:
  Step LoginLater();
  Step PictureStep();
  Step Screenshot();
  void ShowAvatar();
  void Flip(int from, int to);
  void ShowScore(int score);
  int shownScore_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
