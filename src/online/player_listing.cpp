/*
 * Builds one row per active member of the current room when the panel is enabled, follows the
 * network's enter and leave events, and drops the rows when the panel is disabled. A member's
 * ready press travels as a remote call to the master client, which stores the flag in that
 * member's row and sends the ready actor numbers back to the others. Changes end in ShowRoomState,
 * which redraws the panel from the rows and the room. Awake has to run before OnEnable, because it
 * fetches the client that the listener and the calls depend on.
 */
#include "online/player_listing.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/log.h"
#include "online/lobby.h"
#include "settings/localisation.h"
#include "ui/text.h"

namespace qv {

using ui::Fill;
using ui::L;

namespace {
constexpr int kRoomSize = 4;
const Color kReadyGreen{0x2F, 0x85, 0x5A, 255}, kQuietGrey{0x6B, 0x65, 0x5E, 255}, kHostGold{0xB7, 0x79, 0x1F, 255};
}  // namespace

void PlayerListing::SetPlayerInfo(const net::Player& player, const std::vector<std::string>& avatars) {
  Player = player;
  _Text->SetText(player.NickName());
  if (auto v = player.Property("PlayerImgPro")) {
    // The index comes from the player's own property, so its type and range are checked before it
    // picks a sprite. With 8 avatars, 0 to 7 are accepted; anything else leaves the row's picture
    // as it was.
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
  b.Bind("readyUpButton", readyUpButton, Need::Button);
  b.Bind("roomCodeText", roomCodeText, Need::Text);
  b.Bind("roomCountText", roomCountText, Need::Text);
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
    // The returned index picks the stored language's font. It goes to the three translated labels
    // after the scene-wide pass with font 0, so that this later choice stands.
    const int font = ApplyStoredLanguage(Store());
    ui::ApplyFont(scene().Root(), myfonts[0]);
    for (auto [w, key] : {std::pair{waitingRoomText, "lobby_wrr"}, std::pair{startBtnText, "lobby_chtstg"},
                          std::pair{lrText, "lobby_lr"}}) {
      w->SetFont(myfonts[font]);
      w->SetText(L(key));
    }
  }
  // Whoever holds the room's master client now may start it, whichever room this is.
  const bool master = net_ && net_->IsMasterClient();
  startObj->SetActive(master);
  readyUpButton->SetActive(!master);
  _ReadyUpText->SetActive(!master);
  // listening_ pairs each AddListener with one RemoveListener, however OnEnable, OnDisable and
  // OnDestroy follow each other.
  if (net_ && !listening_) {
    net_->AddListener(this);
    listening_ = true;
  }
  GetCurrentRoomPlayers();
  // Adding a row already redraws the panel; this call covers an enable that added none.
  ShowRoomState();
}

void PlayerLisitngsMenu::OnDisable() {
  if (net_ && listening_) net_->RemoveListener(this);
  listening_ = false;
  // The list owns only the PlayerListing records, not their widgets, so the widgets are destroyed
  // before clear() loses the pointers to them.
  for (auto& row : _listing) Destroy(row->row);
  _listing.clear();
  // The master forgets a member who left, so a member enters its next room not ready.
  _ready = false;
  _ReadyUpText->SetText("N");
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

// A player who already has a row gets it refreshed instead of a second one, so the same member may
// be reported both by the room's player list and by the enter event.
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
  row->_readyMark = copy->Child("_readyMark");
  // All three children are required because SetPlayerInfo and ShowRoomState use them without a
  // check. A copy lacking one is destroyed, and the member gets no row.
  if (!row->_Text || !row->_img || !row->_readyMark) {
    log::Error("PlayerLisitngsMenu: the member row template needs the children _Text, _img and _readyMark");
    Destroy(copy);
    return;
  }
  // The copy is switched on explicitly, so the template itself can stay inactive in the scene.
  copy->SetActive(true);
  row->SetPlayerInfo(player, avatars);
  _listing.push_back(std::move(row));
  Layout();
  ShowRoomState();
}

void PlayerLisitngsMenu::Layout() {
  // Two columns of two: the rows' own size sets the grid.
  for (size_t i = 0; i < _listing.size(); ++i) {
    // With rows of 300 by 80, the row at index 3 gets x = 1 * 320 and y = 1 * 100: the second
    // column of the second line.
    Widget* w = _listing[i]->row;
    w->rect.x = static_cast<float>(i % 2) * (w->rect.w + 20);
    w->rect.y = static_cast<float>(i / 2) * (w->rect.h + 20);
    w->Touch();
  }
}

void PlayerLisitngsMenu::OnPlayerEnteredRoom(const net::Player& newPlayer) {
  AddPlayerListing(newPlayer);
  // The newcomer learns who is ready already.
  if (net_ && net_->IsMasterClient()) SendReadyMarks();
}

void PlayerLisitngsMenu::OnPlayerLeftRoom(const net::Player& otherPlayer) {
  auto at = std::find_if(_listing.begin(), _listing.end(), [&](const auto& r) { return r->Player == otherPlayer; });
  if (at == _listing.end()) return;
  Destroy((*at)->row);
  _listing.erase(at);
  // The later rows have moved up one index, so their places in the grid are worked out again.
  Layout();
  ShowRoomState();
}

// The start role is not handed over within an open panel: when the master client changes, this
// device goes through the leave click's own handler. Without the canvases from FirstInitialize
// nothing happens.
void PlayerLisitngsMenu::OnMasterClientSwitched(const net::Player&) {
  if (_roomsCanvases && _roomsCanvases->CurrentRoomCanvas()->LeaveRoomMenu())
    _roomsCanvases->CurrentRoomCanvas()->LeaveRoomMenu()->OnClick_LeaveRoom();
}

void PlayerLisitngsMenu::OnClick_ReadyUp() {
  if (!net_ || net_->IsMasterClient()) return;
  // The flag is flipped before the call is sent, because the call carries the new _ready. The own
  // row shows it at once, without waiting for the master's answer.
  SetReadyUp(!_ready);
  net_->Rpc(kView, "RPC_ChangeReadyState", net::RpcTarget::MasterClient,
            {net_->LocalPlayer().ActorNumber(), _ready});
}

void PlayerLisitngsMenu::SetReadyUp(bool state) {
  _ready = state;
  _ReadyUpText->SetText(_ready ? "R" : "N");
  ShowRoomState();
}

// Sends the full set of ready members, not a change. If players 2 and 3 of four are ready, the
// arguments are 2 and 3, and a receiver lowers the flag of each remote member not named; an empty
// list lowers them all.
void PlayerLisitngsMenu::SendReadyMarks() {
  net::ValueList ready;
  for (auto& row : _listing)
    if (row->Ready) ready.emplace_back(row->Player.ActorNumber());
  net_->Rpc(kView, "RPC_ReadyMarks", net::RpcTarget::Others, std::move(ready));
}

void PlayerLisitngsMenu::OnCall(const net::RemoteCall& call) {
  if (call.method == "RPC_ReadyMarks") {
    // Only the master's copy of the flags counts; the server stamps who sent the marks.
    if (!net_ || call.sender.ActorNumber() != net_->CurrentRoom().MasterClientId()) {
      log::Error("RPC_ReadyMarks from player {}, who is not the master client; ignored", call.sender.ActorNumber());
      return;
    }
    for (auto& row : _listing) {
      // Marks sent before the master received this member's latest press would otherwise undo that
      // press here.
      if (row->Player.IsLocal()) continue;  // this device knows its own flag first
      row->Ready = std::any_of(call.args.begin(), call.args.end(), [&](const net::Value& v) {
        const std::int32_t* actor = net::AsInt(v);
        return actor && *actor == row->Player.ActorNumber();
      });
    }
    ShowRoomState();
    return;
  }
  if (call.method != "RPC_ChangeReadyState") return;
  // The count is checked before either argument is indexed, and a wrong count or type ends as a
  // null pointer, so the single test below covers every malformed call.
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
  // A report from a player without a row, such as one whose row was just removed, is dropped.
  PlayerListing* row = RowOf(player);
  if (!row) return;
  row->Ready = ready;
  ShowRoomState();
  if (net_ && net_->IsMasterClient()) SendReadyMarks();
}

void PlayerLisitngsMenu::ShowRoomState() {
  if (!net_ || !net_->InRoom()) return;
  net::Room room = net_->CurrentRoom();
  // The count is taken from the rows, so an inactive player's kept place does not count towards a
  // full room.
  const int members = static_cast<int>(_listing.size());
  const bool full = members >= kRoomSize;
  const bool master = net_->IsMasterClient();
  std::string heading = L("lobby_wrr");
  if (full && master) {
    heading = L("lobby_fullm");
  } else if (full) {
    const net::Player host = room.GetPlayer(room.MasterClientId());
    heading = Fill(L("lobby_fullw"), "{name}", host.IsValid() ? host.NickName() : "");
  }
  waitingRoomText->SetText(heading);
  roomCodeText->SetText(Fill(L("lobby_code"), "{room}", room.Name()));
  roomCountText->SetText(Fill(L("lobby_count"), "{n}", std::to_string(members)));
  for (auto& row : _listing) {
    const bool host = row->Player.IsMasterClient();
    // The local row's Ready is skipped when marks arrive, so the own state has to come from
    // _ready.
    const bool ready = row->Player.IsLocal() ? _ready : row->Ready;
    // Host wins over the ready flag, in the text as in the colour.
    row->_readyMark->SetText(L(host ? "lobby_host" : ready ? "lobby_rdy" : "lobby_nrdy"));
    row->_readyMark->text->color = host ? kHostGold : ready ? kReadyGreen : kQuietGrey;
    row->_readyMark->Touch();
  }
  // The start stays tappable (a short room is told why it cannot start) but looks ready only
  // when the room is full.
  startObj->SetSprite(full ? "buttonGreen" : "buttonDisabled");
}

void PlayerLisitngsMenu::OnClick_StartGame() {
  if (!net_ || !net_->IsMasterClient()) return;
  // Four rows are what the start asks for; the ready flags are only displayed and play no part
  // here.
  if (_listing.size() <= 3) {
    ShowWarnMessage(L("lobbycheckcon"));
    return;
  }
  net::Room room = net_->CurrentRoom();
  // The room is closed and taken off the list before the level loads, so that nobody joins a match
  // that is already starting.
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
