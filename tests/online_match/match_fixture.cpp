#include "online_match/match_fixture.h"

#include "engine/log.h"
#include "services/net/room_service.h"
#include "settings/keys.h"
#include "settings/localisation.h"

namespace qv::test {

OnlineMatchTest::OnlineMatchTest() {
  LocalisationSystem::language = LocalisationSystem::English;
  log::SetSink([this](bool, const std::string& line) { logLines_.push_back(line); });
}

OnlineMatchTest::~OnlineMatchTest() {
  devices_.clear();
  log::SetSink(nullptr);
  LocalisationSystem::language = LocalisationSystem::English;
}

void OnlineMatchTest::Seat(int mode, int value, const std::string& room) {
  for (int n = 1; n <= 4; ++n) {
    EngineOptions o;
    o.seed = static_cast<uint64_t>(n);
    devices_.push_back(std::make_unique<Engine>(o));
    paused_.push_back(false);
    Engine& e = *devices_.back();
    e.Store().SetInt(keys::sound_on, 0);
    net::RoomClient& c = Net(e);
    c.SetTransportFactory(hub_.Device(n));
    c.SetNickName("p" + std::to_string(n));
    c.SetLocalPlayerProperties({{"PlayerImgPro", n}});
    c.SetAutomaticallySyncScene(true);
    ASSERT_TRUE(c.ConnectUsingSettings());
    ASSERT_TRUE(Until([&] { return c.IsConnectedAndReady(); }));
    net::RoomOptions opt = net::LobbyRoomOptions();
    if (n == 1) opt.customRoomProperties = {{"GameMode", mode}, {"GameValue", value}};
    ASSERT_TRUE(c.JoinOrCreateRoom(room, opt));
    ASSERT_TRUE(Until([&] { return c.InRoom(); }));
  }
  ASSERT_TRUE(Until([&] { return Net(Dev(3)).CurrentRoom().PlayerCount() == 4 && Net(Dev(0)).CurrentRoom().PlayerCount() == 4; }));
  ASSERT_TRUE(Net(Dev(0)).IsMasterClient());
}

void OnlineMatchTest::Frames(int n) {
  for (int i = 0; i < n; ++i) {
    for (size_t d = 0; d < devices_.size(); ++d)
      if (!paused_[d]) devices_[d]->Frame(kFrame);
    hub_.Step(kFrame);
  }
}

bool OnlineMatchTest::Until(const std::function<bool()>& pred, double seconds) {
  const int limit = static_cast<int>(seconds / kFrame);
  for (int i = 0; i < limit && !pred(); ++i) Frames(1);
  return pred();
}

void OnlineMatchTest::SpinAndStart(int rand, std::vector<int> deal) {
  ASSERT_TRUE(Net(Dev(0)).LoadLevel("SelectMultiplayerSerial"));
  ASSERT_TRUE(Until([&] { return AllIn("SelectMultiplayerSerial"); }));
  Frames(2);
  Dev(0).Rand().Queue(rand);
  Dev(0).CurrentScene()->Click(W(Dev(0), "SpinButton"));
  ASSERT_TRUE(Until([&] { return Visible(Dev(0), "startButton"); }, 20));
  Seconds(1);
  for (int v : deal) Dev(0).Rand().Queue(v);
  Dev(0).CurrentScene()->Click(W(Dev(0), "startButton"));
  ASSERT_TRUE(Until([&] { return AllIn("MultiplayerGamePlay"); }, 20)) << Dev(0).LastError();
  Frames(2);
}

net::RoomClient& OnlineMatchTest::Net(Engine& e) { return *e.Service<net::RoomClient>(); }
std::string OnlineMatchTest::SceneOf(Engine& e) { return e.CurrentScene() ? e.CurrentScene()->Name() : ""; }

Widget& OnlineMatchTest::W(Engine& e, const std::string& path) {
  Widget* w = e.CurrentScene() ? e.CurrentScene()->FindWidget(path) : nullptr;
  if (!w) {
    ADD_FAILURE() << "no widget " << path << " in " << SceneOf(e);
    static Widget none;
    return none;
  }
  return *w;
}

TurnBasedGamePlay* OnlineMatchTest::Game(Engine& e) {
  return e.CurrentScene() ? e.CurrentScene()->Find<TurnBasedGamePlay>() : nullptr;
}

SelectMultiplayerSerial* OnlineMatchTest::Wheel(Engine& e) {
  return e.CurrentScene() ? e.CurrentScene()->Find<SelectMultiplayerSerial>() : nullptr;
}

Engine& OnlineMatchTest::AtSeat(int seat) {
  for (auto& d : devices_)
    if (auto* g = Game(*d); g && g->LocalSeat() == seat) return *d;
  ADD_FAILURE() << "nobody at seat " << seat;
  return *devices_[0];
}

bool OnlineMatchTest::AllIn(const std::string& scene) {
  for (size_t d = 0; d < devices_.size(); ++d)
    if (!paused_[d] && SceneOf(*devices_[d]) != scene) return false;
  return true;
}

void OnlineMatchTest::TapTurns(int box) {
  using P = match::MatchFlow::Phase;
  for (size_t d = 0; d < devices_.size(); ++d) {
    if (paused_[d]) continue;
    auto* g = Game(*devices_[d]);
    if (!g || g->flow.CurrentSeat() != g->LocalSeat()) continue;
    const P p = g->flow.phase();
    if (p == P::Picking && g->flow.PersonMayAct()) {
      g->ClickHereCondition();
      for (int c = 0; c < 4; ++c)
        if (g->clickcard[static_cast<size_t>(c)]->Interactable()) {
          g->clickCard(c);
          break;
        }
    } else if (p == P::PoliceTurn && box >= 0 && g->flow.PersonMayAct()) {
      g->ClickHereCondition();
    } else if (p == P::Guessing && box == 1) {
      g->Culprit1ImgClicked();
    } else if (p == P::Guessing && box == 2) {
      g->Culprit2ImgClicked();
    }
  }
}

std::vector<TurnBasedGamePlay*> OnlineMatchTest::Games() {
  std::vector<TurnBasedGamePlay*> out;
  for (auto& d : devices_) out.push_back(Game(*d));
  return out;
}

bool OnlineMatchTest::Logged(const std::string& part) const {
  for (const auto& l : logLines_)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace qv::test
