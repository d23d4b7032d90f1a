// The lobby with a thousand rooms listed: one frame of the screen (the engine's frame and the
// drawing offscreen at 1280x720), and applying a room-list report of a thousand rooms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "frontend/offscreen.h"
#include "online/room_listing.h"
#include "server/loopback.h"
#include "services/net/client.h"

namespace {

constexpr double kFrame = 1.0 / 60.0;

std::vector<qv::net::RoomInfo> Rooms(int n, const std::string& stem = "room-") {
  std::vector<qv::net::RoomInfo> rooms;
  rooms.reserve(n);
  for (int i = 0; i < n; ++i) rooms.push_back({stem + std::to_string(i), 1 + i % 3, 4, false});
  return rooms;
}

// A joiner's lobby on an in-process hub, connected and in the lobby.
struct Lobby {
  qv::net::LoopbackHub hub;
  std::unique_ptr<qv::Engine> engine;
  qv::RoomListingMenu* list = nullptr;

  bool Open(std::string& error) {
    engine = std::make_unique<qv::Engine>(qv::EngineOptions{});
    auto* net = engine->Service<qv::net::RoomClient>();
    if (!net) return (error = "no room client", false);
    net->SetTransportFactory(hub.Device(1));
    if (!engine->LoadSceneNow("GameLobby")) return (error = engine->LastError(), false);
    for (int i = 0; i < 120 && !net->InLobby(); ++i) Frame();
    list = engine->CurrentScene()->Find<qv::RoomListingMenu>();
    if (!net->InLobby() || !list) return (error = "the lobby did not reach the server's lobby", false);
    return true;
  }
  void Frame() {
    engine->Frame(kFrame);
    hub.Step(kFrame);
  }
};

void BM_LobbyFrameWithAThousandRooms(benchmark::State& state) {
  Lobby lobby;
  std::string error;
  auto canvas = qv::frontend::OffscreenCanvas::Create(error);
  if (!canvas || !lobby.Open(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  lobby.list->OnRoomListUpdate(Rooms(1000));
  lobby.Frame();
  canvas->Render(*lobby.engine);  // warm the caches
  for (auto _ : state) {
    lobby.Frame();
    canvas->Render(*lobby.engine);
  }
  state.counters["rows"] = static_cast<double>(lobby.list->_listing.size());
}
BENCHMARK(BM_LobbyFrameWithAThousandRooms)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A report of a thousand new rooms applied to an empty list.
void BM_RoomListUpdateOfAThousandRooms(benchmark::State& state) {
  Lobby lobby;
  std::string error;
  if (!lobby.Open(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto rooms = Rooms(1000);
  for (auto _ : state) {
    lobby.list->OnRoomListUpdate(rooms);
    state.PauseTiming();
    lobby.list->Clear();
    lobby.Frame();  // the rows' objects go at the end of the frame
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RoomListUpdateOfAThousandRooms)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same thousand rooms reported again (no row changes) and a thousand removed.
void BM_RoomListRepeatAndRemoveOfAThousandRooms(benchmark::State& state) {
  Lobby lobby;
  std::string error;
  if (!lobby.Open(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto rooms = Rooms(1000);
  auto removed = rooms;
  for (auto& r : removed) r.removedFromList = true;
  for (auto _ : state) {
    state.PauseTiming();
    lobby.list->OnRoomListUpdate(rooms);
    state.ResumeTiming();
    lobby.list->OnRoomListUpdate(rooms);
    lobby.list->OnRoomListUpdate(removed);
    state.PauseTiming();
    lobby.Frame();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RoomListRepeatAndRemoveOfAThousandRooms)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
