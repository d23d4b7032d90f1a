#pragma once
// The room bench: one driver script played by N devices at once, each with its own data
// folder, either
//  - in one process: N engines on an in-process hub of the server's rooms, frames in lockstep
//    on a virtual clock (deterministic, no sockets, no wall time; settings stores in memory,
//    the rest of each data folder on disk), or
//  - end to end: one qorvane-server on a free loopback port and N qorvane-drive processes.
// Both give back every device's JSON lines, so one check serves both runs of a scenario.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qv::bench {

struct Scenario {
  // `${DEVICE}` stands for the device number (1 to devices); a line "@2,4 LINE" is run by
  // devices 2 and 4 only. A device's `net cue server-down` stops the server: the hub goes
  // down at the end of that round, a real server is killed (SIGKILL) as soon as the cue is seen.
  std::string script;
  int devices = 4;
  double frameSeconds = 1.0 / 60.0;
  double timeoutSeconds = 15;  // end to end: wall time before the devices are stopped
  double speed = 0;            // end to end: the drivers' --speed; 0 runs the frames in wall time
  // End to end: how many servers to start, with these extra arguments each (a cluster), and
  // which server (0-based) device d uses, serverOf[d - 1]; empty: (d - 1) modulo servers.
  int servers = 1;
  std::vector<std::string> serverArgs{};
  std::vector<int> serverOf{};
};

struct DeviceRun {
  int device = 0;
  int status = -1;  // the driver's exit status; -1 when it was stopped or could not start
  std::vector<nlohmann::json> lines;
  std::string errors;  // what the driver wrote to standard error
  // The lines whose "event" is EVENT, in order.
  std::vector<nlohmann::json> Events(const std::string& event) const;
};

// Reads a scenario script from tests/online/scenarios.
std::string ReadScenario(const std::string& name);
std::string ScriptFor(const std::string& script, int device);

std::vector<DeviceRun> RunInProcess(const Scenario& s);
// SERVER and DRIVE are the paths of the two executables. SERVER_LOGS, when given, gets what the
// servers wrote to standard error over the whole run.
std::vector<DeviceRun> RunProcesses(const Scenario& s, const std::string& server, const std::string& drive,
                                    std::string* serverLogs = nullptr);

}  // namespace qv::bench
