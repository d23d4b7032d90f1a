/*
 * Runs several engines and one hub in a single thread on a shared virtual clock, and acts on their
 * scenes as a player would. AddDevice wires an engine to the hub and fills its store and handoff
 * before the lobby scene opens, then Frames moves everything on together. The remaining helpers
 * find widgets by path, press or type into them, and read back rows, coins and log lines. Time
 * passes only through Frames, so a test has to step or use Until before it can see the effect of a
 * message.
 */
#include "online/lobby_fixture.h"

#include "engine/log.h"
#include "online/player_listing.h"
#include "online/room_listing.h"
#include "services/handoff/match_handoff.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "settings/wallet.h"

namespace qv::test {

LobbyTest::LobbyTest() {
  LocalisationSystem::language = LocalisationSystem::English;
  // The sink captures this fixture, so the destructor has to take it down; clearing the devices
  // first lets lines logged during their teardown still reach logLines_.
  log::SetSink([this](bool, const std::string& line) { logLines_.push_back(line); });
}

LobbyTest::~LobbyTest() {
  devices_.clear();
  log::SetSink(nullptr);
  LocalisationSystem::language = LocalisationSystem::English;
}

Engine& LobbyTest::AddDevice(bool host, int coins, bool openLobby, bool profile) {
  // Numbering starts at 1 and gives the seed, hub device, nickname and avatar alike: the first
  // device is "p1" with avatar 1. It restarts once devices_ is cleared.
  const int n = static_cast<int>(devices_.size()) + 1;
  EngineOptions o;
  o.seed = static_cast<uint64_t>(n);
  devices_.push_back(std::make_unique<Engine>(o));
  Engine& e = *devices_.back();
  Net(e).SetTransportFactory(hub_.Device(n));
  e.Store().SetInt(keys::qor_coins, coins);
  if (profile) {
    e.Store().SetString(keys::QorNickName, "p" + std::to_string(n));
    e.Store().SetInt(keys::QorImageId, n);
  }
  HandoffOf(e).online.isHost = host;
  if (openLobby) {
    EXPECT_TRUE(e.LoadSceneNow("GameLobby")) << e.LastError();
    Frames(1);
  }
  return e;
}

void LobbyTest::Frames(int n) {
  for (int i = 0; i < n; ++i) {
    for (auto& d : devices_) d->Frame(kFrame);
    hub_.Step(kFrame);
  }
}

bool LobbyTest::Until(const std::function<bool()>& pred, int limit) {
  // The condition is tested before each step and once more on return, so it must have no side
  // effects. The default 240 frames are 4 virtual seconds.
  for (int i = 0; i < limit && !pred(); ++i) Frames(1);
  return pred();
}

net::RoomClient& LobbyTest::Net(Engine& e) { return *e.Service<net::RoomClient>(); }

std::string LobbyTest::SceneOf(Engine& e) { return e.CurrentScene() ? e.CurrentScene()->Name() : ""; }

Widget& LobbyTest::W(Engine& e, const std::string& path) {
  Widget* w = e.CurrentScene() ? e.CurrentScene()->FindWidget(path) : nullptr;
  if (!w) {
    ADD_FAILURE() << "no widget " << path << " in " << SceneOf(e);
    // A missing widget fails the test but still gives the caller something to refer to, so the
    // failure is reported instead of a null dereference.
    static Widget none;
    return none;
  }
  return *w;
}

void LobbyTest::Tap(Engine& e, const std::string& path) {
  Widget& w = W(e, path);
  EXPECT_TRUE(w.ActiveInHierarchy()) << path << " is hidden";
  e.CurrentScene()->Click(w);
}

void LobbyTest::Type(Engine& e, const std::string& path, const std::string& text) {
  e.CurrentScene()->ValueChanged(W(e, path), text);
  e.CurrentScene()->EndEdit(W(e, path), text);
}

int LobbyTest::Coins(Engine& e) { return Wallet::Of(e).Balance(); }

std::vector<std::string> LobbyTest::RoomRows(Engine& e) {
  std::vector<std::string> out;
  if (auto* list = e.CurrentScene()->Find<RoomListingMenu>())
    for (auto& row : list->_listing) out.push_back(row->_Text->Text());
  return out;
}

std::vector<std::string> LobbyTest::MemberRows(Engine& e) {
  std::vector<std::string> out;
  if (auto* list = e.CurrentScene()->Find<PlayerLisitngsMenu>())
    for (auto& row : list->_listing) out.push_back(row->_Text->Text() + "@" + row->_img->image->sprite);
  return out;
}

// The scene name is tested first because RoomPanelShown records a failure when the scene has no
// "roomPanel".
bool LobbyTest::InLobby(Engine& e) { return SceneOf(e) == "GameLobby" && Net(e).InLobby() && !RoomPanelShown(e); }

bool LobbyTest::RoomPanelShown(Engine& e) { return Visible(e, "roomPanel"); }

bool LobbyTest::TapRoomRow(Engine& e, const std::string& name) {
  auto* list = e.CurrentScene()->Find<RoomListingMenu>();
  if (!list) return false;
  for (size_t i = 0; i < list->_listing.size(); ++i) {
    if (list->_listing[i]->_Text->Text() != "#" + name) continue;
    // Page the window until the row shows, as a player would with the arrows.
    while (!list->_listing[i]->row->ActiveInHierarchy()) Tap(e, "roomsDown");
    e.CurrentScene()->Click(*list->_listing[i]->row);
    return true;
  }
  return false;
}

bool LobbyTest::Logged(const std::string& part) const {
  // Searches the lines of all devices since the fixture was built, so a match can come from an
  // earlier step.
  for (auto& l : logLines_)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

Engine& LobbyTest::Host(const std::string& room) {
  Engine& e = AddDevice(true);
  EXPECT_TRUE(Until([&] { return Net(e).InLobby(); }));
  Type(e, "roomNameField", room);
  Tap(e, "CreateRoom");
  EXPECT_TRUE(Until([&] { return Net(e).InRoom() && RoomPanelShown(e); }));
  return e;
}

Engine& LobbyTest::JoinByName(const std::string& room) {
  Engine& e = AddDevice(false);
  // Host and joiner press the same "CreateRoom" button; the isHost flag set by AddDevice makes the
  // difference.
  EXPECT_TRUE(Until([&] { return Net(e).InLobby(); }));
  Type(e, "roomNameField", room);
  Tap(e, "CreateRoom");
  EXPECT_TRUE(Until([&] { return Net(e).InRoom() && RoomPanelShown(e); }));
  return e;
}

}  // namespace qv::test
