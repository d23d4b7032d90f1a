/*
 * Seats four engines in one room of an in-process hub and steps them together on a virtual clock,
 * so that tests can play whole matches without real waiting. What the server sends a device passes
 * through a sink wrapped in Seat, which hands it on at once or queues it in the device's Gate for
 * Frames to release; what the device sends is noted in the same Gate on its way to the hub. Seat
 * has to come before SpinAndStart, and devices_, paused_ and gates_ share one index. Waiting is
 * done by Until, which steps frames until a condition holds.
 */
#include "online_match/match_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "engine/log.h"
#include "services/net/room_service.h"
#include "settings/keys.h"
#include "settings/localisation.h"

namespace qv::test {

namespace {
size_t U(int i) { return static_cast<size_t>(i); }

// A device's connection that notes what the device sends.
class NotingTransport final : public net::Transport {
 public:
  NotingTransport(std::unique_ptr<net::Transport> inner, std::shared_ptr<OnlineMatchTest::Gate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}
  // The frame is noted before the loss test, so one that lost claims still shows in sent although
  // it is never passed on. With lost unset, every frame goes through.
  void Send(std::string frame) override {
    gate_->sent.push_back(frame);
    if (gate_->lost && gate_->lost(frame)) return;
    inner_->Send(std::move(frame));
  }
  void Close() override { inner_->Close(); }
  void Drop() override { inner_->Drop(); }
  bool RealTime() const override { return inner_->RealTime(); }

 private:
  std::unique_ptr<net::Transport> inner_;
  // Shared with the fixture and the transport factory, so a later connection of the same device
  // notes into the same gate.
  std::shared_ptr<OnlineMatchTest::Gate> gate_;
};
}  // namespace

OnlineMatchTest::OnlineMatchTest() {
  LocalisationSystem::language = LocalisationSystem::English;
  log::SetSink([this](bool, const std::string& line) {
    logLines_.push_back(line);
    if (std::getenv("QV_TEST_LOG")) fprintf(stderr, "%s\n", line.c_str());
  });
}

OnlineMatchTest::~OnlineMatchTest() {
  // The engines go first, while logLines_ can still take what they log. The sink captures this, so
  // it must be removed before the fixture's members are destroyed.
  devices_.clear();
  log::SetSink(nullptr);
  LocalisationSystem::language = LocalisationSystem::English;
}

void OnlineMatchTest::Seat(int mode, int value, const std::string& room, std::array<int, 4> ids) {
  ASSERT_TRUE(ids[0] == 2 || ids == (std::array<int, 4>{1, 2, 3, 4})) << "the passer-by holds only id 1";
  // A test may clear devices_ and seat again; this drops the gates of the earlier devices so that
  // the indexes match.
  gates_.resize(devices_.size());
  const net::RoomOptions withGoal = [&] {
    net::RoomOptions o = net::LobbyRoomOptions();
    o.customRoomProperties = {{"GameMode", mode}, {"GameValue", value}};
    return o;
  }();
  // The next id the room hands out.
  int next = 1;
  // The passer-by creates the room with the goal and takes id 1, so device 1 gets id 2.
  if (ids[0] > 1) {
    EngineOptions o;
    passerBy_ = std::make_unique<Engine>(o);
    net::RoomClient& c = Net(*passerBy_);
    c.SetTransportFactory(hub_.Device(9));
    c.SetNickName("passer-by");
    ASSERT_TRUE(c.ConnectUsingSettings());
    ASSERT_TRUE(Until([&] { return c.IsConnectedAndReady(); }));
    ASSERT_TRUE(c.JoinOrCreateRoom(room, withGoal));
    ASSERT_TRUE(Until([&] { return c.InRoom(); }));
    ++next;
  }
  for (int n = 1; n <= 4; ++n) {
    if (passerBy_ && n > 1) {
      net::RoomClient& pc = Net(*passerBy_);
      // Each join uses up one id. For ids 2, 5, 10, 11: once device 1 holds 2, the passer-by
      // leaves, joins and leaves as 3 and as 4, and device 2 gets 5; then it burns 6 to 9 before
      // device 3. Ids that do not ascend skip the loop and fail the check after it.
      while (next < ids[U(n - 1)]) {
        if (!pc.InRoom()) {
          ASSERT_TRUE(pc.JoinRoom(room));
          ASSERT_TRUE(Until([&] { return pc.InRoom(); }));
          ++next;
        }
        ASSERT_TRUE(pc.LeaveRoom(false));
        ASSERT_TRUE(Until([&] { return !pc.InRoom() && pc.IsConnectedAndReady(); }));
      }
    }
    ASSERT_EQ(next, ids[U(n - 1)]) << "ids ascend";
    EngineOptions o;
    o.seed = static_cast<uint64_t>(n);
    devices_.push_back(std::make_unique<Engine>(o));
    paused_.push_back(false);
    gates_.push_back(std::make_shared<Gate>());
    Engine& e = *devices_.back();
    e.Store().SetInt(keys::sound_on, 0);
    net::RoomClient& c = Net(e);
    auto gate = gates_.back();
    c.SetTransportFactory([inner = hub_.Device(n), gate](const net::ClientSettings& s, net::TransportSink sink) {
      return std::make_unique<NotingTransport>(inner(s, [gate, sink](net::TransportEvent ev) {
        // The last condition keeps the order: after split or delay is switched off, a new event
        // must not overtake those still held. With delay 6, an event arriving at gate frame 100 is
        // due at frame 106.
        if (gate->split || gate->delay > 0 || !gate->held.empty())
          gate->held.push_back({sink, std::move(ev), gate->frame + gate->delay});
        else
          sink(std::move(ev));
      }), gate);
    });
    c.SetNickName("p" + std::to_string(n));
    c.SetLocalPlayerProperties({{"PlayerImgPro", n}});
    c.SetAutomaticallySyncScene(true);
    ASSERT_TRUE(c.ConnectUsingSettings());
    ASSERT_TRUE(Until([&] { return c.IsConnectedAndReady(); }));
    ASSERT_TRUE(c.JoinOrCreateRoom(room, n == 1 ? withGoal : net::LobbyRoomOptions()));
    ASSERT_TRUE(Until([&] { return c.InRoom(); }));
    EXPECT_EQ(c.LocalPlayer().ActorNumber(), ids[U(n - 1)]);
    ++next;
  }
  // With ids such as 2, 3, 4, 5 the loop above never runs, so the passer-by is still in the room
  // here. It must leave for the count to be 4 and for device 1 to be the master client.
  if (passerBy_) {
    if (Net(*passerBy_).InRoom()) {
      Net(*passerBy_).LeaveRoom(false);
      ASSERT_TRUE(Until([&] { return !Net(*passerBy_).InRoom(); }));
    }
    passerBy_.reset();
  }
  ASSERT_TRUE(Until([&] { return Net(Dev(3)).CurrentRoom().PlayerCount() == 4 && Net(Dev(0)).CurrentRoom().PlayerCount() == 4; }));
  ASSERT_TRUE(Net(Dev(0)).IsMasterClient());
}

std::string OnlineMatchTest::SeatInLanguage(int lang, int mode, int value, const std::string& room,
                                            const std::string& nick) {
  const std::string tag = lang == keys::langsysBangla ? "bn" : "en";
  devices_.clear();
  paused_.clear();
  Seat(mode, value, room + tag);
  for (int d = 0; d < static_cast<int>(devices_.size()); ++d) {
    Dev(d).Store().SetInt(keys::langsys, lang);
    // A nick of 20 characters is cut to 15 and given the device's number, so the four names stay
    // distinct at 16.
    if (!nick.empty()) Net(Dev(d)).SetNickName(nick.substr(0, 15) + std::to_string(d + 1));
  }
  return tag;
}

void OnlineMatchTest::Frames(int n) {
  for (int i = 0; i < n; ++i) {
    if (passerBy_) passerBy_->Frame(kFrame);
    for (size_t d = 0; d < devices_.size(); ++d) {
      // A paused device gets no frame and its gate's count stands still, but the hub below steps
      // on, so the server's time passes for it.
      if (paused_[d]) continue;
      // What is due: late, all of it; split (or what was held while split), a message a frame,
      // and what closes or opens a connection with it.
      if (d < gates_.size()) {
        Gate& gate = *gates_[d];
        ++gate.frame;
        while (!gate.held.empty() && gate.held.front().due <= gate.frame) {
          Gate::Held h = std::move(gate.held.front());
          // Taken off the queue before the sink runs, so whatever the sink sets off finds the
          // queue without it.
          gate.held.pop_front();
          const bool frame = h.ev.kind == net::TransportEvent::Kind::Frame;
          h.sink(std::move(h.ev));
          // Only a message ends the step. With an opening and two messages held under split, this
          // frame hands over the opening and the first message, the next frame the second. With a
          // delay and no split, all that is due goes at once.
          if (frame && (gate.split || gate.delay == 0)) break;
        }
      }
      devices_[d]->Frame(kFrame);
    }
    hub_.Step(kFrame);
  }
}

bool OnlineMatchTest::Until(const std::function<bool()>& pred, double seconds) {
  const int limit = static_cast<int>(seconds / kFrame);
  // The condition is tested before each frame and once more on return, even when it has just held,
  // so a predicate that taps acts again and must still be true then.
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
  // Queued only after the wheel has stopped, so that the spin cannot use up draws meant for the
  // deal.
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
    // An empty widget stands in, so the test goes on to report the failure instead of crashing on
    // a null reference.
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

// Seats need not follow device order, so each device's match is asked; a device without a match is
// passed over.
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

// Each device acts on its own view of the match. The phase is read once, before any tap, so a
// device makes at most one kind of move per call. With box 0 the Police opens the deck but no
// branch picks a culprit, which leaves the guess to the timer.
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
  // Entries follow device order, with a null for a device that shows no match.
  for (auto& d : devices_) out.push_back(Game(*d));
  return out;
}

bool OnlineMatchTest::Logged(const std::string& part) const {
  for (const auto& l : logLines_)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace qv::test
