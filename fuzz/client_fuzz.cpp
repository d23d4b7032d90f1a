// libFuzzer target: the client's handling of what a server sends. The input is a run of frames,
// one a line, so the fuzzer can build up a room and then tear at it.
// Built by fuzz/run.sh with clang; not part of the normal build.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/log.h"
#include "services/net/client.h"

namespace {

using qv::net::Player;

// Reads back everything a screen might read while it is told of a change.
struct Reader : qv::net::NetListener {
  qv::net::Client* client = nullptr;
  void Look(const Player& p) {
    (void)p.NickName();
    (void)p.UserId();
    (void)p.IsLocal();
    (void)p.IsMasterClient();
    (void)p.IsInactive();
    (void)p.CustomProperties().size();
    (void)p.GetScore();
    (void)p.GetPlayerNumber();
    (void)p.GetNext().ActorNumber();
  }
  void LookAtRoom() {
    auto room = client->CurrentRoom();
    (void)room.Name();
    (void)room.PlayerCount();
    (void)room.MasterClientId();
    for (auto& p : room.Players()) Look(p);
    Look(client->LocalPlayer());
  }
  void OnJoinedRoom() override { LookAtRoom(); }
  void OnCreatedRoom() override { LookAtRoom(); }
  void OnPlayerEnteredRoom(const Player& p) override { Look(p); }
  void OnPlayerLeftRoom(const Player& p) override {
    Look(p);
    LookAtRoom();
  }
  void OnMasterClientSwitched(const Player& p) override { Look(p); }
  void OnPlayerPropertiesUpdate(const Player& p, const qv::net::PropertyTable&) override { Look(p); }
  void OnEvent(const qv::net::NetEvent& ev) override { Look(ev.sender); }
  void OnLeftRoom() override { LookAtRoom(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    qv::log::SetSink([](bool, const std::string&) {});
    return true;
  }();
  (void)quiet;
  qv::net::Client client;
  client.SetAutomaticallySyncScene(true);
  client.SetCurrentScene("OnlineGame");
  Reader reader;
  reader.client = &client;
  client.AddListener(&reader);
  int calls = 0;
  auto receiver = client.RegisterReceiver("OnlineGame", "match", [&](const qv::net::RemoteCall& c) {
    calls += static_cast<int>(c.args.size());
    reader.Look(c.sender);
  });
  client.SetSceneLoader([&](const std::string& scene) { client.SetCurrentScene(scene); });
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    client.ReceiveFrameForTests(rest.substr(0, nl));
    client.Poll();
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }
  client.RemoveListener(&reader);
  return 0;
}
