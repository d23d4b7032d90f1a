// Room scenarios played by four devices: in one process on the hub's virtual clock, and end
// to end with a real qorvane-server and four qorvane-drive processes. One check serves both.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "bench.h"

namespace qv::bench {
namespace {

std::string Describe(const DeviceRun& r) {
  std::string s = "device " + std::to_string(r.device) + " (status " + std::to_string(r.status) + "):\n";
  for (auto& l : r.lines) s += "  " + l.dump() + "\n";
  return s + r.errors;
}

// Every device is in the same room, with the same four members, and sees each other device
// under its nickname with the avatar index that device stored before connecting, in its last
// status line; all of them name MASTER as the master client.
void ExpectFourInOneRoom(const std::vector<DeviceRun>& runs, int master = 1) {
  ASSERT_EQ(runs.size(), 4u);
  std::set<int> actors;
  std::map<int, std::string> firstSeen;  // actor -> nickname, as the first device saw it
  for (const DeviceRun& r : runs) {
    SCOPED_TRACE(Describe(r));
    EXPECT_EQ(r.status, 0);
    auto status = r.Events("net");
    ASSERT_FALSE(status.empty());
    const auto& st = status.back();
    EXPECT_EQ(st.value("state", ""), "Joined");
    EXPECT_EQ(st.value("room", ""), "bench-room");
    EXPECT_EQ(st.value("master", 0), master);
    actors.insert(st.value("actor", 0));
    ASSERT_TRUE(st.contains("players"));
    ASSERT_EQ(st["players"].size(), 4u);
    std::set<std::string> nicks;
    for (auto& p : st["players"]) {
      const std::string nick = p.value("nick", "");
      nicks.insert(nick);
      ASSERT_EQ(nick.rfind("player", 0), 0u) << nick;
      const int device = std::stoi(nick.substr(6));
      EXPECT_EQ(p["props"].value("PlayerImgPro", -1), device) << nick;
      EXPECT_FALSE(p.value("inactive", false)) << nick;
      EXPECT_EQ(p.value("local", false), device == r.device) << nick;
      auto [it, fresh] = firstSeen.emplace(p.value("a", 0), nick);
      EXPECT_EQ(it->second, nick) << "devices disagree about player " << it->first;
    }
    EXPECT_EQ(nicks.size(), 4u);
  }
  EXPECT_EQ(actors, (std::set<int>{1, 2, 3, 4}));
}

TEST(RoomBench, FourDevicesJoinOneRoomInOneProcess) {
  Scenario s{ReadScenario("four_join.drive")};
  auto runs = RunInProcess(s);
  ExpectFourInOneRoom(runs);
  // Deterministic: devices take the actor numbers of their order, every run.
  for (auto& r : runs) EXPECT_EQ(r.Events("net").at(0).value("actor", 0), r.device);
  auto again = RunInProcess(s);
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(again[i].Events("net"), runs[i].Events("net"));
}

TEST(RoomBench, FourDevicesJoinOneRoomEndToEnd) {
  Scenario s{ReadScenario("four_join.drive")};
  ExpectFourInOneRoom(RunProcesses(s, QV_BENCH_SERVER, QV_BENCH_DRIVE));
}

// The three who stayed saw device 4 keep its place while it was away; afterwards all four are
// back as before, device 4 under its old player id. When device 4 was the master client (it
// can be, end to end, where the devices join in any order), the role went to the lowest id
// still there and stayed there.
void ExpectDropAndReturn(const std::vector<DeviceRun>& runs) {
  ASSERT_EQ(runs.size(), 4u);
  int before = 0;
  const auto seenByFirst = runs[0].Events("net");
  ASSERT_FALSE(seenByFirst.empty()) << Describe(runs[0]);
  for (auto& p : seenByFirst.at(0)["players"])
    if (p.value("nick", "") == "player4") before = p.value("a", 0);
  ExpectFourInOneRoom(runs, before == 1 ? 2 : 1);
  EXPECT_EQ(runs[3].Events("net").back().value("actor", 0), before);
  for (const DeviceRun& r : runs) {
    SCOPED_TRACE(Describe(r));
    auto status = r.Events("net");
    ASSERT_EQ(status.size(), r.device == 4 ? 1u : 2u);
    if (r.device == 4) continue;
    const auto& away = status[0];
    ASSERT_EQ(away["players"].size(), 4u);
    for (auto& p : away["players"])
      EXPECT_EQ(p.value("inactive", false), p.value("nick", "") == "player4") << p.dump();
  }
}

TEST(RoomBench, ADroppedDeviceComesBackToItsPlaceInOneProcess) {
  ExpectDropAndReturn(RunInProcess(Scenario{ReadScenario("drop_rejoin.drive")}));
}

TEST(RoomBench, ADroppedDeviceComesBackToItsPlaceEndToEnd) {
  ExpectDropAndReturn(RunProcesses(Scenario{ReadScenario("drop_rejoin.drive")}, QV_BENCH_SERVER, QV_BENCH_DRIVE));
}

}  // namespace
}  // namespace qv::bench
