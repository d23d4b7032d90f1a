/*
 * Runs a script of text commands against an engine and reports what happens as JSON lines.
 * RunScript hands each line to RunLine, which looks the command up among the built-in and
 * registered ones and calls its handler with the rest of the line. The built-in handlers advance
 * the game through RunFrames, directly or by way of Await, and that loop also does the pacing,
 * notices a quit and makes the taps of `tapping`. Log lines and random-source mismatches arrive
 * through callbacks set in the constructor and wait in members until an await or the end of a
 * command picks them up.
 */
#include "engine/driver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <istream>
#include <map>
#include <ostream>
#include <sstream>

#include "engine/layout.h"
#include "engine/log.h"

namespace qv {
using nlohmann::json;

namespace {
// Carriage returns count as blanks, so a script with CRLF line ends reads the same: getline leaves
// the '\r' on the line.
std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return std::string(s.substr(a, b - a));
}

// Succeeds only when the whole string is one number that fits T. from_chars skips no blanks and
// takes no '+', so "+5", "5 " and, for a 32-bit int, 2147483648 all fail. OUT may still be written
// on failure: "12x" stores 12 and returns false.
template <class T>
bool ParseNum(const std::string& s, T& out) {
  auto* b = s.data();
  auto* e = s.data() + s.size();
  auto r = std::from_chars(b, e, out);
  return r.ec == std::errc() && r.ptr == e && !s.empty();
}

// Walks the string one character at a time: the lead byte gives the length, the continuation bytes
// fill in the code point, and the result is then checked against the ranges UTF-8 allows.
bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // 0xC3 is 11000011, so its top three bits are 110 and the length is 2. A continuation byte in
    // lead position, such as 0x80, matches no pattern and gives 0.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // The shift leaves just the payload bits of the lead byte. For C3 A9 the mask is 0x1F, which
    // leaves 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
    uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point that needs each length, indexed by length. It refuses overlong forms: C0
    // 80 decodes to 0, which is below 0x80.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Where a '#' outside quotes starts a comment, or npos.
size_t CommentStart(const std::string& s) {
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Skipping the character after a backslash keeps an escaped quote from ending the quoted part,
    // so the '#' in "a\"#b" is text. A quote that is never closed hides every later '#'.
    if (quoted && s[i] == '\\') ++i;
    else if (s[i] == '"') quoted = !quoted;
    else if (s[i] == '#' && !quoted) return i;
  }
  return std::string::npos;
}

const char* FillName(FillMethod m) {
  switch (m) {
    case FillMethod::Horizontal: return "horizontal";
    case FillMethod::Vertical: return "vertical";
    case FillMethod::Radial: return "radial";
    case FillMethod::None: break;
  }
  return "none";
}

// An optional timeout after an await's condition.
bool AwaitSeconds(const std::string& rest, double& seconds, std::string& error) {
  // Set before parsing, so that an empty REST leaves the default in place.
  seconds = Driver::kDefaultAwaitSeconds;
  if (rest.empty() || driver_args::Seconds(rest, seconds)) return true;
  error = "\"" + rest + "\" is not a number of seconds to wait";
  return false;
}

// NOW says how things stand when the wait runs out.
bool AwaitOrFail(Driver& d, const std::function<bool()>& done, double seconds, const std::string& what,
                 std::string& error, const std::function<std::string()>& now = {}) {
  // A quit during the wait counts as success: the script is over, and a timeout report would turn
  // a normal end into a failure.
  if (d.Await(done, seconds) || d.QuitSeen()) return true;
  std::ostringstream msg;
  msg << what << " did not hold within " << seconds << " s";
  // NOW is called only after the wait has run out, so it describes the state after the last frame.
  if (now) msg << " (" << now() << ")";
  return d.Failed(msg.str(), error);
}

bool NoArgs(const char* name, const std::string& args, std::string& error) {
  if (args.empty()) return true;
  error = std::string(name) + " takes no arguments";
  return false;
}

// The widget's shown text: an input field's typed text, else its text part.
const std::string* ShownText(const Widget& w) {
  // The input part is asked first, so a widget that has both parts answers with what was typed.
  // The pointer leads into the widget and must not outlive it.
  if (w.input) return &w.input->text;
  if (w.text) return &w.text->text;
  return nullptr;
}

// The table is built on first use and never changes, so pointers to its entries stay valid until
// the program ends. Each row gives name, argument shape, help and handler, and a last `true` sets
// keepHash. Handlers use the comma operator to set the message and return false in one statement.
const std::vector<DriverCommand>& BuiltIns() {
  static const std::vector<DriverCommand> table = {
      {"scene", "NAME", "opens the scene and returns after its first frame",
       [](Driver& d, Engine& e, const std::string& a, std::string& error) {
         if (a.empty()) return (error = "scene needs a name", false);
         if (!e.LoadSceneNow(a)) return (error = e.LastError(), false);
         d.RunFrames(1);  // nobody can tap before the first frame is up
         return true;
       }},
      {"tap", "PATH", "taps the widget's centre; what a finger there would not reach is an `ignored` event",
       [](Driver& d, Engine& e, const std::string& a, std::string& error) {
         auto* w = d.Resolve(a, error);
         if (!w) return false;
         // A widget that exists but cannot take the tap gives an event and the line still
         // succeeds; only a path that does not resolve fails it. The order of the checks picks the
         // reason: a hidden, disabled button is reported as not visible.
         if (!w->ActiveInHierarchy()) return d.Ignored(w->Path() + " is not visible"), true;
         if (!w->button && !w->toggle) return d.Ignored(w->Path() + " is not a button"), true;
         if (!Interactable(*w)) return d.Ignored(w->Path() + " is not interactable"), true;
         // Reachable has already printed the `ignored` event with its reason.
         if (!d.Reachable(*w)) return true;
         if (w->toggle)
           e.CurrentScene()->Toggle(*w, !w->toggle->isOn);
         else
           e.CurrentScene()->Click(*w);
         return true;
       }},
      {"type", "PATH TEXT", "replaces the field's text with TEXT (\"TEXT\" keeps blanks at either end) and ends the edit",
       [](Driver& d, Engine& e, const std::string& a, std::string& error) {
         std::string rest = a;
         std::string path = driver_args::Word(rest);
         auto* w = d.Resolve(path, error);
         if (!w) return false;
         if (!w->input) return (error = w->Path() + " is not an input field", false);
         // Without a leading quote the rest of the line is typed as it stands, including a '#',
         // which keepHash leaves in.
         std::string typed = rest;
         if (!rest.empty() && rest[0] == '"') {
           bool ok = driver_args::Text(rest, typed, error);
           // Text has moved REST past the closing quote, so anything left there must be a comment.
           // This command has to check that itself, as RunLine cuts no comment from it.
           if (ok && !rest.empty() && rest[0] != '#') ok = false, error = "nothing but a comment may follow the closing quote";
           if (!ok) return (error = "type " + path + ": " + error, false);
         }
         // Checked before the field's state, so a bad text fails the line even when the field is
         // hidden or disabled.
         if (!ValidUtf8(typed)) return (error = "type " + path + ": the text is not valid UTF-8", false);
         if (!w->ActiveInHierarchy()) return d.Ignored(w->Path() + " is not visible"), true;
         if (!w->input->interactable) return d.Ignored(w->Path() + " is not interactable"), true;
         if (!d.Reachable(*w)) return true;
         // Starts from an empty string rather than the field's present text, which is what makes
         // typing replace it. The same result goes to both calls below.
         std::string text = w->input->WithTyped("", typed);
         e.CurrentScene()->ValueChanged(*w, text);
         e.CurrentScene()->EndEdit(*w, text);
         return true;
       },
       true},
      {"tapping", "PATH[,PATH...] LINE",
       "runs LINE (an await or a wait) and meanwhile, at a player's pace, taps the first of the PATHs that is shown, "
       "usable and in reach; each tap is a `tapped` event",
       [](Driver& d, Engine&, const std::string& a, std::string& error) {
         std::string rest = a;
         const std::string list = driver_args::Word(rest);
         std::vector<std::string> paths;
         // Empty pieces are dropped. For "A,,B" FROM takes the values 0, 2 and 3, giving A,
         // nothing and B; the last piece ends at size 4, so FROM becomes 5 and the loop stops.
         for (size_t from = 0; from <= list.size();) {
           const size_t comma = std::min(list.find(',', from), list.size());
           if (comma > from) paths.push_back(list.substr(from, comma - from));
           from = comma + 1;
         }
         if (paths.empty() || rest.empty()) return (error = "tapping needs widgets and a line to run", false);
         // Word cuts its argument, so the look ahead works on a copy and REST stays whole for
         // RunTapping.
         std::string probe = rest;
         // The driver holds a single tap list, which an inner `tapping` would replace and then
         // clear while the outer one still ran.
         if (driver_args::Word(probe) == "tapping") return (error = "tapping cannot hold another tapping", false);
         return d.RunTapping(std::move(paths), rest, error);
       }},
      {"wait", "SECONDS", "runs frames for SECONDS of game time",
       [](Driver& d, Engine&, const std::string& a, std::string& error) {
         double secs = 0;
         if (!driver_args::Seconds(a, secs)) return (error = "wait needs a number of seconds", false);
         // Rounds up to whole frames. The small subtraction absorbs division error: at 1/60 s a
         // frame, 0.5 s is 30 frames even if the quotient lands a hair above 30, while 0.51 s
         // gives 30.6 and so 31.
         d.RunFrames(static_cast<long>(std::ceil(secs / d.FrameSeconds() - 1e-9)));
         return true;
       }},
      {"frames", "N", "runs N frames",
       [](Driver& d, Engine&, const std::string& a, std::string& error) {
         long n = 0;
         if (!ParseNum(a, n) || n < 0) return (error = "frames needs a whole number", false);
         d.RunFrames(n);
         return true;
       }},
      {"await scene", "NAME [SECONDS]", "runs frames until the scene NAME has had its first frame",
       [](Driver& d, Engine& e, const std::string& a, std::string& error) {
         std::string rest = a;
         std::string name = driver_args::Word(rest);
         double secs = 0;
         if (name.empty()) return (error = "await scene needs a scene name", false);
         if (!AwaitSeconds(rest, secs, error)) return false;
         // Asks for the current scene at every call, since the frames in between may replace it.
         auto open = [&] { return e.CurrentScene() && e.CurrentScene()->Name() == name; };
         return AwaitOrFail(d, open, secs, "await scene " + name, error, [&] {
           return e.CurrentScene() ? "the scene is " + e.CurrentScene()->Name() : std::string("no scene is open");
         });
       }},
      {"await visible", "PATH [SECONDS]", "runs frames until the widget is shown",
       [](Driver& d, Engine& e, const std::string& a, std::string& error) {
         std::string rest = a;
         std::string path = driver_args::Word(rest);
         double secs = 0;
         if (path.empty()) return (error = "await visible needs a widget", false);
         if (!AwaitSeconds(rest, secs, error)) return false;
         // Looks the widget up anew each time and treats a missing scene or widget as not visible
         // yet, so the wait can begin before the widget exists.
         auto visible = [&] {
           Widget* w = e.CurrentScene() ? e.CurrentScene()->FindWidget(path) : nullptr;
           return w && w->ActiveInHierarchy();
         };
         return AwaitOrFail(d, visible, secs, "await visible " + path, error, [&] {
           std::string why;
           return d.Resolve(path, why) ? "it is hidden" : why;
         });
       }},
      {"await text", "PATH TEXT [SECONDS]", "runs frames until the widget's text contains TEXT (a word or \"quoted\")",
       [](Driver& d, Engine& e, const std::string& a, std::string& error) {
         std::string rest = a;
         std::string path = driver_args::Word(rest), text;
         double secs = 0;
         if (path.empty()) return (error = "await text needs a widget and a text", false);
         // Leaves the optional seconds in REST: from `Title "Level 2" 5` the path is Title, the
         // text is Level 2 and REST is "5".
         if (!driver_args::Text(rest, text, error)) return (error = "await text " + path + ": " + error, false);
         if (!AwaitSeconds(rest, secs, error)) return false;
         auto shows = [&] {
           Widget* w = e.CurrentScene() ? e.CurrentScene()->FindWidget(path) : nullptr;
           const std::string* t = w ? ShownText(*w) : nullptr;
           // A case-sensitive substring match. Visibility is not asked for, so the text of a
           // hidden widget counts too.
           return t && t->find(text) != std::string::npos;
         };
         return AwaitOrFail(d, shows, secs, "await text " + path + " \"" + text + "\"", error, [&] {
           std::string why;
           Widget* w = d.Resolve(path, why);
           const std::string* t = w ? ShownText(*w) : nullptr;
           return !w ? why : t ? "its text is \"" + *t + "\"" : w->Path() + " has no text";
         });
       }},
      {"await log", "TEXT [SECONDS]",
       "runs frames until a log line contains TEXT (a word or \"quoted\"); each line answers one await",
       [](Driver& d, Engine&, const std::string& a, std::string& error) {
         std::string rest = a, text;
         double secs = 0;
         if (!driver_args::Text(rest, text, error)) return (error = "await log: " + error, false);
         if (!AwaitSeconds(rest, secs, error)) return false;
         // The condition has a side effect: a match removes log lines. That works because Await
         // stops at the first true result. Lines logged before this command can match as well, if
         // no earlier await took them.
         return AwaitOrFail(d, [&] { return d.TakeLog(text); }, secs, "await log \"" + text + "\"", error);
       }},
      {"set", "KEY int|str VALUE", "writes the settings store",
       [](Driver&, Engine& e, const std::string& a, std::string& error) {
         std::string rest = a;
         std::string key = driver_args::Word(rest);
         std::string kind = driver_args::Word(rest);
         if (key.empty()) return (error = "set needs a key", false);
         if (kind == "int") {
           int v = 0;
           // As '#' is kept for this command, `set k int 5 # note` passes "5 # note" here and is
           // refused.
           if (!ParseNum(rest, v)) return (error = "set " + key + " int needs a 32-bit whole number", false);
           e.Store().SetInt(key, v);
           return true;
         }
         if (kind != "str") return (error = "set needs `int` or `str` after the key", false);
         // The value is stored unparsed: quotes stay part of it, and only blanks at either end are
         // gone.
         e.Store().SetString(key, rest);
         return true;
       },
       true},
      {"get", "KEY", "prints the stored value",
       [](Driver& d, Engine& e, const std::string& a, std::string& error) {
         if (a.empty()) return (error = "get needs a key", false);
         // An absent key is an answer, not an error: it is printed as such and the line succeeds.
         auto v = e.Store().Get(a);
         if (!v)
           d.Print({{"key", a}, {"absent", true}});
         else if (auto* i = std::get_if<int32_t>(&*v))
           d.Print({{"key", a}, {"value", *i}});
         else
           d.Print({{"key", a}, {"value", std::get<std::string>(*v)}});
         return true;
       }},
      {"rand", "N ...", "queues the random source's next results",
       [](Driver&, Engine& e, const std::string& a, std::string& error) {
         std::istringstream in(a);
         std::string tok;
         // Collected first and queued only when every token has parsed, so a bad line queues
         // nothing.
         std::vector<int> vals;
         while (in >> tok) {
           int v = 0;
           if (!ParseNum(tok, v)) return (error = "rand takes whole numbers, not \"" + tok + "\"", false);
           vals.push_back(v);
         }
         if (vals.empty()) return (error = "rand needs at least one number", false);
         for (int v : vals) e.Rand().Queue(v);
         return true;
       }},
      {"now", "TICKS|+SECONDS", "sets the local wall clock, or moves it on",
       [](Driver&, Engine& e, const std::string& a, std::string& error) {
         if (!a.empty() && a[0] == '+') {
           double secs = 0;
           if (!driver_args::Seconds(a.substr(1), secs)) return (error = "now +SECONDS needs a number", false);
           // Adding 0.5 before the cast rounds to the nearest tick. Seconds refuses negative
           // values, so this form only moves the clock forward; the absolute form below can also
           // set it back.
           e.SetWallTicks(e.WallTicks() + static_cast<uint64_t>(secs * kTicksPerSecond + 0.5));
           return true;
         }
         uint64_t t = 0;
         if (!ParseNum(a, t)) return (error = "now needs a tick count or +SECONDS", false);
         e.SetWallTicks(t);
         return true;
       }},
      {"online", "on|off", "whether the internet is reachable",
       [](Driver&, Engine& e, const std::string& a, std::string& error) {
         if (a != "on" && a != "off") return (error = "online takes on or off", false);
         e.SetInternetReachable(a == "on");
         return true;
       }},
      {"show", "PATH", "prints the widget's state",
       [](Driver& d, Engine&, const std::string& a, std::string& error) {
         auto* w = d.Resolve(a, error);
         if (w) d.PrintState(Driver::WidgetState(*w));
         return w != nullptr;
       }},
      {"dump", "", "prints the state of every widget of the scene",
       [](Driver& d, Engine& e, const std::string& a, std::string& error) {
         if (!NoArgs("dump", a, error)) return false;
         if (!e.CurrentScene()) return (error = "no scene is open", false);
         ForEachWidget(e.CurrentScene()->Root(), [&](Widget& w) { d.PrintState(Driver::WidgetState(w)); });
         return true;
       }},
      {"shot", "FILE", "saves a PNG of the screen",
       [](Driver& d, Engine& e, const std::string& a, std::string& error) {
         if (a.empty()) return (error = "shot needs a file name", false);
         // Shot() is empty until SetShot has been called.
         if (!d.Shot()) return (error = "shot needs the front end, which this build of the driver does not have", false);
         if (!e.CurrentScene()) return (error = "no scene is open", false);
         if (!d.Shot()(e, a, error)) return (error = "shot " + a + ": " + error, false);
         d.Print({{"event", "screenshot"}, {"file", a}});
         return true;
       }},
      {"back", "", "presses the device's back key, then runs one frame",
       [](Driver& d, Engine& e, const std::string& a, std::string& error) {
         if (!NoArgs("back", a, error)) return false;
         e.PressBack();
         d.RunFrames(1);
         return true;
       }},
      {"quit", "", "ends the script",
       [](Driver& d, Engine&, const std::string&, std::string&) {
         d.Quit();
         return true;
       }},
  };
  return table;
}

// Held in a function so that the map exists before its first use, even when
// QV_REGISTER_DRIVER_COMMAND registers from another file's static initialiser. Map nodes do not
// move, so pointers handed out by Find survive later registrations.
std::map<std::string, DriverCommand>& Registered() {
  static std::map<std::string, DriverCommand> m;
  return m;
}

// Built-in commands are searched first, so a registered command of the same name is never reached.
const DriverCommand* Named(const std::string& name) {
  for (auto& c : BuiltIns())
    if (c.name == name) return &c;
  auto it = Registered().find(name);
  return it == Registered().end() ? nullptr : &it->second;
}
}  // namespace

namespace driver_args {
// An empty or blank REST gives an empty word, which callers use to detect a missing argument. "  a
// 5 " returns "a" and leaves "5".
std::string Word(std::string& rest) {
  rest = Trim(rest);
  size_t sp = rest.find_first_of(" \t");
  std::string w = rest.substr(0, sp);
  rest = sp == std::string::npos ? "" : Trim(rest.substr(sp));
  return w;
}

// stod throws when there is no number or it is out of range, and both end in the catch. The check
// on USED refuses "5s", and isfinite refuses "inf" and "nan". OUT can be written even on failure:
// "-1" stores -1 and returns false.
bool Seconds(const std::string& s, double& out) {
  try {
    size_t used = 0;
    out = std::stod(s, &used);
    return used == s.size() && std::isfinite(out) && out >= 0;
  } catch (...) {
    return false;
  }
}

bool Text(std::string& rest, std::string& out, std::string& error) {
  rest = Trim(rest);
  if (rest.empty() || rest[0] != '"') {
    // Unquoted text ends at the first blank, so a text with blanks needs quotes.
    out = Word(rest);
    if (out.empty()) error = "needs a text";
    return !out.empty();
  }
  out.clear();
  for (size_t i = 1; i < rest.size(); ++i) {
    char c = rest[i];
    // Only these two pairs are escapes; any other backslash is kept, so \n stays a backslash and
    // an n.
    if (c == '\\' && i + 1 < rest.size() && (rest[i + 1] == '"' || rest[i + 1] == '\\')) {
      out += rest[++i];
    } else if (c == '"') {
      rest = Trim(rest.substr(i + 1));
      return true;
    } else {
      out += c;
    }
  }
  // Here REST has only been trimmed and OUT holds the text read so far, so callers must not use
  // either.
  error = "the quoted text has no closing quote";
  return false;
}
}  // namespace driver_args

void DriverCommands::Register(DriverCommand c) {
  // Registering a name again replaces the earlier command.
  std::string name = c.name;
  Registered()[name] = std::move(c);
}

// SECOND may be just an argument: for `tap Play` the name "tap Play" is tried and not found, then
// "tap" matches.
const DriverCommand* DriverCommands::Find(const std::string& first, const std::string& second) {
  if (!second.empty())
    if (auto* c = Named(first + " " + second)) return c;
  return Named(first);
}

std::vector<const DriverCommand*> DriverCommands::All() {
  std::vector<const DriverCommand*> all;
  for (auto& c : BuiltIns()) all.push_back(&c);
  // Leaves out commands hidden by a built-in of the same name, so the list holds exactly those
  // that a line can call.
  for (auto& [name, c] : Registered())
    if (Named(name) == &c) all.push_back(&c);
  return all;
}

std::string DriverCommands::Help() {
  std::vector<std::pair<std::string, std::string>> rows;
  size_t width = 0;
  for (auto* c : All()) {
    rows.emplace_back(c->args.empty() ? c->name : c->name + " " + c->args, c->help.empty() ? "(no help given)" : c->help);
    width = std::max(width, rows.back().first.size());
  }
  std::string out;
  // WIDTH is the longest usage, so the subtraction cannot wrap and at least two blanks separate
  // the columns. With a WIDTH of 10, a usage of 4 characters gets 8.
  for (auto& [usage, help] : rows) out += "  " + usage + std::string(width + 2 - usage.size(), ' ') + help + "\n";
  return out;
}

Driver::Driver(Engine& engine, std::ostream& out, std::ostream& err, double frameSeconds)
    : engine_(engine), out_(out), err_(err), frame_(frameSeconds) {
  engine_.AddListener([this](const json& ev) { Print(ev); });
  // Only stored here, because the mismatch arises in the middle of a command; RunLine reports it
  // once that command returns. The first one is kept, later ones are dropped until then.
  engine_.Rand().OnMismatch([this](const std::string& why) {
    if (randError_.empty()) randError_ = why;
  });
  // Each line is printed at once and also queued, so `await log` can still match a line that is
  // already in the output.
  log::SetSink([this](bool isError, const std::string& line) {
    json ev = {{"event", "log"}, {"text", line}};
    if (isError) ev["error"] = true;
    Print(ev);
    // Kept for `await log`; a script that never awaits one must not grow without end.
    if (log_.size() >= 10000) log_.pop_front();
    log_.push_back(line);
  });
}

Driver::~Driver() { log::SetSink({}); }

void Driver::SetSpeed(double speed, DriverClock clock) {
  speed_ = speed > 0 ? speed : 0;
  clock_ = std::move(clock);
  // Makes the next frame start a new epoch, so the new speed is not applied to frames that ran
  // before the change.
  paced_ = false;
}

// Indent -1 puts the whole object on one line. The replace handler swaps invalid UTF-8 for a
// replacement character where dump would otherwise throw, which matters for log lines with
// arbitrary bytes.
void Driver::Print(const json& j) { out_ << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n'; }
void Driver::PrintState(const nlohmann::ordered_json& j) {
  out_ << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

bool Driver::Error(int lineNo, const std::string& msg) {
  err_ << "line " << lineNo << ": " << msg << '\n';
  return false;
}

// Marks the failure as an expectation that did not hold, which RunLine turns into status 3. It
// returns false so that a handler can return the call itself.
bool Driver::Failed(std::string message, std::string& error) {
  failed_ = true;
  error = std::move(message);
  return false;
}

// Only this path prints the `quit` event; when the engine asks to quit, RunFrames just sets the
// flag.
void Driver::Quit() {
  quit_ = true;
  Print({{"event", "quit"}});
}

void Driver::Ignored(const std::string& why, const Widget* coveredBy) {
  json ev = {{"event", "ignored"}, {"line", currentLine_}, {"why", why}};
  if (coveredBy) ev["coveredBy"] = coveredBy->Path();
  Print(ev);
}

bool Driver::TakeLog(const std::string& text) {
  for (auto it = log_.begin(); it != log_.end(); ++it) {
    if (it->find(text) == std::string::npos) continue;
    // Drops the older lines too, so awaits must follow the order of the log. With a, b, c queued,
    // taking b leaves only c, and a later await for a needs a new line.
    log_.erase(log_.begin(), it + 1);
    return true;
  }
  return false;
}

// Ordered JSON keeps the keys in the order they are set here. `active` is the widget's own flag,
// `visible` takes its ancestors into account, and several keys are left out at their default
// value.
nlohmann::ordered_json Driver::WidgetState(const Widget& w) {
  nlohmann::ordered_json j;
  j["path"] = w.Path();
  j["type"] = TypeName(w.type);
  j["active"] = w.ActiveSelf();
  j["visible"] = w.ActiveInHierarchy();
  if (w.text) {
    j["text"] = w.text->text;
    j["font"] = w.text->font;
  }
  if (w.image) {
    j["sprite"] = w.image->Shown();
    if (!w.image->overrideSprite.empty()) j["baseSprite"] = w.image->sprite;
    j["fill"] = w.image->fillAmount;
    if (w.image->fillMethod != FillMethod::None) j["fillMethod"] = FillName(w.image->fillMethod);
    if (w.image->color.a != 255 || w.image->color != Color{}) j["color"] = FormatColor(w.image->color);
  }
  if (w.button || w.toggle || w.input) j["interactable"] = w.Interactable();
  if (w.toggle) j["isOn"] = w.toggle->isOn;
  if (w.input) {
    // Overwrites the text part's value when the widget has both, in line with ShownText.
    j["text"] = w.input->text;
    if (!w.input->placeholder.empty()) j["placeholder"] = w.input->placeholder;
  }
  j["rotation"] = w.rotation;
  if (w.scaleX != 1 || w.scaleY != 1) j["scale"] = {w.scaleX, w.scaleY};
  return j;
}

// Frame K after the first paced one starts K * frame / speed wall seconds after it; a device
// that fell behind runs frames back to back until it is in step again.
void Driver::Pace() {
  if (!paced_) {
    paced_ = true;
    epoch_ = clock_.now();
    gameSinceEpoch_ = 0;
    return;
  }
  // Measured from the epoch rather than from the previous frame, so small sleep errors do not add
  // up. At speed 2, one game second after the epoch is due half a wall second after it.
  auto due = epoch_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(gameSinceEpoch_ / speed_));
  if (clock_.now() < due) clock_.sleepUntil(due);
}

void Driver::RunFrames(long n) {
  // Once a quit has been seen no further frame runs, however many were asked for.
  for (long i = 0; i < n && !quit_; ++i) {
    if (speed_ > 0) Pace();
    engine_.Frame(frame_);
    gameSinceEpoch_ += frame_;
    if (engine_.QuitRequested()) quit_ = true;
    // Taps come after the frame, so the next frame is the first to see their effect, and a
    // quitting engine gets none.
    if (!tapPaths_.empty() && !quit_) TapNext();
  }
}

bool Driver::Await(const std::function<bool()>& done, double seconds) {
  // A limit in frames: 10 s at 1/60 s is 600 frames, and DONE is asked up to 601 times, before the
  // first frame and after each one. Zero seconds means a single check.
  long left = static_cast<long>(std::ceil(seconds / frame_ - 1e-9));
  while (!done()) {
    // Reached only after DONE was false, so a condition met by the very last frame still wins over
    // the timeout or a quit.
    if (left-- <= 0 || quit_) return false;
    RunFrames(1);
  }
  return true;
}

Widget* Driver::Resolve(const std::string& path, std::string& error) {
  auto* scene = engine_.CurrentScene();
  if (!scene) {
    error = "no scene is open";
    return nullptr;
  }
  auto* w = scene->FindWidget(path);
  if (!w) {
    // The lookup gives null for a missing and for an ambiguous name alike; the count tells them
    // apart for the message.
    auto n = scene->FindAll(path).size();
    error = n > 1 ? "widget name \"" + path + "\" is not unique in scene " + scene->Name() + "; give a path"
                  : "scene " + scene->Name() + " has no widget \"" + path + "\"";
  }
  return w;
}

std::string Driver::OutOfReach(Widget& w, Widget** coveredBy) {
  float cx, cy;
  // Needs an open scene that W belongs to. The transform takes the middle of the widget's own
  // rectangle to canvas coordinates.
  CanvasTransform(w).Apply(w.rect.w / 2, w.rect.h / 2, cx, cy);
  // Written as a negated range so that a NaN coordinate also counts as off the screen. The right
  // and bottom limits are exclusive.
  if (!(cx >= 0 && cy >= 0 && cx < kCanvasW && cy < kCanvasH)) return w.Path() + " lies off the screen";
  Widget* top = TopAt(engine_.CurrentScene()->Root(), cx, cy);
  if (top == &w) return {};
  if (!top) return w.Path() + " has no area to tap";
  // Written only when something covers the widget, so callers start with null.
  if (coveredBy) *coveredBy = top;
  return w.Path() + " is covered by " + top->Path();
}

bool Driver::Reachable(Widget& w) {
  Widget* top = nullptr;
  const std::string why = OutOfReach(w, &top);
  if (why.empty()) return true;
  Ignored(why, top);
  return false;
}

bool Driver::RunTapping(std::vector<std::string> paths, const std::string& line, std::string& error) {
  tapPaths_ = std::move(paths);
  // Makes the first tap due at once, after the first frame that LINE runs.
  nextTap_ = engine_.UnscaledTime();
  // The inner call prints its own message and leaves failed_ as it set it. The outer RunLine reads
  // that flag next, so a timed-out await inside `tapping` still gives status 3.
  const bool ok = RunLine(line, currentLine_);
  // Cleared on success and failure alike, or later commands would go on tapping.
  tapPaths_.clear();
  if (!ok) error = "tapping: the line failed";
  return ok;
}

void Driver::TapNext() {
  Scene* scene = engine_.CurrentScene();
  // The tolerance lets a sum of frame times that falls just short of the mark count as having
  // reached it.
  if (!scene || engine_.UnscaledTime() + 1e-9 < nextTap_) return;
  for (const std::string& path : tapPaths_) {
    // A path the scene lacks is simply not there to tap: the scene may have changed.
    Widget* w = scene->FindWidget(path);
    // Only buttons are tapped, not toggles. Unlike `tap`, an unusable path prints nothing, as this
    // test runs again after later frames.
    if (!w || !w->button || !w->ActiveInHierarchy() || !Interactable(*w) || !OutOfReach(*w).empty()) continue;
    // Printed before the click, so the event precedes whatever the click sets off, and the path is
    // read before the click can change the scene.
    Print({{"event", "tapped"}, {"line", currentLine_}, {"path", w->Path()}});
    nextTap_ = engine_.UnscaledTime() + kTapGapSeconds;
    scene->Click(*w);
    return;
  }
}

bool Driver::RunLine(const std::string& raw, int lineNo) {
  currentLine_ = lineNo;
  std::string rest = Trim(raw);
  if (rest.empty() || rest[0] == '#') return true;
  std::string first = driver_args::Word(rest);
  // The second word is taken from a copy, as it may turn out to be an argument and must then stay
  // in REST.
  std::string probe = rest;
  const DriverCommand* cmd = DriverCommands::Find(first, driver_args::Word(probe));
  if (!cmd) {
    // A first word that only begins two-word names gets a list of them: a bare `await` is answered
    // with scene, visible, text and log, plus any registered ones.
    std::string family;
    for (auto* c : DriverCommands::All())
      if (c->name.rfind(first + " ", 0) == 0) family += (family.empty() ? "" : ", ") + c->name.substr(first.size() + 1);
    return Error(lineNo, family.empty() ? "unknown command \"" + first + "\"" : first + " takes one of: " + family);
  }
  // A two-word name matched, so the second word is not an argument; PROBE is the line without it.
  if (cmd->name.find(' ') != std::string::npos) rest = probe;
  if (!cmd->keepHash)
    if (auto hash = CommentStart(rest); hash != std::string::npos) rest = Trim(rest.substr(0, hash));

  std::string error;
  failed_ = false;
  bool ok = cmd->run(*this, engine_, rest, error);
  // A mismatch fails a command that otherwise succeeded, with status 2. The exchange empties the
  // member, so it is reported once.
  if (ok && !randError_.empty()) error = std::exchange(randError_, {}), ok = false;
  if (ok) return true;
  failStatus_ = failed_ ? 3 : 2;
  return Error(lineNo, error.empty() ? first + " failed" : error);
}

int Driver::RunScript(std::istream& in) {
  std::string line;
  int n = 0;
  // The quit flag is tested first, so no line is read after a quit. Blank and comment lines are
  // counted too, which keeps the reported numbers equal to those in the script.
  while (!quit_ && std::getline(in, line)) {
    if (!RunLine(line, ++n)) {
      out_.flush();
      return failStatus_;
    }
  }
  out_.flush();
  // Reached at the end of the input and after a quit, so ending a script early is a success.
  return 0;
}

}  // namespace qv
