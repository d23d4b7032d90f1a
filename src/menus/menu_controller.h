#pragma once
// "Menu": the hub. Offline play, the online gate and its create-or-join dialog, play with
// friends (coming soon), treasure box, settings, help, the leaderboard panel and the exit
// dialog. The player area and the coin panel on the same screen look after themselves.
#include <array>
#include <string>

#include "engine/controller.h"
#include "ui/toast.h"

namespace qv {

class MenuController : public Controller {
 public:
  // isHost (read by the lobby) and isFriendsPlay are the hand-off's OnlineChoice; nothing
  // sets isFriendsPlay, so online play writes mode 0.
  static inline MenuController* instance = nullptr;


  Widget* GameLogo = nullptr;
  std::string banglaGameLogo = "logoBangla", englishGameLogo = "logo";
  std::array<std::string, 2> myfonts;
  std::array<Widget*, 3> played{}, playedText{};
  Widget* LeaderBoardPanel = nullptr;
  Widget *messagePanel = nullptr, *messageText = nullptr;
  ui::Toast toast;  // currentTime, startTime (2 seconds), showMessage
  Widget *exitPanel = nullptr, *exitLayoutText = nullptr, *exitLayoutYes = nullptr, *exitLayoutNo = nullptr;
  Widget *createOrJoinRoomCanvas = nullptr, *roomTitle = nullptr, *createroomTitle = nullptr,
         *joinroomTitle = nullptr, *roomCostText = nullptr;
  Widget *multi = nullptr, *friend_ = nullptr, *offline = nullptr, *setting = nullptr, *exitText = nullptr,
         *rateUsText = nullptr, *userNameText = nullptr, *helpCaption = nullptr, *boardsCaption = nullptr;
  Widget *gpgs = nullptr, *leaderboard = nullptr, *achievement = nullptr, *note_Text = nullptr,
         *multi_Text = nullptr;
  Widget *userName1 = nullptr, *userName2 = nullptr;
  Widget* updateProPanel = nullptr;  // the player area's profile editor, drawn over the exit dialog

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  void GoToOffline();
  void GoToQuick();
  void GoToFriendsPlay();
  void CreateRoomNow();
  void JoinroomRoomNow();
  void CloseCreateOrJoinRoomPanel();
  void GoForChestBoxOpen();
  void GoToGameSettings();
  void ShowInfo();
  void OpenLeaderBoardPanel();
  void CloseLeaderBoardPanel();
  void ShowLB();
  void ShowAM();
  void ExitNow();
  void ConfirmExit();
  void CloseExitPanel();
  void ShowToast(const std::string& msg);

 private:
  const std::string& LangFont() const;
  bool VideoPlaying();
};

}  // namespace qv
