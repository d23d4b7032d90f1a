#pragma once
// The room panel's member list, the ready toggle and the master client's start. The panel
// says which room it is (the code friends type), how full it is and who is ready: the master
// holds every member's flag and passes the marks on to the others.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/controller.h"
#include "services/net/client.h"
#include "ui/toast.h"

namespace qv {

class RoomsCanvases;

// One member row.
class PlayerListing {
 public:
  Widget* row = nullptr;
  Widget* _Text = nullptr;
  Widget* _img = nullptr;
  Widget* _readyMark = nullptr;  // "Host", "Ready" or "Not ready"
  net::Player Player;
  bool Ready = false;

  void SetPlayerInfo(const net::Player& player, const std::vector<std::string>& avatars);
};

class PlayerLisitngsMenu : public Controller, public net::NetListener {
 public:
  // Name of this list's networked view: the same scene object on every member.
  static constexpr const char* kView = "PlayerLisitngsMenu";
  static constexpr const char* kScene = "GameLobby";
  static constexpr double kWarnSeconds = 2.5;

  std::array<std::string, 2> myfonts;
  Widget *MessagePanel = nullptr, *warnMessage = nullptr;
  ui::Toast warn;
  Widget* startObj = nullptr;
  Widget* _ReadyUpText = nullptr;
  Widget* readyUpButton = nullptr;  // hidden for the master client, whose press does nothing
  Widget *roomCodeText = nullptr, *roomCountText = nullptr;
  bool _ready = false;
  Widget* _content = nullptr;
  Widget* _playerListing = nullptr;  // row template
  std::vector<std::unique_ptr<PlayerListing>> _listing;
  RoomsCanvases* _roomsCanvases = nullptr;
  Widget *waitingRoomText = nullptr, *startBtnText = nullptr, *lrText = nullptr;
  std::vector<std::string> avatars;

  void Describe(Binder& b) override;
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  void FirstInitialize(RoomsCanvases* canvases) { _roomsCanvases = canvases; }
  void GetCurrentRoomPlayers();
  void AddPlayerListing(const net::Player& player);
  void OnClick_ReadyUp();
  void SetReadyUp(bool state);
  void RPC_ChangeReadyState(const net::Player& player, bool ready);
  void OnClick_StartGame();
  void OnClick_ShareCode();
  void ShowWarnMessage(const std::string& txt);
  PlayerListing* RowOf(const net::Player& player) const;
  // The heading, the room's code and count, every row's mark and the start button's look.
  void ShowRoomState();

  void OnPlayerEnteredRoom(const net::Player& newPlayer) override;
  void OnPlayerLeftRoom(const net::Player& otherPlayer) override;
  void OnMasterClientSwitched(const net::Player& newMaster) override;

 private:
  void OnCall(const net::RemoteCall& call);
  void Layout();
  // Master client: tells the other members whose flag is up.
  void SendReadyMarks();
  net::RoomClient* net_ = nullptr;
  net::RoomClient::Registration calls_;
  bool created_ = false;
  bool listening_ = false;
};

}  // namespace qv
