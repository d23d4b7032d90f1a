#pragma once
// The scripted driver: runs `qorvane-drive` commands against an engine and prints JSON lines.
#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/engine.h"

namespace qv {

class Driver;

// Commands that services add to the driver (e.g. `notifications`). A command gets the rest of
// its line and prints through the driver; it returns false with a message for a bad line.
class DriverCommands {
 public:
  using Fn = std::function<bool(Driver& d, Engine& e, const std::string& args, std::string& error)>;
  static void Register(std::string name, Fn f);
  static const Fn* Find(const std::string& name);
};

#define QV_REGISTER_DRIVER_COMMAND(Name, Fn) \
  static const bool QV_CONCAT(qv_drivecmd_, __LINE__) = (::qv::DriverCommands::Register(Name, Fn), true)

class Driver {
 public:
  // Renders the current frame into a PNG; set when a front end is linked in.
  using ShotFn = std::function<bool(Engine&, const std::string& path, std::string& error)>;

  Driver(Engine& engine, std::ostream& out, std::ostream& err, double frameSeconds = 1.0 / 60.0);
  void SetShot(ShotFn f) { shot_ = std::move(f); }

  // Runs one line; false on a bad line (message already on `err`).
  bool RunLine(const std::string& line, int lineNo);
  // Runs every line of IN; returns the exit status: 0, or 2 after a bad line.
  int RunScript(std::istream& in);
  bool QuitSeen() const { return quit_; }

  static nlohmann::ordered_json WidgetState(const Widget& w);
  void Print(const nlohmann::json& j);
  void PrintState(const nlohmann::ordered_json& j);

 private:
  bool Error(int lineNo, const std::string& msg);
  void Ignored(int lineNo, const std::string& why, const Widget* coveredBy = nullptr);
  void RunFrames(long n);
  Widget* Resolve(const std::string& path, int lineNo);
  // Whether a tap at W's centre reaches W, as in the window; prints why not.
  bool Reachable(Widget& w, int lineNo);

  Engine& engine_;
  std::ostream& out_;
  std::ostream& err_;
  double frame_;
  ShotFn shot_;
  bool quit_ = false;
  int currentLine_ = 0;
  std::string randError_;
};

}  // namespace qv
