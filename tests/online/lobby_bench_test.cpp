// The lobby played through by four devices from the main menu to the master client's start,
// on the room bench: in one process, and as four qorvane-drive processes with a real server.
#include <gtest/gtest.h>

#include <set>

#include "bench.h"
#include "settings/localisation.h"

namespace qv::bench {
namespace {

void ExpectEveryoneAtTheSeatingScreen(const std::vector<DeviceRun>& runs) {
  ASSERT_EQ(runs.size(), 4u);
  std::set<int> actors;
  for (const DeviceRun& r : runs) {
    std::string all;
    for (auto& l : r.lines) all += l.dump() + "\n";
    SCOPED_TRACE("device " + std::to_string(r.device) + ":\n" + all + r.errors);
    EXPECT_EQ(r.status, 0);
    auto scenes = r.Events("scene");
    ASSERT_FALSE(scenes.empty());
    EXPECT_EQ(scenes.back().value("name", ""), "SelectMultiplayerSerial");
    auto status = r.Events("net");
    ASSERT_EQ(status.size(), 1u);
    const auto& st = status[0];
    EXPECT_EQ(st.value("room", ""), "r1");
    EXPECT_EQ(st.value("scene", ""), "SelectMultiplayerSerial");
    EXPECT_EQ(st.value("players", nlohmann::json::array()).size(), 4u);
    // The creator's two-level goal, written once; the other hosts entered as members.
    EXPECT_EQ(st["roomProps"].value("GameMode", 0), 3);
    EXPECT_EQ(st["roomProps"].value("GameValue", 0), 2);
    actors.insert(st.value("actor", 0));
    bool paid = false;
    for (auto& l : r.lines)
      if (l.value("key", "") == "qor_coins") paid = l.value("value", 0) == 400;
    EXPECT_TRUE(paid) << "each entry costs 100 coins";
  }
  EXPECT_EQ(actors, (std::set<int>{1, 2, 3, 4}));
}

TEST(RoomBench, FourHostsMeetInOneRoomAndTheCreatorStartsItInOneProcess) {
  // The devices share this process's text table: build it before their threads read it.
  LocalisationSystem::Init();
  Scenario s{ReadScenario("lobby_start.drive")};
  ExpectEveryoneAtTheSeatingScreen(RunInProcess(s));
}

TEST(RoomBench, FourHostsMeetInOneRoomAndTheCreatorStartsItEndToEnd) {
  Scenario s{ReadScenario("lobby_start.drive")};
  s.timeoutSeconds = 30;
  ExpectEveryoneAtTheSeatingScreen(RunProcesses(s, QV_BENCH_SERVER, QV_BENCH_DRIVE));
}

}  // namespace
}  // namespace qv::bench
