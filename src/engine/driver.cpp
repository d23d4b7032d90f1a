#include "engine/driver.h"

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
std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return std::string(s.substr(a, b - a));
}

// Splits off the first word; REST keeps everything after one run of blanks.
std::string Word(std::string& rest) {
  rest = Trim(rest);
  size_t sp = rest.find_first_of(" \t");
  std::string w = rest.substr(0, sp);
  rest = sp == std::string::npos ? "" : Trim(rest.substr(sp));
  return w;
}

template <class T>
bool ParseNum(const std::string& s, T& out) {
  auto* b = s.data();
  auto* e = s.data() + s.size();
  auto r = std::from_chars(b, e, out);
  return r.ec == std::errc() && r.ptr == e && !s.empty();
}

bool ParseSeconds(const std::string& s, double& out) {
  try {
    size_t used = 0;
    out = std::stod(s, &used);
    return used == s.size() && std::isfinite(out) && out >= 0;
  } catch (...) {
    return false;
  }
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// TEXT, or "TEXT" with \" and \\ inside, so that blanks at either end can be typed.
bool ParseText(const std::string& rest, std::string& out, std::string& error) {
  if (rest.empty() || rest[0] != '"') {
    out = rest;
    return true;
  }
  out.clear();
  for (size_t i = 1; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '\\' && i + 1 < rest.size() && (rest[i + 1] == '"' || rest[i + 1] == '\\')) {
      out += rest[++i];
    } else if (c == '"') {
      auto after = Trim(rest.substr(i + 1));
      if (!after.empty() && after[0] != '#') {
        error = "nothing but a comment may follow the closing quote";
        return false;
      }
      return true;
    } else {
      out += c;
    }
  }
  error = "the quoted text has no closing quote";
  return false;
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
}  // namespace

Driver::Driver(Engine& engine, std::ostream& out, std::ostream& err, double frameSeconds)
    : engine_(engine), out_(out), err_(err), frame_(frameSeconds) {
  engine_.AddListener([this](const json& ev) { Print(ev); });
  engine_.Rand().OnMismatch([this](const std::string& why) {
    if (randError_.empty()) randError_ = why;
  });
  log::SetSink([this](bool isError, const std::string& line) {
    json ev = {{"event", "log"}, {"text", line}};
    if (isError) ev["error"] = true;
    Print(ev);
  });
}

void Driver::Print(const json& j) { out_ << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n'; }
void Driver::PrintState(const nlohmann::ordered_json& j) {
  out_ << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

bool Driver::Error(int lineNo, const std::string& msg) {
  err_ << "line " << lineNo << ": " << msg << '\n';
  return false;
}

void Driver::Ignored(int lineNo, const std::string& why, const Widget* coveredBy) {
  json ev = {{"event", "ignored"}, {"line", lineNo}, {"why", why}};
  if (coveredBy) ev["coveredBy"] = coveredBy->Path();
  Print(ev);
}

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
    j["text"] = w.input->text;
    if (!w.input->placeholder.empty()) j["placeholder"] = w.input->placeholder;
  }
  j["rotation"] = w.rotation;
  if (w.scaleX != 1 || w.scaleY != 1) j["scale"] = {w.scaleX, w.scaleY};
  return j;
}

void Driver::RunFrames(long n) {
  for (long i = 0; i < n && !quit_; ++i) {
    engine_.Frame(frame_);
    if (engine_.QuitRequested()) quit_ = true;
  }
}

bool Driver::Reachable(Widget& w, int lineNo) {
  float cx, cy;
  CanvasTransform(w).Apply(w.rect.w / 2, w.rect.h / 2, cx, cy);
  if (!(cx >= 0 && cy >= 0 && cx < kCanvasW && cy < kCanvasH)) {
    Ignored(lineNo, w.Path() + " lies off the screen");
    return false;
  }
  Widget* top = TopAt(engine_.CurrentScene()->Root(), cx, cy);
  if (top == &w) return true;
  if (!top) {
    Ignored(lineNo, w.Path() + " has no area to tap");
    return false;
  }
  Ignored(lineNo, w.Path() + " is covered by " + top->Path(), top);
  return false;
}

Widget* Driver::Resolve(const std::string& path, int lineNo) {
  auto* scene = engine_.CurrentScene();
  if (!scene) {
    Error(lineNo, "no scene is open");
    return nullptr;
  }
  auto* w = scene->FindWidget(path);
  if (!w) {
    auto n = scene->FindAll(path).size();
    Error(lineNo, n > 1 ? "widget name \"" + path + "\" is not unique in scene " + scene->Name() + "; give a path"
                        : "scene " + scene->Name() + " has no widget \"" + path + "\"");
  }
  return w;
}

bool Driver::RunLine(const std::string& raw, int lineNo) {
  currentLine_ = lineNo;
  std::string line = raw;
  // '#' starts a comment unless it is inside the text of a `type` or `set … str` command.
  std::string rest = Trim(line);
  if (rest.empty() || rest[0] == '#') return true;
  std::string cmd = Word(rest);
  if (cmd != "type" && cmd != "set") {
    if (auto hash = rest.find('#'); hash != std::string::npos) rest = Trim(rest.substr(0, hash));
  }

  auto checkRand = [&]() {
    if (randError_.empty()) return true;
    auto why = std::exchange(randError_, {});
    return Error(lineNo, why);
  };

  if (cmd == "scene") {
    if (rest.empty()) return Error(lineNo, "scene needs a name");
    if (!engine_.LoadSceneNow(rest)) return Error(lineNo, engine_.LastError());
    RunFrames(1);  // nobody can tap before the first frame is up
    return checkRand();
  }
  if (cmd == "tap") {
    auto* w = Resolve(rest, lineNo);
    if (!w) return false;
    if (!w->ActiveInHierarchy()) {
      Ignored(lineNo, w->Path() + " is not visible");
      return true;
    }
    if (!Reachable(*w, lineNo)) return true;
    if (w->toggle) {
      if (!w->toggle->interactable) {
        Ignored(lineNo, w->Path() + " is not interactable");
        return true;
      }
      engine_.CurrentScene()->Toggle(*w, !w->toggle->isOn);
      return checkRand();
    }
    if (!w->button) {
      Ignored(lineNo, w->Path() + " is not a button");
      return true;
    }
    if (!w->button->interactable) {
      Ignored(lineNo, w->Path() + " is not interactable");
      return true;
    }
    engine_.CurrentScene()->Click(*w);
    return checkRand();
  }
  if (cmd == "type") {
    std::string path = Word(rest);
    auto* w = Resolve(path, lineNo);
    if (!w) return false;
    if (!w->input) return Error(lineNo, w->Path() + " is not an input field");
    if (!w->ActiveInHierarchy() || !w->input->interactable) {
      Ignored(lineNo, w->Path() + (w->ActiveInHierarchy() ? " is not interactable" : " is not visible"));
      return true;
    }
    std::string typed, error;
    if (!ParseText(rest, typed, error)) return Error(lineNo, "type " + path + ": " + error);
    if (!ValidUtf8(typed)) return Error(lineNo, "type " + path + ": the text is not valid UTF-8");
    if (!Reachable(*w, lineNo)) return true;
    std::string text = w->input->WithTyped("", typed);
    engine_.CurrentScene()->ValueChanged(*w, text);
    engine_.CurrentScene()->EndEdit(*w, text);
    return checkRand();
  }
  if (cmd == "wait") {
    double secs = 0;
    if (!ParseSeconds(rest, secs)) return Error(lineNo, "wait needs a number of seconds");
    long frames = static_cast<long>(std::ceil(secs / frame_ - 1e-9));
    RunFrames(frames);
    return checkRand();
  }
  if (cmd == "frames") {
    long n = 0;
    if (!ParseNum(rest, n) || n < 0) return Error(lineNo, "frames needs a whole number");
    RunFrames(n);
    return checkRand();
  }
  if (cmd == "set") {
    std::string key = Word(rest);
    std::string kind = Word(rest);
    if (key.empty()) return Error(lineNo, "set needs a key");
    if (kind == "int") {
      int v = 0;
      if (!ParseNum(rest, v)) return Error(lineNo, "set " + key + " int needs a 32-bit whole number");
      engine_.Store().SetInt(key, v);
      return true;
    }
    if (kind == "str") {
      engine_.Store().SetString(key, rest);
      return true;
    }
    return Error(lineNo, "set needs `int` or `str` after the key");
  }
  if (cmd == "get") {
    if (rest.empty()) return Error(lineNo, "get needs a key");
    auto v = engine_.Store().Get(rest);
    if (!v)
      Print({{"key", rest}, {"absent", true}});
    else if (auto* i = std::get_if<int32_t>(&*v))
      Print({{"key", rest}, {"value", *i}});
    else
      Print({{"key", rest}, {"value", std::get<std::string>(*v)}});
    return true;
  }
  if (cmd == "rand") {
    std::istringstream in(rest);
    std::string tok;
    std::vector<int> vals;
    while (in >> tok) {
      int v = 0;
      if (!ParseNum(tok, v)) return Error(lineNo, "rand takes whole numbers, not \"" + tok + "\"");
      vals.push_back(v);
    }
    if (vals.empty()) return Error(lineNo, "rand needs at least one number");
    for (int v : vals) engine_.Rand().Queue(v);
    return true;
  }
  if (cmd == "now") {
    if (!rest.empty() && rest[0] == '+') {
      double secs = 0;
      if (!ParseSeconds(rest.substr(1), secs)) return Error(lineNo, "now +SECONDS needs a number");
      engine_.SetWallTicks(engine_.WallTicks() + static_cast<uint64_t>(secs * kTicksPerSecond + 0.5));
      return true;
    }
    uint64_t t = 0;
    if (!ParseNum(rest, t)) return Error(lineNo, "now needs a tick count or +SECONDS");
    engine_.SetWallTicks(t);
    return true;
  }
  if (cmd == "online") {
    if (rest == "on") engine_.SetInternetReachable(true);
    else if (rest == "off") engine_.SetInternetReachable(false);
    else return Error(lineNo, "online takes on or off");
    return true;
  }
  if (cmd == "show") {
    auto* w = Resolve(rest, lineNo);
    if (!w) return false;
    PrintState(WidgetState(*w));
    return true;
  }
  if (cmd == "dump") {
    auto* scene = engine_.CurrentScene();
    if (!scene) return Error(lineNo, "no scene is open");
    ForEachWidget(scene->Root(), [&](Widget& w) { PrintState(WidgetState(w)); });
    return true;
  }
  if (cmd == "shot") {
    if (rest.empty()) return Error(lineNo, "shot needs a file name");
    if (!shot_) return Error(lineNo, "shot needs the front end, which this build of the driver does not have");
    if (!engine_.CurrentScene()) return Error(lineNo, "no scene is open");
    std::string error;
    if (!shot_(engine_, rest, error)) return Error(lineNo, "shot " + rest + ": " + error);
    Print({{"event", "screenshot"}, {"file", rest}});
    return true;
  }
  if (cmd == "back") {
    engine_.PressBack();
    RunFrames(1);
    return checkRand();
  }
  if (cmd == "quit") {
    quit_ = true;
    Print({{"event", "quit"}});
    return true;
  }
  if (auto* ext = DriverCommands::Find(cmd)) {
    std::string error;
    if (!(*ext)(*this, engine_, rest, error)) return Error(lineNo, error);
    return checkRand();
  }
  return Error(lineNo, "unknown command \"" + cmd + "\"");
}

namespace {
std::map<std::string, DriverCommands::Fn>& CommandMap() {
  static std::map<std::string, DriverCommands::Fn> m;
  return m;
}
}  // namespace

void DriverCommands::Register(std::string name, Fn f) { CommandMap()[std::move(name)] = std::move(f); }

const DriverCommands::Fn* DriverCommands::Find(const std::string& name) {
  auto it = CommandMap().find(name);
  return it == CommandMap().end() ? nullptr : &it->second;
}

int Driver::RunScript(std::istream& in) {
  std::string line;
  int n = 0;
  while (!quit_ && std::getline(in, line)) {
    if (!RunLine(line, ++n)) return 2;
  }
  out_.flush();
  return 0;
}

}  // namespace qv
