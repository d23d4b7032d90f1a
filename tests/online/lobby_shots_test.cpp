// The lobby and the room panel drawn headless, from the master's device and a member's, in
// English and in Bangla, with nicknames as long as the profile takes: the pictures land in the
// build folder for a look, and the names keep a readable size.
#include <filesystem>

#include "online/lobby_fixture.h"
#include "online/name_fit.h"
#include "online/player_listing.h"
#include "settings/keys.h"

namespace qv::test {
namespace {

class LobbyShots : public LobbyTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(frontend::InitLibraries(error)) << error;
    canvas = frontend::OffscreenCanvas::Create(error);
    ASSERT_TRUE(canvas) << error;
    text = std::make_unique<frontend::TextRenderer>(nullptr);
    std::filesystem::create_directories(QV_SHOTS_DIR);
  }
  // A device with a long nickname in LANG, in the lobby.
  Engine& Device(bool host, int lang) {
    Engine& e = AddDevice(host, 500, false);
    e.Store().SetString(keys::QorNickName, std::string(kLongNick).substr(0, 15) + std::to_string(devices_.size()));
    e.Store().SetInt(keys::langsys, lang);
    EXPECT_TRUE(e.LoadSceneNow("GameLobby")) << e.LastError();
    EXPECT_TRUE(Until([&] { return Net(e).InLobby(); }));
    return e;
  }
  void Enter(Engine& e, const std::string& room) {
    Type(e, "roomNameField", room);
    Tap(e, "CreateRoom");
    ASSERT_TRUE(Until([&] { return Net(e).InRoom() && RoomPanelShown(e); }));
  }
  void Shot(Engine& e, const std::string& name) { SaveShot(*canvas, e, QV_SHOTS_DIR, name); }
  void ExpectNamesReadable(Engine& e, const std::string& where) {
    auto* list = e.CurrentScene()->Find<PlayerLisitngsMenu>();
    ASSERT_TRUE(list);
    for (auto& row : list->_listing)
      EXPECT_GE(DrawnSize(*text, *row->_Text), kNameReadable) << where << ": " << row->_Text->Text();
    EXPECT_GE(DrawnSize(*text, W(e, "playerNameField")), kNameReadable) << where << ": the lobby's own name";
  }
  std::unique_ptr<frontend::OffscreenCanvas> canvas;
  std::unique_ptr<frontend::TextRenderer> text;
};

TEST_F(LobbyShots, LobbyAndRoomFromTheMasterAndAMemberInBothLanguages) {
  for (int lang : {keys::langsysEnglish, keys::langsysBangla}) {
    const std::string l = lang == keys::langsysBangla ? "bn" : "en";
    devices_.clear();
    Engine& host = Device(true, lang);
    Shot(host, "lobby_host_" + l);
    Enter(host, "r" + l);
    Engine& a = Device(false, lang);
    Shot(a, "lobby_joiner_" + l);
    Enter(a, "r" + l);
    Engine& b = Device(false, lang);
    Enter(b, "r" + l);
    Tap(a, "OnClick_ReadyUp");
    Seconds(0.5);
    Shot(host, "room_three_master_" + l);
    Shot(a, "room_three_member_" + l);
    Engine& c = Device(false, lang);
    Enter(c, "r" + l);
    Seconds(0.5);
    Shot(host, "room_full_master_" + l);
    Shot(b, "room_full_member_" + l);
    for (Engine* e : {&host, &a, &b, &c}) ExpectNamesReadable(*e, "room " + l);
    // A newcomer the server is too busy to take, after the room client's own tries.
    Engine& late = Device(false, lang);
    Net(late).ReceiveFrameForTests(R"({"op":"fail","req":"join","code":27,"msg":"busy"})");
    Seconds(0.3);
    Shot(late, "lobby_busy_" + l);
  }
}

}  // namespace
}  // namespace qv::test
