// A whole online match by four qorvane-drive processes on three cluster nodes: the room is
// made on one node, found by name on a second, from the lobby list and at random on the third.
#include <gtest/gtest.h>

#include "cluster/cluster_fixture.h"
#include "online/bench.h"

namespace qv::cluster_test {
namespace {

TEST(ClusterMatch, FourDevicesOnThreeNodesPlayAWholeMatch) {
  RedisServer redis;
  ASSERT_TRUE(redis.Start());
  bench::Scenario s{bench::ReadScenario("whole_match.drive")};
  s.speed = 15;
  s.timeoutSeconds = 90;
  s.servers = 3;
  s.serverArgs = {"--threads", "1", "--cluster", "redis://127.0.0.1:" + std::to_string(redis.Port())};
  // Device 1 creates on node 1; 2 joins by name from node 2; 3 from node 3's list; 4 at random
  // from node 2.
  s.serverOf = {0, 1, 2, 1};
  const auto runs = bench::RunProcesses(s, QV_SERVER_EXE, QV_DRIVE_EXE);
  ASSERT_EQ(runs.size(), 4u);
  std::vector<std::string> first;
  for (const bench::DeviceRun& r : runs) {
    SCOPED_TRACE("device " + std::to_string(r.device) + ": " + r.errors);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> shown;
    for (const auto& l : r.lines)
      if (l.contains("path") && l.contains("text")) shown.push_back(l.value("path", "") + "=" + l.value("text", ""));
    if (first.empty()) first = shown;
    EXPECT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown, first) << "every device shows the same scores after level 1";
    // Devices 2 to 4 reached a node that does not hold the room and were moved to node 1.
    bool moved = false;
    for (const auto& l : r.Events("log")) moved = moved || l.value("text", "").find("following") != std::string::npos;
    EXPECT_EQ(moved, r.device != 1);
    auto scenes = r.Events("scene");
    ASSERT_FALSE(scenes.empty());
    EXPECT_EQ(scenes.back().value("name", ""), "ResultActivityOnline");
  }
}

}  // namespace
}  // namespace qv::cluster_test
