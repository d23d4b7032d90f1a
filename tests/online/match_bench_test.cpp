// The online wheel, the start of the match and a whole match played by four devices on the room
// bench: in one process, and as four qorvane-drive processes with a real server.
#include <gtest/gtest.h>

#include <set>

#include "bench.h"
#include "settings/localisation.h"

namespace qv::bench {
namespace {

// The texts of the widgets the script showed, in order.
std::vector<std::string> Shown(const DeviceRun& r) {
  std::vector<std::string> out;
  for (const auto& l : r.lines)
    if (l.contains("path") && l.contains("text")) out.push_back(l.value("path", "") + "=" + l.value("text", ""));
  return out;
}

void ExpectTheSameTableEverywhere(const std::vector<DeviceRun>& runs) {
  ASSERT_EQ(runs.size(), 4u);
  const auto first = Shown(runs[0]);
  ASSERT_EQ(first.size(), 9u) << runs[0].errors;
  std::set<std::string> serials;
  for (size_t i = 0; i < 4; ++i) serials.insert(first[i].substr(first[i].find('=') + 1));
  EXPECT_EQ(serials, (std::set<std::string>{"1", "2", "3", "4"}));
  for (const DeviceRun& r : runs) {
    std::string all;
    for (auto& l : r.lines) all += l.dump() + "\n";
    SCOPED_TRACE("device " + std::to_string(r.device) + ":\n" + all + r.errors);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Shown(r), first) << "every device shows the same serials, scores and first turn";
    auto scenes = r.Events("scene");
    ASSERT_FALSE(scenes.empty());
    EXPECT_EQ(scenes.back().value("name", ""), "MultiplayerGamePlay");
  }
}

TEST(RoomBench, TheWheelSeatsFourDevicesAlikeAndTheMatchStartsInOneProcess) {
  LocalisationSystem::Init();
  Scenario s{ReadScenario("wheel_match.drive")};
  ExpectTheSameTableEverywhere(RunInProcess(s));
}

TEST(RoomBench, TheWheelSeatsFourDevicesAlikeAndTheMatchStartsEndToEnd) {
  Scenario s{ReadScenario("wheel_match.drive")};
  s.timeoutSeconds = 60;
  ExpectTheSameTableEverywhere(RunProcesses(s, QV_BENCH_SERVER, QV_BENCH_DRIVE));
}

// Four players from the menu through the lobby (by name, from the list, at random), the ready
// marks, the wheel and both levels to the result screen; the scores after level 1 agree.
void ExpectAWholeMatchEverywhere(const std::vector<DeviceRun>& runs) {
  ASSERT_EQ(runs.size(), 4u);
  const auto first = Shown(runs[0]);
  ASSERT_EQ(first.size(), 4u) << runs[0].errors;
  for (const DeviceRun& r : runs) {
    SCOPED_TRACE("device " + std::to_string(r.device) + ": " + r.errors);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Shown(r), first) << "every device shows the same scores after level 1";
    auto scenes = r.Events("scene");
    ASSERT_FALSE(scenes.empty());
    EXPECT_EQ(scenes.back().value("name", ""), "ResultActivityOnline");
  }
}

TEST(RoomBench, FourPlayersPlayAWholeMatchFromTheMenuToTheResultInOneProcess) {
  LocalisationSystem::Init();
  Scenario s{ReadScenario("whole_match.drive")};
  ExpectAWholeMatchEverywhere(RunInProcess(s));
}

TEST(RoomBench, FourPlayersPlayAWholeMatchFromTheMenuToTheResultEndToEnd) {
  Scenario s{ReadScenario("whole_match.drive")};
  s.speed = 15;
  s.timeoutSeconds = 60;
  ExpectAWholeMatchEverywhere(RunProcesses(s, QV_BENCH_SERVER, QV_BENCH_DRIVE));
}

// The room server dies mid-level: every device is cut off, retries with back-off (a handful of
// connections in the room's 30 s keep time, not one a frame), then gives up and is on the menu.
void ExpectBackOffAfterTheServerDied(const std::vector<DeviceRun>& runs) {
  ASSERT_EQ(runs.size(), 4u);
  for (const DeviceRun& r : runs) {
    std::string all;
    for (auto& l : r.lines)
      if (l.value("event", "") != "log") all += l.dump() + "\n";
    SCOPED_TRACE("device " + std::to_string(r.device) + ":\n" + all + r.errors);
    EXPECT_EQ(r.status, 0);
    auto st = r.Events("net");
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].value("room", ""), "r1");
    EXPECT_EQ(st[0].value("scene", ""), "MultiplayerGamePlay");
    const int tries = st[1].value("attempts", 0) - st[0].value("attempts", 0);
    EXPECT_GE(tries, 6);
    EXPECT_LE(tries, 10);
    EXPECT_EQ(st[1].value("rejoinEnd", ""), "ServerGone");
    EXPECT_EQ(st[1].value("state", ""), "Disconnected");
    auto scenes = r.Events("scene");
    ASSERT_FALSE(scenes.empty());
    EXPECT_EQ(scenes.back().value("name", ""), "Menu");
  }
}

TEST(RoomBench, TheServerDiesMidMatchAndEveryDeviceBacksOffThenGivesUpInOneProcess) {
  LocalisationSystem::Init();
  Scenario s{ReadScenario("server_down.drive")};
  ExpectBackOffAfterTheServerDied(RunInProcess(s));
}

TEST(RoomBench, TheServerDiesMidMatchAndEveryDeviceBacksOffThenGivesUpEndToEnd) {
  Scenario s{ReadScenario("server_down.drive")};
  s.speed = 15;
  s.timeoutSeconds = 60;
  ExpectBackOffAfterTheServerDied(RunProcesses(s, QV_BENCH_SERVER, QV_BENCH_DRIVE));
}

// The master's connection cut mid-level and, for whoever is master then, in the police phase:
// the four play on to the result and agree on the scores after level 1 and on the ranking. No
// device loses its connection but by those cuts.
void ExpectTheMatchToSurviveTheMastersDrops(const std::vector<DeviceRun>& runs) {
  ASSERT_EQ(runs.size(), 4u);
  const auto first = Shown(runs[0]);
  int drops = 0;
  for (const DeviceRun& r : runs) {
    std::string all;
    for (auto& l : r.lines)
      if (l.value("event", "") != "log" || l.value("error", false)) all += l.dump() + "\n";
    SCOPED_TRACE("device " + std::to_string(r.device) + ":\n" + all + r.errors);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Shown(r).size(), 12u);
    EXPECT_EQ(Shown(r), first) << "every device shows the same scores and ranking";
    auto scenes = r.Events("scene");
    ASSERT_FALSE(scenes.empty());
    EXPECT_EQ(scenes.back().value("name", ""), "ResultActivityOnline");
    const auto cut = r.Events("drop");
    drops += static_cast<int>(cut.size());
    for (const auto& d : cut) EXPECT_TRUE(d.value("master", false));
    if (r.device == 1) {
      EXPECT_EQ(cut.size(), 1u);
    }
    // A cut of our own reads "the connection was cut"; anything else is the server's or the
    // network's doing, and says why.
    for (const auto& l : r.Events("log")) {
      const std::string text = l.value("text", "");
      if (text.starts_with("Disconnected from ")) {
        EXPECT_TRUE(text.ends_with("(ConnectionLost: the connection was cut)")) << text;
      }
    }
  }
  EXPECT_EQ(drops, 2);
}

TEST(RoomBench, TheMatchSurvivesTheMastersDropsInOneProcess) {
  LocalisationSystem::Init();
  Scenario s{ReadScenario("master_drop.drive")};
  ExpectTheMatchToSurviveTheMastersDrops(RunInProcess(s));
}

TEST(RoomBench, TheMatchSurvivesTheMastersDropsEndToEnd) {
  Scenario s{ReadScenario("master_drop.drive")};
  s.speed = 15;
  s.timeoutSeconds = 90;
  std::string serverLog;
  const auto runs = RunProcesses(s, QV_BENCH_SERVER, QV_BENCH_DRIVE, &serverLog);
  ExpectTheMatchToSurviveTheMastersDrops(runs);
  // Once, however the check ended: who cut whom off, and how late the server's loops ran.
  if (HasFailure()) ADD_FAILURE() << "the server's log:\n" << serverLog;
}

}  // namespace
}  // namespace qv::bench
