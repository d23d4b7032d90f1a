#include "online/player_listing.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/log.h"
#include "online/lobby.h"
#include "settings/localisation.h"
#include "ui/text.h"

namespace qv {

using ui::L;

void PlayerListing::SetPlayerInfo(const net::Player& player, const std::vector<std::string>& avatars) {
  Player = player;
  _Text->SetText(player.NickName());
  if (auto v = player.Property("PlayerImgPro")) {
    const std::int32_t* index = net::AsInt(*v);
    if (index && *index >= 0 && *index < static_cast<int>(avatars.size())) _img->SetSprite(avatars[*index]);
  }
}

void PlayerLisitngsMenu::Describe(Binder& b) {
  b.BindFonts("myfonts", myfonts);
  b.Bind("MessagePanel", MessagePanel);
  b.Bind("warnMessage", warnMessage, Need::Text);
  b.Bind("startObj", startObj);
  b.Bind("_ReadyUpText", _ReadyUpText, Need::Text);
  b.Bind("_content", _content);
  b.Bind("_playerListing", _playerListing);
  b.Bind("waitingRoomText", waitingRoomText, Need::Text);
  b.Bind("startBtnText", startBtnText, Need::Text);
  b.Bind("lrText", lrText, Need::Text);
  b.Op("OnClick_ReadyUp", [this] { OnClick_ReadyUp(); });
  b.Op("OnClick_StartGame", [this] { OnClick_StartGame(); });
  b.Op("OnClick_ShareCode", [this] { OnClick_ShareCode(); });
}

void PlayerLisitngsMenu::Awake() {
  warn.Attach(*this, MessagePanel, warnMessage, ui::Toast::Overlap::FirstEnds);
  warn.startTime = static_cast<float>(kWarnSeconds);
  net_ = NetOf(engine());
  if (net_)
    calls_ = net_->RegisterReceiver(kScene, kView, [this](const net::RemoteCall& call) { OnCall(call); });
}

void PlayerLisitngsMenu::OnEnable() {
  if (!created_) {
    // The panel's own set-up happens when it is first shown.
    created_ = true;
    avatars = engine().Res().SpriteSet("avatar");
    const int font = ApplyStoredLanguage(Store());
    ui::ApplyFont(scene().Root(), myfonts[0]);
    for (auto [w, key] : {std::pair{waitingRoomText, "lobby_wrr"}, std::pair{startBtnText, "lobby_chtstg"},
                          std::pair{lrText, "lobby_lr"}}) {
      w->SetFont(myfonts[font]);
      w->SetText(L(key));
    }
  }
  // Whoever holds the room's master client now may start it, whichever room this is.
  startObj->SetActive(net_ && net_->IsMasterClient());
  if (net_ && !listening_) {
    net_->AddListener(this);
    listening_ = true;
  }
  GetCurrentRoomPlayers();
}

void PlayerLisitngsMenu::OnDisable() {
  if (net_ && listening_) net_->RemoveListener(this);
  listening_ = false;
  for (auto& row : _listing) Destroy(row->row);
  _listing.clear();
}

void PlayerLisitngsMenu::OnDestroy() {
  if (net_ && listening_) net_->RemoveListener(this);
  listening_ = false;
}

void PlayerLisitngsMenu::GetCurrentRoomPlayers() {
  if (!net_ || !net_->IsConnected() || !net_->InRoom()) return;
  // A kept place of a member who left has no row, as on the screens that saw it leave.
  for (const net::Player& p : net_->CurrentRoom().Players())
    if (!p.IsInactive()) AddPlayerListing(p);
}

PlayerListing* PlayerLisitngsMenu::RowOf(const net::Player& player) const {
  for (auto& row : _listing)
    if (row->Player == player) return row.get();
  return nullptr;
}

void PlayerLisitngsMenu::AddPlayerListing(const net::Player& player) {
  if (PlayerListing* row = RowOf(player)) {
    row->SetPlayerInfo(player, avatars);
    return;
  }
  Widget* copy = Instantiate(*_playerListing, _content);
  if (!copy) return;
  auto row = std::make_unique<PlayerListing>();
  row->row = copy;
  row->_Text = copy->Child("_Text");
  row->_img = copy->Child("_img");
  if (!row->_Text || !row->_img) {
    log::Error("PlayerLisitngsMenu: the member row template needs the children _Text and _img");
    Destroy(copy);
    return;
  }
  copy->SetActive(true);
  row->SetPlayerInfo(player, avatars);
  _listing.push_back(std::move(row));
  Layout();
}

void PlayerLisitngsMenu::Layout() {
  // Two columns of two: the rows' own size sets the grid.
  for (size_t i = 0; i < _listing.size(); ++i) {
    Widget* w = _listing[i]->row;
    w->rect.x = static_cast<float>(i % 2) * (w->rect.w + 20);
    w->rect.y = static_cast<float>(i / 2) * (w->rect.h + 20);
    w->Touch();
  }
}

void PlayerLisitngsMenu::OnPlayerEnteredRoom(const net::Player& newPlayer) { AddPlayerListing(newPlayer); }

void PlayerLisitngsMenu::OnPlayerLeftRoom(const net::Player& otherPlayer) {
  auto at = std::find_if(_listing.begin(), _listing.end(), [&](const auto& r) { return r->Player == otherPlayer; });
  if (at == _listing.end()) return;
  Destroy((*at)->row);
  _listing.erase(at);
  Layout();
}

void PlayerLisitngsMenu::OnMasterClientSwitched(const net::Player&) {
  if (_roomsCanvases && _roomsCanvases->CurrentRoomCanvas()->LeaveRoomMenu())
    _roomsCanvases->CurrentRoomCanvas()->LeaveRoomMenu()->OnClick_LeaveRoom();
}

void PlayerLisitngsMenu::OnClick_ReadyUp() {
  if (!net_ || net_->IsMasterClient()) return;
  SetReadyUp(!_ready);
  net_->Rpc(kView, "RPC_ChangeReadyState", net::RpcTarget::MasterClient,
            {net_->LocalPlayer().ActorNumber(), _ready});
}

void PlayerLisitngsMenu::SetReadyUp(bool state) {
  _ready = state;
  _ReadyUpText->SetText(_ready ? "R" : "N");
}

void PlayerLisitngsMenu::OnCall(const net::RemoteCall& call) {
  if (call.method != "RPC_ChangeReadyState") return;
  const std::int32_t* actor = call.args.size() == 2 ? net::AsInt(call.args[0]) : nullptr;
  const bool* ready = call.args.size() == 2 ? net::AsBool(call.args[1]) : nullptr;
  if (!actor || !ready) {
    log::Error("RPC_ChangeReadyState from player {} is not (player, bool); ignored", call.sender.ActorNumber());
    return;
  }
  // A member reports its own flag only; the server stamps who sent the call.
  if (*actor != call.sender.ActorNumber()) {
    log::Error("RPC_ChangeReadyState from player {} names player {}; ignored", call.sender.ActorNumber(), *actor);
    return;
  }
  RPC_ChangeReadyState(call.sender, *ready);
}

void PlayerLisitngsMenu::RPC_ChangeReadyState(const net::Player& player, bool ready) {
  if (PlayerListing* row = RowOf(player)) row->Ready = ready;
}

void PlayerLisitngsMenu::OnClick_StartGame() {
  if (!net_ || !net_->IsMasterClient()) return;
  if (_listing.size() <= 3) {
    ShowWarnMessage(L("lobbycheckcon"));
    return;
  }
  net::Room room = net_->CurrentRoom();
  room.SetIsOpen(false);
  room.SetIsVisible(false);
  net_->LoadLevel("SelectMultiplayerSerial");
}

void PlayerLisitngsMenu::OnClick_ShareCode() { log::Info("Code Shared"); }

void PlayerLisitngsMenu::ShowWarnMessage(const std::string& txt) {
  warn.Show(txt, myfonts[StoredFontIndex(Store())], kWarnSeconds);
}

QV_REGISTER_CONTROLLER(PlayerLisitngsMenu);

}  // namespace qv
