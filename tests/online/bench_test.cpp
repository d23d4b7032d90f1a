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
// under its nickname with the avatar index that device stored before connecting.
void ExpectFourInOneRoom(const std::vector<DeviceRun>& runs) {
  ASSERT_EQ(runs.size(), 4u);
  std::set<int> actors;
  std::map<int, std::string> firstSeen;  // actor -> nickname, as the first device saw it
  for (const DeviceRun& r : runs) {
    SCOPED_TRACE(Describe(r));
    EXPECT_EQ(r.status, 0);
    auto status = r.Events("net");
    ASSERT_EQ(status.size(), 1u);
    const auto& st = status[0];
    EXPECT_EQ(st.value("state", ""), "Joined");
    EXPECT_EQ(st.value("room", ""), "bench-room");
    EXPECT_EQ(st.value("master", 0), 1);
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

}  // namespace
}  // namespace qv::bench
