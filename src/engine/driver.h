#pragma once
// The scripted driver: runs `qorvane-drive` commands against an engine and prints JSON lines.
#include <chrono>
#include <deque>
#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"

namespace qv {

class Driver;

// One command of the scripts. NAME is a word, or two for a family ("await scene"); ARGS is the
// argument shape shown in the help and in errors ("PATH TEXT [SECONDS]"). RUN gets the rest of
// the line and prints through the driver; it returns false with a message for a bad line, or
// through `Driver::Failed` when the script's expectation did not hold.
struct DriverCommand {
  using Fn = std::function<bool(Driver& d, Engine& e, const std::string& args, std::string& error)>;
  std::string name;
  std::string args;
  std::string help;
  Fn run;
  bool keepHash = false;  // '#' belongs to the text (`type`, `set`) instead of starting a comment
};

// The driver's own commands, then those that services add (`notifications`, `net`).
class DriverCommands {
 public:
  static void Register(DriverCommand c);
  static void Register(std::string name, std::string args, std::string help, DriverCommand::Fn f) {
    Register(DriverCommand{std::move(name), std::move(args), std::move(help), std::move(f)});
  }
  // Without a shape and help (the help then says so).
  static void Register(std::string name, DriverCommand::Fn f) { Register(std::move(name), "...", "", std::move(f)); }
  // The command a line starting with WORDS (one or two of them) names; the longer name wins.
  static const DriverCommand* Find(const std::string& first, const std::string& second);
  static std::vector<const DriverCommand*> All();
  // One line a command: "  await text PATH TEXT [SECONDS]   until ...".
  static std::string Help();
};

// QV_REGISTER_DRIVER_COMMAND(name, argument shape, help, handler)
#define QV_REGISTER_DRIVER_COMMAND(Name, ...) \
  static const bool QV_CONCAT(qv_drivecmd_, __LINE__) = (::qv::DriverCommands::Register(Name, __VA_ARGS__), true)

// Reading a command's arguments.
namespace driver_args {
// Splits off the first word; REST keeps what follows, without the blanks between.
std::string Word(std::string& rest);
bool Seconds(const std::string& s, double& out);
// A text at the start of REST: "quoted" (with \" and \\ inside) or one word. REST keeps what
// follows.
bool Text(std::string& rest, std::string& out, std::string& error);
}  // namespace driver_args

// The wall clock that --speed paces frames by; tests give their own.
struct DriverClock {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::function<TimePoint()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(TimePoint)> sleepUntil = [](TimePoint t) { std::this_thread::sleep_until(t); };
};

class Driver {
 public:
  // Renders the current frame into a PNG; set when a front end is linked in.
  using ShotFn = std::function<bool(Engine&, const std::string& path, std::string& error)>;
  using TimePoint = DriverClock::TimePoint;
  static constexpr double kDefaultAwaitSeconds = 10;
  // Game seconds between the taps of `tapping`: a quick player, not one tap a frame.
  static constexpr double kTapGapSeconds = 0.3;

  Driver(Engine& engine, std::ostream& out, std::ostream& err, double frameSeconds = 1.0 / 60.0);
  // The log sink is process-wide and points at this driver: a driver that ends before the
  // engine it drove (tests) must take it back, or the engine's last lines reach freed memory.
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  void SetShot(ShotFn f) { shot_ = std::move(f); }
  const ShotFn& Shot() const { return shot_; }
  // Game time runs SPEED times faster than the wall clock; 0 runs frames as fast as they go.
  void SetSpeed(double speed, DriverClock clock = {});
  double Speed() const { return speed_; }

  // Runs one line; false on a bad line or a failed expectation (message already on `err`).
  bool RunLine(const std::string& line, int lineNo);
  // Runs every line of IN; returns the exit status: 0, 2 after a bad line, 3 after a failed
  // expectation (an `await` that timed out).
  int RunScript(std::istream& in);
  // The exit status the last failed line calls for (2 or 3).
  int FailureStatus() const { return failStatus_; }
  bool QuitSeen() const { return quit_; }
  void Quit();

  // For commands: frames (paced under --speed), widgets, events and expectations.
  double FrameSeconds() const { return frame_; }
  void RunFrames(long n);
  // Runs frames until DONE holds (checked first) or SECONDS of game time pass; false then.
  bool Await(const std::function<bool()>& done, double seconds);
  // Records that the script's expectation did not hold: exit status 3. Returns false.
  bool Failed(std::string message, std::string& error);
  Widget* Resolve(const std::string& path, std::string& error);
  // Whether a tap at W's centre reaches W, as in the window; prints why not.
  bool Reachable(Widget& w);
  // Why a tap at W's centre would not reach W, or empty when it would; COVEREDBY gets what
  // lies on top.
  std::string OutOfReach(Widget& w, Widget** coveredBy = nullptr);
  // Runs LINE while tapping the first shown, usable, reachable one of PATHS between frames.
  bool RunTapping(std::vector<std::string> paths, const std::string& line, std::string& error);
  void Ignored(const std::string& why, const Widget* coveredBy = nullptr);
  int Line() const { return currentLine_; }
  // Log lines not yet matched by `await log`; a match takes the lines up to it.
  bool TakeLog(const std::string& text);

  static nlohmann::ordered_json WidgetState(const Widget& w);
  void Print(const nlohmann::json& j);
  void PrintState(const nlohmann::ordered_json& j);
  // Sends what was printed on at once, for a reader that watches the output as it comes.
  void Flush() { out_.flush(); }

 private:
  bool Error(int lineNo, const std::string& msg);
  void Pace();
  void TapNext();

  Engine& engine_;
  std::ostream& out_;
  std::ostream& err_;
  double frame_;
  ShotFn shot_;
  bool quit_ = false;
  int currentLine_ = 0;
  int failStatus_ = 2;
  bool failed_ = false;
  std::string randError_;
  std::deque<std::string> log_;
  std::vector<std::string> tapPaths_;  // while `tapping` runs its line
  double nextTap_ = 0;

  double speed_ = 0;
  DriverClock clock_;
  bool paced_ = false;
  TimePoint epoch_{};
  double gameSinceEpoch_ = 0;
};

}  // namespace qv
