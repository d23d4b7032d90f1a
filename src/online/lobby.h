#pragma once
// "GameLobby": the lobby panel (create or join a room by name, the room list and the random
// join for joiners) and the room panel (the members, ready, start, share and leave). The lobby
// connects to the room server every time the screen starts.
#include <array>
#include <string>
#include <vector>

#include "engine/controller.h"
#include "engine/subscription.h"
#include "services/net/client.h"
#include "ui/toast.h"

namespace qv {

class RoomsCanvases;
class RoomListingMenu;
class PlayerLisitngsMenu;
class LeaveRoomMenu;
class CreateOrJoinRoomCanvas;
class CurrentRoomCanvas;
struct Keyboard;

// The room client of the screen's engine (null in a program built without the network).
net::RoomClient* NetOf(Engine& e);

class Game_Lobby : public Controller, public net::NetListener {
 public:
  static constexpr double kToastSeconds = 3.0;

  std::array<std::string, 2> myfonts;
  Widget* GameRoom = nullptr;
  std::string banglaGameRoomLogo = "roomLogoBangla", englishGameRoomLogo = "roomLogo";
  Widget* AdditionalPanelForJoin = nullptr;
  Widget* roomListPanel = nullptr;
  Widget* createCard = nullptr;  // the create-or-join card; a host's stands alone in the middle
  Keyboard* keyboard = nullptr;
  Widget* waitingAnim = nullptr;
  net::PropertyTable _playerPropertyHolder;
  Widget *showMesssagePanel = nullptr, *showMessageText = nullptr;
  ui::Toast toast;
  Widget *LobbyText = nullptr, *roomText = nullptr, *menu = nullptr, *roomnameText = nullptr,
         *roomnameText1 = nullptr, *roomnameTextRandomRoom = nullptr, *roomnameTextRandomRoomBtn = nullptr;
  Widget* PlayerImg = nullptr;
  Widget* playerNameField = nullptr;
  Widget* roomNameField = nullptr;
  Widget* status = nullptr;
  Widget* roomNumber = nullptr;
  Widget* roomCostText = nullptr;  // what a try costs, and the balance, before any is taken
  RoomsCanvases* _roomsCanvases = nullptr;
  int mode2 = 0, finalValue = 0;
  std::vector<std::string> avatars;

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  void FirstInitialize(RoomsCanvases* canvases) { _roomsCanvases = canvases; }
  void OpenTouchScreenKeyboard();
  void CreateRoom();
  void JoinARandomRoom();
  // A pick from the room list (its row has taken the tap).
  void JoinListedRoom(const std::string& name);
  // The one charge for entering a room.
  void decreaseCoinAmount();
  void ShowToast(const std::string& msg);
  void BackToMenu();
  void GoToMenu();

  // Reports of the room client.
  void OnConnectedToMaster() override;
  void OnJoinedLobby() override;
  void OnCreatedRoom() override;
  void OnJoinedRoom() override;
  void OnCreateRoomFailed(int code, const std::string& message) override;
  void OnJoinRoomFailed(int code, const std::string& message) override;
  void OnJoinRandomFailed(int code, const std::string& message) override;
  void OnDisconnected(net::DisconnectCause cause) override;

 private:
  const std::string& LangFont() const;
  void BackToLobby();
  // A join or create the server refused: paid for, told with TOAST and logged as WHY, or as a
  // busy server (whose room may be fine) when CODE says so; then back in the lobby.
  void Refused(int code, const std::string& message, const char* toast, const std::string& why);
  // An attempt went out (SENT) or could not be sent: it pays when its answer comes, a refusal
  // too, but taking back this player's own kept place is no new entry and pays nothing.
  void Attempted(bool sent);
  void PayDueAttempt(bool takenBack = false);
  void ShowRoomCost();
  bool chargeDue_ = false;
  Subscription balance_;
  net::RoomClient* net_ = nullptr;
  bool inLobbyShown_ = false;
  bool statusShown_ = false;
};

// Wires the screen's two panels together when the screen is created.
class RoomsCanvases : public Controller {
 public:
  qv::CreateOrJoinRoomCanvas* _createOrJoinRoomCanvas = nullptr;
  qv::CurrentRoomCanvas* _currentRoomCanvas = nullptr;

  void Awake() override { FirstInitialize(); }
  void FirstInitialize();
  qv::CreateOrJoinRoomCanvas* CreateOrJoinRoomCanvas() const { return _createOrJoinRoomCanvas; }
  qv::CurrentRoomCanvas* CurrentRoomCanvas() const { return _currentRoomCanvas; }
};

// The lobby panel.
class CreateOrJoinRoomCanvas : public Controller {
 public:
  Game_Lobby* _gameLobby = nullptr;
  RoomListingMenu* _roomListingMenu = nullptr;
  RoomsCanvases* _roomsCanvases = nullptr;

  void FirstInitialize(RoomsCanvases* canvases);
};

// The room panel; the member list inside is enabled and disabled with it.
class CurrentRoomCanvas : public Controller {
 public:
  PlayerLisitngsMenu* _playerLisitngsMenu = nullptr;
  qv::LeaveRoomMenu* _leaveRoomMenu = nullptr;
  RoomsCanvases* _roomsCanvases = nullptr;

  void FirstInitialize(RoomsCanvases* canvases);
  qv::LeaveRoomMenu* LeaveRoomMenu() const { return _leaveRoomMenu; }
  void Show() { widget()->SetActive(true); }
  void Hide() { widget()->SetActive(false); }
  bool Shown() const { return widget()->ActiveSelf(); }
};

class LeaveRoomMenu : public Controller {
 public:
  RoomsCanvases* _roomsCanvases = nullptr;

  void Describe(Binder& b) override;
  void FirstInitialize(RoomsCanvases* canvases) { _roomsCanvases = canvases; }
  // Leaves the room keeping the place as an inactive member, and hides the room panel.
  void OnClick_LeaveRoom();
};

}  // namespace qv
