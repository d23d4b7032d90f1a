/*
 * Runs the lobby screen: it fills the widgets from stored settings, connects to the room server,
 * sends create and join attempts and charges coins for them. RoomsCanvases finds the two panels
 * and hands itself down through them, which gives Game_Lobby the pointer it uses to reach the room
 * list and the room panel. Attempted charges at once if nothing was sent and otherwise leaves the
 * charge pending in chargeDue_; the client's reports, or the closing of the screen, settle it
 * through PayDueAttempt. Awake has to run before Start, because Start takes the nickname from the
 * field that Awake fills.
 */
#include "online/lobby.h"

#include <cmath>
#include <utility>

#include "engine/engine.h"
#include "engine/log.h"
#include "online/game_settings.h"
#include "online/player_listing.h"
#include "online/room_listing.h"
#include "services/handoff/match_handoff.h"
#include "services/net/protocol.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "settings/wallet.h"
#include "ui/text.h"

namespace qv {

using ui::L;

net::RoomClient* NetOf(Engine& e) { return e.Service<net::RoomClient>(); }

namespace {

// A room made here: four players; a member who drops out keeps the place, and an empty room
// lives on, for 30 s; user ids published; listed and open.
net::RoomOptions CreatedRoomOptions() {
  net::RoomOptions o;
  // MatchRoster::Read fixes the seats only from a list of exactly four players, so a different
  // limit here needs a change there too.
  o.maxPlayers = 4;
  // During these 30 s a player who dropped out still counts as a member, inactive, so
  // MatchRoster::Away is true for the seat while Gone is still false.
  o.playerTtlMs = 30000;
  o.emptyRoomTtlMs = 30000;
  o.publishUserId = true;
  o.isVisible = true;
  o.isOpen = true;
  return o;
}

}  // namespace

void Game_Lobby::Describe(Binder& b) {
  b.BindFonts("myfonts", myfonts);
  b.Bind("GameRoom", GameRoom, Need::Image);
  b.BindSprite("banglaGameRoomLogo", banglaGameRoomLogo);
  b.BindSprite("englishGameRoomLogo", englishGameRoomLogo);
  b.Bind("AdditionalPanelForJoin", AdditionalPanelForJoin);
  b.Bind("roomListPanel", roomListPanel);
  b.Bind("createCard", createCard);
  b.Bind("waitingAnim", waitingAnim);
  b.Bind("showMesssagePanel", showMesssagePanel);
  b.Bind("showMessageText", showMessageText, Need::Text);
  b.Bind("LobbyText", LobbyText, Need::Text);
  b.Bind("roomText", roomText, Need::Text);
  b.Bind("menu", menu, Need::Text);
  b.Bind("roomnameText", roomnameText, Need::Text);
  b.Bind("roomnameText1", roomnameText1, Need::Text);
  b.Bind("roomnameTextRandomRoom", roomnameTextRandomRoom, Need::Text);
  b.Bind("roomnameTextRandomRoomBtn", roomnameTextRandomRoomBtn, Need::Text);
  b.Bind("PlayerImg", PlayerImg, Need::Image);
  b.Bind("playerNameField", playerNameField, Need::Text);
  b.Bind("roomNameField", roomNameField, Need::Input);
  b.Bind("status", status, Need::Text);
  b.Bind("roomNumber", roomNumber, Need::Text);
  b.Bind("roomCostText", roomCostText, Need::Text);

  b.Op("OpenTouchScreenKeyboard", [this] { OpenTouchScreenKeyboard(); });
  b.Op("CreateRoom", [this] { CreateRoom(); });
  b.Op("JoinARandomRoom", [this] { JoinARandomRoom(); });
  b.Op("BackToMenu", [this] { BackToMenu(); });
  b.Op("GoToMenu", [this] { GoToMenu(); });
}

// Reads the stored index at each call, so text set later follows a language changed in the
// meantime. The index must be 0 or 1, as myfonts has two entries.
const std::string& Game_Lobby::LangFont() const { return myfonts[StoredFontIndex(Store())]; }

void Game_Lobby::Awake() {
  toast.Attach(*this, showMesssagePanel, showMessageText, ui::Toast::Overlap::FirstEnds);
  toast.startTime = static_cast<float>(kToastSeconds);
  // May stay null. The report handlers use net_ without a check because the listener is added only
  // when there is a client, and Start calls OnJoinedRoom only inside its own check.
  net_ = NetOf(engine());
  if (!net_) log::Error("GameLobby: this program has no room client; the lobby cannot go online");

  const int font = ApplyStoredLanguage(Store());
  GameRoom->SetSprite(font == 1 ? banglaGameRoomLogo : englishGameRoomLogo);

  avatars = engine().Res().SpriteSet("avatar");
  const int imageId = Store().GetInt(keys::QorImageId, keys::QorImageIdDefault);
  if (imageId >= 0 && imageId < static_cast<int>(avatars.size())) PlayerImg->SetSprite(avatars[imageId]);

  playerNameField->SetFont(myfonts[0]);
  roomnameText1->SetFont(myfonts[0]);
  if (Store().HasKey(keys::QorNickName)) {
    playerNameField->SetText(Store().GetString(keys::QorNickName, keys::QorNickNameDefault));
  } else if (auto* settings = MasterManager::GameSettings()) {
    playerNameField->SetText(settings->NickName(Rand()));
  }

  // The id goes out as stored, even when the check above rejected it; MatchRoster::Read looks up
  // this same key for each player and does its own range check.
  _playerPropertyHolder["PlayerImgPro"] = imageId;
  if (net_) net_->SetLocalPlayerProperties(_playerPropertyHolder);

  const std::string& langFont = myfonts[font];
  if (HandoffOf(engine()).online.isHost) {
    roomText->SetText(L("menu_erntc"));
    roomListPanel->SetActive(false);
    AdditionalPanelForJoin->SetActive(false);
    if (Widget* parent = createCard->Parent()) {
      // Centres the card in its parent: a parent 1000 wide and a card 400 wide give x = 300. The
      // height comes from the y of the hidden join panel.
      createCard->rect.x = (parent->rect.w - createCard->rect.w) / 2;
      createCard->rect.h = AdditionalPanelForJoin->rect.y;
      createCard->Touch();
    }
  } else {
    AdditionalPanelForJoin->SetActive(true);
    roomText->SetText(L("menu_erntj"));
    roomListPanel->SetActive(true);
    for (Widget* w : {roomNumber, roomnameTextRandomRoom, roomnameTextRandomRoomBtn}) w->SetFont(langFont);
    roomnameTextRandomRoom->SetText(L("menu_erntjat"));
    roomnameTextRandomRoomBtn->SetText(L("menu_jrrn"));
  }
  for (Widget* w : {roomText, menu, LobbyText}) w->SetFont(langFont);
  menu->SetText(L("raoMenu"));
  LobbyText->SetText(L("menu_ltext"));
  roomCostText->SetFont(langFont);
  ShowRoomCost();
  balance_ = Wallet::Of(engine()).OnChange([this](int) { ShowRoomCost(); });
  // Comes last so that a report finds the widgets, fonts and avatar list already set up. OnDestroy
  // takes the listener off again.
  if (net_) net_->AddListener(this);
}

void Game_Lobby::ShowRoomCost() {
  const std::string cost = ui::Fill(L("menu_roomcost"), "{coins}", std::to_string(kRoomEntryCoins));
  roomCostText->SetText(cost + " " + ui::Fill(L("menu_coinsleft"), "{balance}", std::to_string(Wallet::Of(engine()).Balance())));
}

void Game_Lobby::Start() {
  log::Info("Connecting to the room server");
  if (net_) {
    net_->SetAutomaticallySyncScene(true);
    net_->SetNickName(playerNameField->Text());
    if (auto* settings = MasterManager::GameSettings()) net_->SetGameVersion(settings->GameVersion());
    // With a room still joined no new report will come, so OnJoinedRoom is called by hand to tell
    // the room listing menu. It takes no coins, since chargeDue_ is false on a screen that has
    // made no attempt.
    if (!net_->ConnectUsingSettings()) {
      // Back from another online screen with the connection still up: carry on from where it is.
      if (net_->State() == net::ClientState::ConnectedToMaster) net_->JoinLobby();
      else if (net_->InRoom()) OnJoinedRoom();
    }
  }
  const std::string& langFont = LangFont();
  for (Widget* w : {roomnameText, roomNumber, status}) w->SetFont(langFont);
  roomnameText->SetText(L("menu_rommnameenter"));
}

void Game_Lobby::Update() {
  const int rooms = net_ ? net_->CountOfRooms() : 0;
  roomNumber->SetText(L("menu_tra") + std::to_string(rooms));
  const bool inLobby = net_ && net_->InLobby();
  // The ring and status text are switched only when the lobby state changes. inLobbyShown_ starts
  // false, so without statusShown_ a first frame outside the lobby would count as no change and
  // leave both unset.
  if (!statusShown_ || inLobby != inLobbyShown_) {
    statusShown_ = true;
    inLobbyShown_ = inLobby;
    waitingAnim->SetActive(!inLobby);
    status->SetText(inLobby ? L("menu_status") + L("menu_ready") : L("menu_status") + " ...");
  }
  // Scaling by DeltaTime keeps the speed independent of the frame rate: a frame of 0.1 s turns the
  // ring 18 degrees. fmod keeps the angle within one turn, so -350 less 18 becomes -8.
  if (!inLobby) {
    // The waiting ring turns half a round a second.
    waitingAnim->rotation = std::fmod(waitingAnim->rotation - 180.0f * static_cast<float>(DeltaTime()), 360.0f);
    waitingAnim->Touch();
  }
  if (keyboard && keyboard == engine().CurrentKeyboard() && keyboard->Done()) {
    log::Info("room name typed: \"{}\"", keyboard->text);
    roomNameField->input->text = keyboard->text;
    roomNameField->Touch();
  }
}

void Game_Lobby::OnDestroy() {
  if (net_) net_->RemoveListener(this);
  PayDueAttempt();  // the screen closed before the answer came: the try was made all the same
}

void Game_Lobby::OpenTouchScreenKeyboard() { keyboard = &engine().OpenKeyboard("default", ""); }

void Game_Lobby::decreaseCoinAmount() {
  // The wallet never goes below zero: a short balance is left as it is and the attempt goes on.
  if (!Wallet::Of(engine()).Charge(kRoomEntryCoins))
    log::Info("The wallet holds less than {} coins; none taken", kRoomEntryCoins);
}

// chargeDue_ can hold just one attempt. Two random joins sent before an answer therefore charge
// the first when the second goes out, and the second when an answer comes. An attempt that could
// not be sent leaves an earlier pending charge as it was.
void Game_Lobby::Attempted(bool sent) {
  if (!sent) {
    decreaseCoinAmount();  // no answer will come; the try is paid now
    return;
  }
  PayDueAttempt();  // an earlier try still unanswered is paid as it stands
  chargeDue_ = true;
}

void Game_Lobby::PayDueAttempt(bool takenBack) {
  // The flag is read and cleared in one step, so an attempt is settled once even if several
  // reports follow it: after a refusal, a disconnect finds false and takes nothing.
  if (!std::exchange(chargeDue_, false)) return;
  if (takenBack) {
    log::Info("Took back this player's own kept place; no coins taken");
    return;
  }
  decreaseCoinAmount();
}

void Game_Lobby::CreateRoom() {
  const std::string name = roomNameField->input->text;
  if (name.empty()) {
    ShowToast(L("gmcantempty"));
    return;
  }
  if (!net_ || !net_->IsConnectedAndReady()) return;
  const bool sent = HandoffOf(engine()).online.isHost ? net_->JoinOrCreateRoom(name, CreatedRoomOptions())
                                                      : net_->JoinRoom(name);
  Attempted(sent);
}

void Game_Lobby::JoinARandomRoom() {
  // The random join pays whatever follows, even without a connection.
  if (!net_) {
    Attempted(false);
    return;
  }
  if (net_->InLobby()) net_->LeaveLobby();
  Attempted(net_->JoinRandomRoom());
}

void Game_Lobby::JoinListedRoom(const std::string& name) { Attempted(net_ && net_->JoinRoom(name)); }

void Game_Lobby::ShowToast(const std::string& msg) { toast.Show(msg, LangFont(), kToastSeconds); }

void Game_Lobby::BackToMenu() { LoadScene("Menu"); }
void Game_Lobby::GoToMenu() { LoadScene("Menu"); }

void Game_Lobby::OnConnectedToMaster() {
  log::Info("Reached the master server");
  if (!net_->InLobby()) net_->JoinLobby();
}

void Game_Lobby::OnJoinedLobby() { log::Info("Joined Lobby"); }

void Game_Lobby::OnCreatedRoom() {
  log::Info("Room created");
  if (_roomsCanvases) _roomsCanvases->CurrentRoomCanvas()->Show();
  if (!net_->IsMasterClient()) return;
  mode2 = Store().GetInt(keys::selected_mode2, keys::selected_mode2DefaultLobby);
  finalValue = Store().GetInt(keys::selected_value, keys::selected_valueDefaultLobby);
  net_->CurrentRoom().SetCustomProperties({{"GameMode", mode2}, {"GameValue", finalValue}});
}

void Game_Lobby::OnJoinedRoom() {
  PayDueAttempt(net_->Rejoined());
  if (_roomsCanvases) _roomsCanvases->CreateOrJoinRoomCanvas()->_roomListingMenu->OnJoinedRoomHere();
}

void Game_Lobby::BackToLobby() {
  // After a disconnect the state is a different one and nothing is sent; OnConnectedToMaster joins
  // the lobby once the connection is back.
  if (net_->State() == net::ClientState::ConnectedToMaster) net_->JoinLobby();
}

// TOAST is a key that L translates, while WHY goes to the log as it is. The parameter hides the
// member of the same name, so messages have to go through ShowToast here.
void Game_Lobby::Refused(int code, const std::string& message, const char* toast, const std::string& why) {
  PayDueAttempt();
  // Busy past the room client's own tries: the room itself may be fine, so the player is told
  // to wait, not that the room is wrong.
  if (code == net::proto::kServerBusy) {
    log::Info("The room server is busy and takes no one new for a moment: {}", message);
    ShowToast(L("menu_busy"));
  } else {
    log::Info("{}", why);
    ShowToast(L(toast));
  }
  BackToLobby();
}

void Game_Lobby::OnCreateRoomFailed(int code, const std::string& message) {
  Refused(code, message, "menu_twarn", "Room creation failed: " + message);
}

void Game_Lobby::OnJoinRoomFailed(int code, const std::string& message) {
  Refused(code, message, "menu_rmcof",
          "Joining the room failed (" + message + "): it may not exist, or it may be full or closed");
}

void Game_Lobby::OnJoinRandomFailed(int code, const std::string& message) {
  Refused(code, message, "menu_cnra", "Joining a random room failed (" + message + "): no open room with a free place");
}

void Game_Lobby::OnDisconnected(net::DisconnectCause cause) {
  const auto& s = net_->Settings();
  log::Info("Disconnected from the room server at {}:{}: {}", s.host, s.port, net::CauseName(cause));
  PayDueAttempt();
  // What the panels show came from the server; without it they would offer rooms and members
  // that may be gone. The status line says that the connection is down.
  if (!_roomsCanvases) return;
  _roomsCanvases->CreateOrJoinRoomCanvas()->_roomListingMenu->Clear();
  _roomsCanvases->CurrentRoomCanvas()->Hide();
}

QV_REGISTER_CONTROLLER(Game_Lobby);

// ---- the panels

void RoomsCanvases::FirstInitialize() {
  // The qv:: is needed because the getters CreateOrJoinRoomCanvas and CurrentRoomCanvas hide the
  // class names inside this class.
  _createOrJoinRoomCanvas = Find<qv::CreateOrJoinRoomCanvas>();
  _currentRoomCanvas = Find<qv::CurrentRoomCanvas>();
  // Both panels are required before either gets the pointer. Game_Lobby relies on this: once its
  // _roomsCanvases is set, it calls both getters and uses the results without a null check.
  if (!_createOrJoinRoomCanvas || !_currentRoomCanvas) {
    log::Error("RoomsCanvases: the scene lacks the lobby panel or the room panel");
    return;
  }
  _createOrJoinRoomCanvas->FirstInitialize(this);
  _currentRoomCanvas->FirstInitialize(this);
}

QV_REGISTER_CONTROLLER(RoomsCanvases);

void CreateOrJoinRoomCanvas::FirstInitialize(RoomsCanvases* canvases) {
  _roomsCanvases = canvases;
  _gameLobby = Find<Game_Lobby>();
  _roomListingMenu = Find<RoomListingMenu>();
  if (_gameLobby) _gameLobby->FirstInitialize(canvases);
  if (_roomListingMenu) _roomListingMenu->FirstInitialize(canvases);
}

QV_REGISTER_CONTROLLER(CreateOrJoinRoomCanvas);

void CurrentRoomCanvas::FirstInitialize(RoomsCanvases* canvases) {
  _roomsCanvases = canvases;
  _playerLisitngsMenu = Find<PlayerLisitngsMenu>();
  _leaveRoomMenu = Find<qv::LeaveRoomMenu>();
  if (_playerLisitngsMenu) _playerLisitngsMenu->FirstInitialize(canvases);
  if (_leaveRoomMenu) _leaveRoomMenu->FirstInitialize(canvases);
}

QV_REGISTER_CONTROLLER(CurrentRoomCanvas);

void LeaveRoomMenu::Describe(Binder& b) { b.Op("OnClick_LeaveRoom", [this] { OnClick_LeaveRoom(); }); }

void LeaveRoomMenu::OnClick_LeaveRoom() {
  // The place is kept for playerTtlMs, 30 s in a room made with CreatedRoomOptions. The panel is
  // hidden below even when there was no room to leave.
  if (auto* net = NetOf(engine()); net && net->InRoom()) net->LeaveRoom(true);
  if (_roomsCanvases) _roomsCanvases->CurrentRoomCanvas()->Hide();
}

QV_REGISTER_CONTROLLER(LeaveRoomMenu);

}  // namespace qv
