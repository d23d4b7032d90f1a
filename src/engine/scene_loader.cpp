// Builds a scene from assets/scenes/NAME.json and binds its controllers.
#include <fmt/format.h>

#include <type_traits>

#include <nlohmann/json.hpp>

#include "engine/controller.h"
#include "engine/engine.h"
#include "engine/log.h"

namespace qv {
using nlohmann::json;

namespace {

// Carries a load error up to Engine::Build, which catches it and turns WHAT into the caller's
// error string. Throwing lets the recursive widget build and the binder give up at any depth
// without handing a status back through each level.
struct LoadError {
  std::string what;
};

// Being noreturn lets a function such as ParseType end on a call to it with no return value after
// it.
[[noreturn]] void Fail(std::string what) { throw LoadError{std::move(what)}; }

// Matches the type word exactly, case included. A missing "type" never gets here as an empty
// string, because BuildWidget passes "panel" as the default.
WidgetType ParseType(const std::string& t, const std::string& where) {
  static const std::pair<const char*, WidgetType> kTypes[] = {
      {"panel", WidgetType::Panel},   {"image", WidgetType::Image},   {"text", WidgetType::Text},
      {"button", WidgetType::Button}, {"toggle", WidgetType::Toggle}, {"input", WidgetType::Input},
      {"animation", WidgetType::Animation}};
  for (auto& [n, v] : kTypes)
    if (t == n) return v;
  Fail(fmt::format("widget {} has unknown type \"{}\"", where, t));
}

// Callers test contains("color") first, so an absent colour keeps the component's own one. A
// colour written as null is present and fails here, whereas Get takes null for absent.
Color ColorOf(const json& j, const std::string& where) {
  if (!j.is_string()) Fail(fmt::format("widget {}: colour must be \"#RRGGBB\" or \"#RRGGBBAA\"", where));
  auto c = ParseColor(j.get<std::string>());
  if (!c) Fail(fmt::format("widget {}: bad colour \"{}\"", where, j.get<std::string>()));
  return *c;
}

// Gives the wording for As's error message. bool must be tested first, because is_arithmetic also
// holds for it and it would be reported as "a number".
template <class T>
const char* KindOf() {
  if constexpr (std::is_same_v<T, bool>) return "true or false";
  else if constexpr (std::is_arithmetic_v<T>) return "a number";
  else if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return "a list of strings";
  else return "a list of numbers";
}

// V as a T; WHAT names the widget or controller and the key, for the error.
template <class T>
T As(const json& v, const std::string& what) {
  try {
    // The JSON library converts between kinds of number, so 2.7 read as an int becomes 2 without
    // an error; a string or null in place of a number throws and becomes a LoadError.
    return v.get<T>();
  } catch (const json::exception&) {
    Fail(fmt::format("{} must be {}, but is {}", what, KindOf<T>(), v.type_name()));
  }
}

// The key of OBJ, or DEF when it is absent; WHERE ("widget a/b: text.") leads an error.
template <class T>
T Get(const json& obj, const char* key, T def, const std::string& where) {
  // find gives end() for a value that is not an object too, so such a value yields DEF for every
  // key asked of it.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return def;
  return As<T>(*it, where + key);
}

// A controller entry of the scene file and the widget it sits on.
struct PendingController {
  // A copy, because the expanded JSON it comes from is local to one BuildWidget call and is gone
  // before the controllers are made.
  json entry;
  // Not owned. It stays valid while the tree is handed upwards, since moving a unique_ptr does not
  // move the widget it points to.
  Widget* widget;
};

// {"prefab": "NAME", …}: the widget of assets/prefabs/NAME.json, with the keys given here
// (name, rect, active …) laid over its own.
json ExpandPrefab(const json& j, const Resources& res, int depth) {
  // Leaves a widget without "prefab" unchanged. Otherwise the result never holds the key "prefab":
  // the recursion strips it from the base and the overlay loop skips it.
  auto it = j.find("prefab");
  if (it == j.end()) return j;
  if (!it->is_string()) Fail("\"prefab\" must name a prefab");
  auto name = it->get<std::string>();
  // DEPTH is 0 for the widget's own prefab and grows by one for each prefab that names another at
  // its top level. A chain of nine loads (0 to 8); the tenth is taken for a loop, which would
  // otherwise recurse without end.
  if (depth > 8) Fail(fmt::format("prefab {} includes itself", name));
  // The name goes straight into a file path, so "hud/bar" and "../bar" are refused before anything
  // is read.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos)
    Fail(fmt::format("\"{}\" is not a prefab name", name));
  auto path = res.Root() + "/prefabs/" + name + ".json";
  auto text = ReadFile(path);
  if (!text) Fail(fmt::format("no such prefab {} ({})", name, path));
  // With the last argument false a syntax error gives a discarded value instead of an exception,
  // so the message can name the prefab and its path.
  json base = json::parse(*text, nullptr, false);
  if (base.is_discarded() || !base.is_object()) Fail(fmt::format("prefab {} is not a JSON widget ({})", name, path));
  // The base is expanded before the overlay so that the nearest keys win: if A uses B and B uses
  // C, C's keys come first, then B's over them, then A's.
  base = ExpandPrefab(base, res, depth + 1);
  // The overlay is one level deep: a key given here replaces the prefab's whole value. {"text":
  // {"size": 40}} drops the prefab's string, font and colour, and "children" replaces its entire
  // list.
  for (auto& [k, v] : j.items())
    if (k != "prefab") base[k] = v;
  return base;
}

// Builds one widget and, by recursion, its subtree. Controller entries are only collected in
// CTRLS, because their fields may name widgets that do not exist yet; Engine::Build creates and
// binds them once the tree is whole.
std::unique_ptr<Widget> BuildWidget(const json& raw, const std::string& parentPath, std::vector<PendingController>& ctrls,
                                    const Resources& res) {
  if (!raw.is_object()) Fail(fmt::format("a widget under {} is not an object", parentPath.empty() ? "the root" : parentPath));
  // From here on only the merged J is read, so a prefab may supply any key, even the name. J is
  // const, and operator[] on a const object must not be given a missing key, hence the contains
  // test before each one below.
  const json j = ExpandPrefab(raw, res, 0);
  auto w = std::make_unique<Widget>();
  const std::string under = parentPath.empty() ? "the root" : parentPath;
  w->name = Get<std::string>(j, "name", "", fmt::format("a widget under {}: ", under));
  std::string where = parentPath.empty() ? w->name : parentPath + "/" + w->name;
  if (w->name.empty()) Fail(fmt::format("a widget under {} has no name", under));
  // '/' joins the names in a widget path, so a name holding one could not be told from two levels.
  if (w->name.find('/') != std::string::npos) Fail(fmt::format("widget name \"{}\" must not contain '/'", w->name));
  const std::string at = "widget " + where + ": ";
  w->type = ParseType(Get<std::string>(j, "type", "panel", at), where);
  w->tag = Get<std::string>(j, "tag", "", at);
  w->SetActiveSilently(Get<bool>(j, "active", true, at));
  // Without "rect" the widget keeps its default one. The elements go through As, not Get, so a
  // null among the four is an error.
  if (auto it = j.find("rect"); it != j.end()) {
    if (!it->is_array() || it->size() != 4) Fail(fmt::format("widget {}: rect must be [x, y, w, h]", where));
    w->rect = {As<float>((*it)[0], at + "rect"), As<float>((*it)[1], at + "rect"), As<float>((*it)[2], at + "rect"),
               As<float>((*it)[3], at + "rect")};
  }
  w->rotation = Get<float>(j, "rotation", 0.0f, at);
  if (auto it = j.find("scale"); it != j.end()) {
    if (!it->is_array() || it->size() != 2) Fail(fmt::format("widget {}: scale must be [x, y]", where));
    w->scaleX = As<float>((*it)[0], at + "scale");
    w->scaleY = As<float>((*it)[1], at + "scale");
  }

  // Buttons, toggles, inputs and animations get an image even when the file gives none, with the
  // defaults below. A panel or text widget has one only if it has the key "image".
  const bool wantsImage = w->type == WidgetType::Image || w->type == WidgetType::Button ||
                          w->type == WidgetType::Toggle || w->type == WidgetType::Input ||
                          w->type == WidgetType::Animation || j.contains("image");
  if (wantsImage) {
    auto& im = w->image.emplace();
    // The conditional yields a temporary in either case, and binding it to a const reference keeps
    // it alive to the end of the block. The sections below rely on the same rule.
    const json& ij = j.contains("image") ? j["image"] : json::object();
    im.sprite = Get<std::string>(ij, "sprite", "", at + "image.");
    im.overrideSprite = Get<std::string>(ij, "override", "", at + "image.");
    if (ij.contains("color")) im.color = ColorOf(ij["color"], where);
    im.fillAmount = Get<float>(ij, "fill", 1.0f, at + "image.");
    auto fm = Get<std::string>(ij, "fillMethod", "none", at + "image.");
    // Fail returns nothing, so the comma expression gives the last arm the FillMethod type the
    // chain needs; its value is never reached.
    im.fillMethod = fm == "horizontal" ? FillMethod::Horizontal
                    : fm == "vertical" ? FillMethod::Vertical
                    : fm == "radial"   ? FillMethod::Radial
                    : fm == "none"     ? FillMethod::None
                                       : (Fail(fmt::format("widget {}: unknown fillMethod \"{}\"", where, fm)), FillMethod::None);
    im.preserveAspect = Get<bool>(ij, "preserveAspect", false, at + "image.");
  }
  if (w->type == WidgetType::Text || j.contains("text")) {
    auto& t = w->text.emplace();
    const json& tj = j.contains("text") ? j["text"] : json::object();
    // Short form: "text": "Hello" sets the string alone and leaves font, size and alignment as the
    // component's own initial values, not the defaults of the long form below.
    if (tj.is_string()) {
      t.text = As<std::string>(tj, at + "text");
    } else {
      t.text = Get<std::string>(tj, "text", "", at + "text.");
      t.font = Get<std::string>(tj, "font", "en", at + "text.");
      t.size = Get<int>(tj, "size", 28, at + "text.");
      if (tj.contains("color")) t.color = ColorOf(tj["color"], where);
      auto al = Get<std::string>(tj, "align", "center", at + "text.");
      // Any word other than "left" or "right" means centred, and likewise any other valign means
      // middle; unlike fillMethod, no error is raised.
      t.align = al == "left" ? Align::Left : al == "right" ? Align::Right : Align::Center;
      auto va = Get<std::string>(tj, "valign", "middle", at + "text.");
      t.valign = va == "top" ? VAlign::Top : va == "bottom" ? VAlign::Bottom : VAlign::Middle;
      t.wrap = Get<bool>(tj, "wrap", true, at + "text.");
    }
  }
  // The type and the key each suffice, here and for the sections below, so one widget can carry
  // several components: an image widget with a "button" key can be clicked yet keeps the type
  // image.
  if (w->type == WidgetType::Button || j.contains("button")) {
    auto& b = w->button.emplace();
    const json& bj = j.contains("button") ? j["button"] : json::object();
    b.interactable = Get<bool>(bj, "interactable", true, at + "button.");
    b.onClick = Get<std::string>(bj, "onClick", "", at + "button.");
  }
  if (w->type == WidgetType::Toggle || j.contains("toggle")) {
    auto& t = w->toggle.emplace();
    const json& tj = j.contains("toggle") ? j["toggle"] : json::object();
    t.isOn = Get<bool>(tj, "isOn", false, at + "toggle.");
    t.interactable = Get<bool>(tj, "interactable", true, at + "toggle.");
    t.onChange = Get<std::string>(tj, "onChange", "", at + "toggle.");
  }
  if (w->type == WidgetType::Input || j.contains("input")) {
    auto& in = w->input.emplace();
    const json& ij = j.contains("input") ? j["input"] : json::object();
    in.text = Get<std::string>(ij, "text", "", at + "input.");
    in.placeholder = Get<std::string>(ij, "placeholder", "", at + "input.");
    in.onEndEdit = Get<std::string>(ij, "onEndEdit", "", at + "input.");
    in.onValueChanged = Get<std::string>(ij, "onValueChanged", "", at + "input.");
    in.numeric = Get<bool>(ij, "numeric", false, at + "input.");
    in.characterLimit = Get<int>(ij, "limit", 0, at + "input.");
    in.interactable = Get<bool>(ij, "interactable", true, at + "input.");
  }
  if (w->type == WidgetType::Animation || j.contains("animation")) {
    auto& a = w->animation.emplace();
    const json& aj = j.contains("animation") ? j["animation"] : json::object();
    a.frames = Get<std::vector<std::string>>(aj, "frames", {}, at + "animation.");
    a.fps = Get<float>(aj, "fps", 12.0f, at + "animation.");
    a.loop = Get<bool>(aj, "loop", true, at + "animation.");
    a.playing = Get<bool>(aj, "playing", true, at + "animation.");
    if (auto it = aj.find("move"); it != aj.end()) {
      if (!it->is_array() || it->size() != 3) Fail(fmt::format("widget {}: move must be [dx, dy, seconds]", where));
      a.moveX = As<float>((*it)[0], at + "animation.move");
      a.moveY = As<float>((*it)[1], at + "animation.move");
      a.moveDuration = As<float>((*it)[2], at + "animation.move");
    }
  }
  // Entries are queued before the children are visited, so a parent's controllers are created and
  // bound ahead of its descendants', and those of one widget in file order.
  if (auto it = j.find("controllers"); it != j.end()) {
    if (!it->is_array()) Fail(fmt::format("widget {}: controllers must be a list", where));
    for (auto& c : *it) ctrls.push_back({c, w.get()});
  }
  if (auto it = j.find("children"); it != j.end()) {
    if (!it->is_array()) Fail(fmt::format("widget {}: children must be a list", where));
    for (auto& c : *it) w->AddChild(BuildWidget(c, where, ctrls, res));
  }
  return w;
}

// Looks at the components, not at the widget's type, so a button widget that has a "text" key
// satisfies Need::Text.
bool Satisfies(const Widget& w, Need need) {
  switch (need) {
    case Need::Any: return true;
    case Need::Text: return w.text.has_value();
    case Need::Image: return w.image.has_value();
    case Need::Button: return w.button.has_value();
    case Need::Toggle: return w.toggle.has_value();
    case Need::Input: return w.input.has_value();
  }
  return true;
}

// Supplies the last word of CheckNeed's error message.
const char* NeedName(Need need) {
  switch (need) {
    case Need::Any: return "widget";
    case Need::Text: return "text";
    case Need::Image: return "image";
    case Need::Button: return "button";
    case Need::Toggle: return "toggle";
    case Need::Input: return "input field";
  }
  return "widget";
}

// Resolves one controller's fields against its scene entry.
class SceneBinder : public Binder {
 public:
  // The controller must already be attached, because its widget's path is read here. ENTRY, CTRL
  // and RES are held by reference and must outlive the binder.
  SceneBinder(Scene& scene, const json& entry, const Controller& ctrl, Resources& res)
      : scene_(scene),
        entry_(entry),
        ctrl_(ctrl),
        cls_(ctrl.ClassName()),
        at_(fmt::format("controller {} on widget \"{}\"", cls_, ctrl.widget()->Path())),
        res_(res) {}

  void Bind(std::string_view field, Widget*& out, Need need) override {
    // The field's own name is the default path: a field "title" with no entry under "bind" looks
    // for a widget called "title".
    std::string path = Lookup("bind", field).value_or(std::string(field));
    out = Resolve(field, path, need);
  }
  void BindArray(std::string_view field, Widget** out, size_t n, Need need) override {
    auto paths = Paths(field, n);
    // Only a list from the scene file can have the wrong length; the default names from Paths
    // always number N.
    if (paths.size() != n)
      Fail(fmt::format("controller {} field {} needs {} widgets, the scene lists {}", cls_, field, n, paths.size()));
    for (size_t i = 0; i < n; ++i) out[i] = Resolve(fmt::format("{}[{}]", field, i), paths[i], need);
  }
  // For lists of open length. With a "bind" list each path must resolve; without one the widgets
  // field[0], field[1] and so on are taken until one is not found, and none at all leaves the list
  // empty without an error.
  void BindList(std::string_view field, std::vector<Widget*>& out, Need need) override {
    out.clear();
    if (auto listed = ListOf("bind", field)) {
      for (size_t i = 0; i < listed->size(); ++i) out.push_back(Resolve(fmt::format("{}[{}]", field, i), (*listed)[i], need));
      return;
    }
    for (size_t i = 0;; ++i) {
      auto* w = scene_.FindWidget(fmt::format("{}[{}]", field, i));
      // The first gap ends the list: with slot[0], slot[1] and slot[3] in the scene, OUT gets two
      // widgets.
      if (!w) break;
      CheckNeed(fmt::format("{}[{}]", field, i), *w, need);
      out.push_back(w);
    }
  }
  void Bind(std::string_view field, AudioClip& out) override {
    out.name = Lookup("sounds", field).value_or(std::string(field));
  }
  void BindSprite(std::string_view field, std::string& out) override {
    out = Lookup("sprites", field).value_or(std::string(field));
  }
  void BindSprites(std::string_view field, std::vector<std::string>& out) override {
    // An explicit list wins over a folder. An entry of this name under "sprites" that is not a
    // list of strings is an error and does not fall through to "spriteSets".
    if (auto listed = ListOf("sprites", field)) {
      out = *listed;
      return;
    }
    if (auto folder = Lookup("spriteSets", field)) {
      out = res_.SpriteSet(*folder);
      return;
    }
    // Unlike a single sprite, a list has no default drawn from the field name, so one of the two
    // sections must supply it.
    Fail(fmt::format("controller {} needs the sprite list {} (\"sprites\" or \"spriteSets\")", cls_, field));
  }
  void BindFonts(std::string_view field, std::array<std::string, 2>& out) override {
    if (auto listed = ListOf("fonts", field)) {
      if (listed->size() != 2) Fail(fmt::format("controller {}: fonts {} must list two fonts", cls_, field));
      out = {(*listed)[0], (*listed)[1]};
    } else {
      out = {"en", "bn"};
    }
  }
  void Value(std::string_view field, int& out) override {
    // When the scene gives no value OUT is left alone, so the controller's initial value is the
    // default. A null counts as given and fails in As. The other Value overloads behave the same.
    if (auto* v = ValueOf(field)) out = As<int>(*v, fmt::format("{}: values.{}", at_, field));
  }
  void Value(std::string_view field, float& out) override {
    if (auto* v = ValueOf(field)) out = As<float>(*v, fmt::format("{}: values.{}", at_, field));
  }
  void Value(std::string_view field, std::string& out) override {
    if (auto* v = ValueOf(field)) out = As<std::string>(*v, fmt::format("{}: values.{}", at_, field));
  }
  void Value(std::string_view field, std::vector<float>& out) override {
    if (auto* v = ValueOf(field)) out = As<std::vector<float>>(*v, fmt::format("{}: values.{}", at_, field));
  }
  // The four Op methods fill different slots of the same Binding, so one controller may declare a
  // name both with and without an argument. Declaring the same form twice keeps the later
  // function.
  void Op(std::string_view name, std::function<void()> f) override { Add(name).call = std::move(f); }
  void OpInt(std::string_view name, std::function<void(int)> f) override { Add(name).callInt = std::move(f); }
  void OpBool(std::string_view name, std::function<void(bool)> f) override { Add(name).callBool = std::move(f); }
  void OpString(std::string_view name, std::function<void(const std::string&)> f) override {
    Add(name).callString = std::move(f);
  }

 private:
  // One controller per operation name: a second one would take the scene's buttons from the first.
  Scene::Binding& Add(std::string_view name) {
    for (auto& [n, b] : scene_.ops) {
      if (n != name) continue;
      // Owners are compared by address, so two controllers of the same class on different widgets
      // clash as well.
      if (b.owner != &ctrl_)
        Fail(fmt::format("operation {} is declared by both controller {} on widget \"{}\" and {}", name,
                         b.owner->ClassName(), b.owner->widget()->Path(), at_));
      return b;
    }
    scene_.ops.push_back({std::string(name), {}});
    scene_.ops.back().second.op = std::string(name);
    scene_.ops.back().second.owner = &ctrl_;
    // The reference points into a vector and lasts only until the next operation is added, so
    // callers must use it at once.
    return scene_.ops.back().second;
  }
  // Gives nullopt when the section is missing, is not an object or lacks the field, which lets
  // callers fall back. A value that is present but not a string is an error, null included. ListOf
  // follows the same rule for lists.
  std::optional<std::string> Lookup(const char* section, std::string_view field) const {
    auto s = entry_.find(section);
    if (s == entry_.end() || !s->is_object()) return std::nullopt;
    auto it = s->find(std::string(field));
    if (it == s->end()) return std::nullopt;
    return As<std::string>(*it, fmt::format("{}: {}.{}", at_, section, field));
  }
  std::optional<std::vector<std::string>> ListOf(const char* section, std::string_view field) const {
    auto s = entry_.find(section);
    if (s == entry_.end() || !s->is_object()) return std::nullopt;
    auto it = s->find(std::string(field));
    if (it == s->end()) return std::nullopt;
    return As<std::vector<std::string>>(*it, fmt::format("{}: {}.{}", at_, section, field));
  }
  // Points into the controller's scene entry, so the result is good only as long as that entry.
  const json* ValueOf(std::string_view field) const {
    auto s = entry_.find("values");
    if (s == entry_.end() || !s->is_object()) return nullptr;
    auto it = s->find(std::string(field));
    return it == s->end() ? nullptr : &*it;
  }
  std::vector<std::string> Paths(std::string_view field, size_t n) const {
    if (auto listed = ListOf("bind", field)) return *listed;
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back(fmt::format("{}[{}]", field, i));
    return out;
  }
  Widget* Resolve(std::string_view field, const std::string& path, Need need) {
    auto* w = scene_.FindWidget(path);
    if (!w) {
      // FindWidget does not say why it found nothing. A second search by bare name separates a
      // name shared by several widgets, which a path cures, from one the scene lacks.
      auto all = scene_.FindAll(path);
      if (all.size() > 1)
        Fail(fmt::format("controller {} field {}: the name \"{}\" is used by {} widgets; give a path", cls_, field,
                         path, all.size()));
      Fail(fmt::format("controller {} needs widget \"{}\" for field {}, which the scene does not have", cls_, path,
                       field));
    }
    CheckNeed(field, *w, need);
    return w;
  }
  void CheckNeed(std::string_view field, const Widget& w, Need need) const {
    if (!Satisfies(w, need))
      Fail(fmt::format("controller {} field {}: widget \"{}\" is not a {}", cls_, field, w.Path(), NeedName(need)));
  }

  Scene& scene_;
  const json& entry_;
  const Controller& ctrl_;
  // Must stay declared before at_, whose initialiser reads it; members are initialised in the
  // order of declaration.
  std::string cls_;
  std::string at_;  // "controller C on widget "P"", to lead errors
  Resources& res_;
};

// Makes a mistyped operation name fail at load instead of at the first tap. It must run after
// every controller has been described, since only then is the scene's list of operations complete.
void CheckEvents(Scene& scene) {
  ForEachWidget(scene.Root(), [&](Widget& w) {
    auto check = [&](const std::string& call, const char* what) {
      if (call.empty()) return;
      // Keeps the part before the argument: "Buy(3)" is looked up as "Buy". Without a '(' find
      // returns npos and the whole string is the name. The argument itself is not checked here.
      auto name = call.substr(0, call.find('('));
      if (!scene.FindOp(name))
        Fail(fmt::format("{} of widget \"{}\" calls operation {}, which no controller of the scene has", what,
                         w.Path(), name));
    };
    if (w.button) check(w.button->onClick, "the button");
    if (w.toggle) check(w.toggle->onChange, "the toggle");
    if (w.input) {
      check(w.input->onEndEdit, "the input field");
      check(w.input->onValueChanged, "the input field");
    }
  });
}

}  // namespace

// Returns the bound scene, or null with ERROR filled in; on success ERROR is not touched. Begin is
// not called here.
std::unique_ptr<Scene> Engine::Build(std::string_view name, std::string& error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Scene> {
    error = fmt::format("cannot open scene \"{}\": {}", name, why);
    return nullptr;
  };
  // The same rule as for prefab names, tested before the name is made into a path.
  bool plain = !name.empty() && name.find_first_of("/\\") == std::string_view::npos && name.find("..") == std::string_view::npos;
  if (!plain) return fail("not a scene name");
  auto path = resources_.ScenePath(name);
  auto text = ReadFile(path);
  if (!text) return fail("no such scene (" + path + ")");
  json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return fail("the scene file is not valid JSON (" + path + ")");
  if (!doc.is_object() || !doc.contains("root")) return fail("the scene file has no \"root\" widget");

  auto scene = std::make_unique<Scene>(*this, std::string(name));
  try {
    std::vector<PendingController> pending;
    // The root must be in the scene before the loop, because the binder finds widgets through the
    // scene.
    scene->SetRoot(BuildWidget(doc["root"], "", pending, resources_));
    for (auto& p : pending) {
      auto cls = Get<std::string>(p.entry, "class", "", "widget " + p.widget->Path() + ": controller ");
      auto ctrl = ControllerRegistry::Instance().Create(cls);
      if (!ctrl) Fail(fmt::format("widget \"{}\" names controller class \"{}\", which the game does not have",
                                  p.widget->Path(), cls));
      // The scene owns the controller from here on, and C is a plain pointer to it. If a later
      // step fails, the local scene is destroyed with all it holds.
      auto* c = scene->AddController(std::move(ctrl));
      // Must come before the binder is built, which reads the controller's class name and widget
      // for its error messages.
      c->Attach(this, scene.get(), p.widget, cls);
      p.widget->AttachController(c);
      SceneBinder binder(*scene, p.entry, *c, resources_);
      // The controller names its fields and operations to the binder, which fills them in. The
      // binder lives for this one pass of the loop, so the controller must not keep a reference to
      // it.
      c->Describe(binder);
    }
    CheckEvents(*scene);
  } catch (const LoadError& e) {
    return fail(e.what);
  } catch (const json::exception& e) {
    // Catches JSON errors raised outside As, which have no widget or key to name.
    return fail(std::string("a value has the wrong type: ") + e.what());
  }
  return scene;
}

}  // namespace qv
