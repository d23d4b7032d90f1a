#include "bench.h"

#include <algorithm>
#include <condition_variable>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "engine/driver.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "server/loopback.h"
#include "services/net/room_service.h"

extern char** environ;

namespace qv::bench {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A fresh folder under the temporary directory, removed with the object.
class TempRoot {
 public:
  TempRoot() {
    std::string tmpl = (fs::temp_directory_path() / "qorvane-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempRoot() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path Device(int d) const {
    fs::path p = path_ / ("device" + std::to_string(d));
    fs::create_directories(p);
    return p;
  }

 private:
  fs::path path_;
};

std::vector<json> ParseLines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    json j = json::parse(line, nullptr, false);
    out.push_back(j.is_discarded() ? json{{"event", "unparsed"}, {"text", line}} : std::move(j));
  }
  return out;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const char* AssetsDir() {
  const char* a = std::getenv("QV_ASSETS");
  return a && *a ? a : QV_DEFAULT_ASSETS;
}

// The device whose script this thread runs; log lines go to its output.
thread_local int tlsDevice = -1;

// Devices take turns, one at a time and in their order: each runs its script up to the start
// of its next frame, then hands over; after the last device the round ends (the hub steps).
// So only one thread ever runs, the screens' process-wide fields are never raced for, and
// a run does not depend on how the threads are scheduled.
class Turns {
 public:
  Turns(int devices, std::function<void()> endOfRound)
      : active_(static_cast<std::size_t>(devices), true), endOfRound_(std::move(endOfRound)) {}
  void Begin(int me) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return turn_ == me; });
  }
  // At the start of a frame of device ME: the others run theirs, then this one goes on.
  void Frame(int me) {
    std::unique_lock lock(mu_);
    PassOn(me);
    cv_.wait(lock, [&] { return turn_ == me; });
  }
  void End(int me) {
    std::lock_guard lock(mu_);
    active_[static_cast<std::size_t>(me)] = false;
    PassOn(me);
  }

 private:
  void PassOn(int me) {
    const int n = static_cast<int>(active_.size());
    int next = me;
    for (int k = 0; k < n; ++k) {
      next = (next + 1) % n;
      if (next == 0) endOfRound_();
      if (active_[static_cast<std::size_t>(next)]) {
        turn_ = next;
        cv_.notify_all();
        return;
      }
    }
    turn_ = -1;  // every script has ended
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int turn_ = 0;
  std::vector<bool> active_;
  std::function<void()> endOfRound_;
};

}  // namespace

std::vector<json> DeviceRun::Events(const std::string& event) const {
  std::vector<json> out;
  for (auto& l : lines)
    if (l.is_object() && l.value("event", "") == event) out.push_back(l);
  return out;
}

std::string ReadScenario(const std::string& name) { return ReadAll(fs::path(QV_BENCH_SCENARIOS) / name); }

std::string ScriptFor(const std::string& script, int device) {
  std::string out;
  std::istringstream in(script);
  std::string line;
  const std::string mark = "${DEVICE}";
  while (std::getline(in, line)) {
    // "@2,4 LINE": only devices 2 and 4 run LINE; the others get a blank line, so line
    // numbers in messages stay those of the scenario file.
    if (!line.empty() && line[0] == '@') {
      auto space = line.find(' ');
      std::string list = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
      bool mine = false;
      std::istringstream ids(list);
      for (std::string id; std::getline(ids, id, ',');) mine = mine || id == std::to_string(device);
      line = mine && space != std::string::npos ? line.substr(space + 1) : "";
    }
    for (auto at = line.find(mark); at != std::string::npos; at = line.find(mark, at))
      line.replace(at, mark.size(), std::to_string(device));
    out += line + "\n";
  }
  return out;
}

// ------------------------------------------------------------ one process

std::vector<DeviceRun> RunInProcess(const Scenario& s) {
  TempRoot root;
  net::LoopbackHub hub;
  struct Device {
    std::unique_ptr<Engine> engine;
    std::ostringstream out, err;
    std::unique_ptr<Driver> driver;
    int status = -1;
  };
  std::vector<std::unique_ptr<Device>> devices;
  for (int d = 1; d <= s.devices; ++d) {
    auto dev = std::make_unique<Device>();
    EngineOptions o;
    o.assetsDir = AssetsDir();
    o.dataDir = root.Device(d).string();
    o.seed = static_cast<std::uint64_t>(d);
    // A store in memory: the devices live for one run, and disk writes would be most of its time.
    dev->engine = std::make_unique<Engine>(o, std::make_unique<MemorySettingsStore>());
    if (auto* net = dev->engine->Service<net::RoomClient>()) net->SetTransportFactory(hub.Device(d));
    dev->driver = std::make_unique<Driver>(*dev->engine, dev->out, dev->err, s.frameSeconds);
    devices.push_back(std::move(dev));
  }
  // Every driver took the one log sink in turn; log lines go to the device whose thread wrote them.
  log::SetSink([&devices](bool isError, const std::string& line) {
    if (tlsDevice < 0) return;
    json ev = {{"event", "log"}, {"text", line}};
    if (isError) ev["error"] = true;
    devices[tlsDevice]->driver->Print(ev);
  });

  // The server dies on cue; the hub stays down for the rest of the run.
  net::SetCueHandler([&hub](Engine&, const std::string& name) {
    if (name == "server-down") hub.SetServerUp(false);
  });

  // Every device runs one frame a round; between rounds the hub serves them in their order.
  Turns turns(s.devices, [&hub, &s] {
    const int device = std::exchange(tlsDevice, -1);
    hub.Step(s.frameSeconds);
    tlsDevice = device;
  });
  for (int i = 0; i < s.devices; ++i) devices[i]->engine->AddFramePoller([&turns, i] { turns.Frame(i); });

  std::vector<std::thread> threads;
  for (int i = 0; i < s.devices; ++i) {
    threads.emplace_back([&, i] {
      tlsDevice = i;
      turns.Begin(i);
      std::istringstream in(ScriptFor(s.script, i + 1));
      devices[i]->status = devices[i]->driver->RunScript(in);
      turns.End(i);
    });
  }
  for (auto& t : threads) t.join();
  log::SetSink({});
  net::SetCueHandler({});

  std::vector<DeviceRun> runs;
  for (int i = 0; i < s.devices; ++i) {
    DeviceRun r;
    r.device = i + 1;
    r.status = devices[i]->status;
    r.lines = ParseLines(devices[i]->out.str());
    r.errors = devices[i]->err.str();
    runs.push_back(std::move(r));
  }
  return runs;
}

// ------------------------------------------------------------ processes

namespace {

struct Child {
  pid_t pid = -1;
  int status = -1;
  bool done = false;
};

// Starts ARGS with standard output and error sent to files, or standard error to a pipe.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& err, int errPipe = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (errPipe >= 0)
    posix_spawn_file_actions_adddup2(&fa, errPipe, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Reads the server's log until it names its port; the rest of its log is drained by a thread.
int ReadPort(int fd, std::string& log, std::chrono::steady_clock::time_point deadline) {
  const std::string mark = "listening on 127.0.0.1:";
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto at = log.find(mark); at != std::string::npos) {
      auto end = log.find_first_not_of("0123456789", at + mark.size());
      if (end != std::string::npos) return std::atoi(log.substr(at + mark.size(), end - at - mark.size()).c_str());
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return -1;
    log.append(buf, static_cast<std::size_t>(n));
  }
  return -1;
}

}  // namespace

std::vector<DeviceRun> RunProcesses(const Scenario& s, const std::string& serverExe, const std::string& driveExe,
                                    std::string* serverLogs) {
  TempRoot root;
  std::vector<DeviceRun> runs(static_cast<std::size_t>(s.devices));
  for (int i = 0; i < s.devices; ++i) runs[i].device = i + 1;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(s.timeoutSeconds * 1000));

  // One server, or several nodes of a cluster (each with its own log and games file).
  std::vector<Child> servers(static_cast<std::size_t>(std::max(1, s.servers)));
  std::vector<int> ports;
  std::vector<std::thread> drains;
  std::vector<std::string> logs(servers.size());  // each server's own, whole
  std::string serverLog;
  for (std::size_t n = 0; n < servers.size(); ++n) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) break;
    const std::string tag = n ? std::to_string(n + 1) : "";
    // A loaded test machine runs late anyway: these matches are not about turning joins away
    // as busy (the longest bound).
    std::vector<std::string> args{serverExe, "--listen", "127.0.0.1:0", "--busy-lag", "60000",
                                  "--db", (root.path() / ("games" + tag + ".db")).string()};
    args.insert(args.end(), s.serverArgs.begin(), s.serverArgs.end());
    servers[n].pid = Spawn(args, root.path() / ("server" + tag + ".out"), {}, pipeFds[1]);
    close(pipeFds[1]);
    std::string& log = logs[n];
    ports.push_back(servers[n].pid > 0 ? ReadPort(pipeFds[0], log, deadline) : -1);
    serverLog += log;
    // Kept whole: when a device is cut off, the server's side says by whom and why.
    drains.emplace_back([fd = pipeFds[0], &log] {
      char buf[4096];
      for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) log.append(buf, static_cast<std::size_t>(got));
      close(fd);
    });
  }
  const bool up = ports.size() == servers.size() && std::all_of(ports.begin(), ports.end(), [](int p) { return p > 0; });
  auto portOf = [&](int device) {
    const std::size_t k = device - 1 < static_cast<int>(s.serverOf.size()) ? s.serverOf[device - 1] : (device - 1) % ports.size();
    return ports[std::min(k, ports.size() - 1)];
  };

  std::vector<Child> drives(static_cast<std::size_t>(s.devices));
  if (up) {
    for (int i = 0; i < s.devices; ++i) {
      const int port = portOf(i + 1);
      fs::path dir = root.Device(i + 1);
      std::ofstream(dir / "script.drive") << ScriptFor(s.script, i + 1);
      std::vector<std::string> args{driveExe, "--data-dir", dir.string(), "--seed", std::to_string(i + 1), "--frame",
                                    std::to_string(s.frameSeconds), "--server", "127.0.0.1:" + std::to_string(port),
                                    "--script", (dir / "script.drive").string()};
      if (s.speed > 0) args.insert(args.end(), {"--speed", std::to_string(s.speed)});
      drives[i].pid = Spawn(args, dir / "out.jsonl", dir / "err.txt");
      drives[i].done = drives[i].pid <= 0;
    }
    // Reads what the devices printed since the last look and kills the server on its cue.
    std::vector<std::size_t> seen(static_cast<std::size_t>(s.devices), 0);
    bool killed = false;
    auto lookForCue = [&] {
      for (int i = 0; i < s.devices && !killed; ++i) {
        const std::string text = ReadAll(root.Device(i + 1) / "out.jsonl");
        const auto end = text.rfind('\n');
        if (end == std::string::npos || end + 1 <= seen[i]) continue;
        for (const json& l : ParseLines(text.substr(seen[i], end + 1 - seen[i])))
          if (l.is_object() && l.value("event", "") == "cue" && l.value("name", "") == "server-down") killed = true;
        seen[i] = end + 1;
      }
      for (Child& server : servers)
        if (killed && server.pid > 0) {
          kill(server.pid, SIGKILL);
          waitpid(server.pid, nullptr, 0);
          server.pid = -1;
        }
    };
    auto lastLook = std::chrono::steady_clock::now();
    // Wait for every device, stopping what is still running at the deadline.
    while (true) {
      if (!killed && std::chrono::steady_clock::now() - lastLook >= std::chrono::milliseconds(20)) {
        lookForCue();
        lastLook = std::chrono::steady_clock::now();
      }
      bool all = true;
      for (auto& c : drives) {
        if (c.done) continue;
        int st = 0;
        if (waitpid(c.pid, &st, WNOHANG) == c.pid) {
          c.done = true;
          c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        } else {
          all = false;
        }
      }
      if (all) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        for (auto& c : drives)
          if (!c.done) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, nullptr, 0);
            c.done = true;
          }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < s.devices; ++i) {
      fs::path dir = root.Device(i + 1);
      runs[i].status = drives[i].status;
      runs[i].lines = ParseLines(ReadAll(dir / "out.jsonl"));
      runs[i].errors = ReadAll(dir / "err.txt");
    }
  } else {
    for (auto& r : runs) r.errors = "the room server did not start: " + serverLog;
  }
  for (Child& server : servers)
    if (server.pid > 0) {
      kill(server.pid, SIGTERM);
      waitpid(server.pid, nullptr, 0);
    }
  for (auto& d : drains) d.join();
  if (serverLogs) {
    serverLogs->clear();
    for (std::size_t n = 0; n < logs.size(); ++n)
      *serverLogs += (logs.size() > 1 ? "-- server " + std::to_string(n + 1) + "\n" : std::string()) + logs[n];
  }
  return runs;
}

}  // namespace qv::bench
