#pragma once
// The widget tree of a scene: objects with an active flag and children, carrying optional
// parts (image, text, button, toggle, input field, animation) as the scene file gives them.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class Scene;
class Controller;

struct Color {
  uint8_t r = 255, g = 255, b = 255, a = 255;
  bool operator==(const Color&) const = default;
};
// "#RRGGBB" or "#RRGGBBAA"; nothing when malformed.
std::optional<Color> ParseColor(std::string_view s);
std::string FormatColor(Color c);

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;  // logical pixels, top-left in the parent's rectangle
};

enum class FillMethod { None, Horizontal, Vertical, Radial };
enum class Align { Left, Center, Right };
enum class VAlign { Top, Middle, Bottom };

struct ImagePart {
  std::string sprite;
  std::string overrideSprite;  // shown instead of sprite while set
  Color color;
  float fillAmount = 1.0f;
  FillMethod fillMethod = FillMethod::None;
  bool preserveAspect = false;
  const std::string& Shown() const { return overrideSprite.empty() ? sprite : overrideSprite; }
};

struct TextPart {
  std::string text;  // rich text: <b>, <i>, <color=…>, <size=N>
  std::string font = "en";
  int size = 28;
  Color color;
  Align align = Align::Center;
  VAlign valign = VAlign::Middle;
  bool wrap = true;
};

struct ButtonPart {
  bool interactable = true;
  std::string onClick;                // operation named in the scene
  std::function<void()> onClickCode;  // set from code on copied widgets (emoji rows, room rows)
};

struct TogglePart {
  bool isOn = false;
  bool interactable = true;
  std::string onChange;
};

struct InputPart {
  std::string text;
  std::string placeholder;
  std::string onEndEdit;
  std::string onValueChanged;
  bool interactable = true;
  bool numeric = false;
  int characterLimit = 0;  // 0 = no limit, else counted in code points
  bool focused = false;
  // TEXT with the valid UTF-8 TYPED added at its end, as the field takes it: only digits (and
  // a leading '-') when numeric, nothing past the character limit.
  std::string WithTyped(std::string text, std::string_view typed) const;
};

// A frame-by-frame sprite animation (shuffle, card travelling to a seat, effects).
struct AnimationPart {
  std::vector<std::string> frames;
  float fps = 12.0f;
  bool loop = true;
  bool playing = true;
  float time = 0;  // advanced by the engine while the widget is visible
  // Optional motion: from the widget's own position to OFFSET over DURATION seconds.
  float moveX = 0, moveY = 0, moveDuration = 0;
};

enum class WidgetType { Panel, Image, Text, Button, Toggle, Input, Animation };
std::string_view TypeName(WidgetType t);

class Widget {
 public:
  Widget() = default;
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  std::string name;
  std::string tag;
  WidgetType type = WidgetType::Panel;
  Rect rect;
  float rotation = 0;  // degrees about the centre; positive turns counter-clockwise on screen
  float scaleX = 1, scaleY = 1;

  std::optional<ImagePart> image;
  std::optional<TextPart> text;
  std::optional<ButtonPart> button;
  std::optional<TogglePart> toggle;
  std::optional<InputPart> input;
  std::optional<AnimationPart> animation;

  bool ActiveSelf() const { return active_; }
  bool ActiveInHierarchy() const;
  void SetActive(bool on);

  // Convenience setters that create the part when missing, so a scene with a plainer
  // widget than the code expected still runs.
  void SetText(std::string_view t);
  void SetFont(std::string_view font);
  void SetSprite(std::string_view sprite);
  void SetOverrideSprite(std::string_view sprite);
  void SetFill(float amount);
  void SetInteractable(bool on);
  bool Interactable() const;
  const std::string& Text() const;

  Widget* Parent() const { return parent_; }
  Scene* GetScene() const { return scene_; }
  const std::vector<std::unique_ptr<Widget>>& Children() const { return children_; }
  Widget* Child(std::string_view name) const;
  // Path from the scene root, names joined by '/'.
  std::string Path() const;
  // Absolute rectangle on the canvas (ignores rotation and scale).
  Rect CanvasRect() const;

  const std::vector<Controller*>& Controllers() const { return controllers_; }
  template <class T>
  T* Get() const {
    for (auto* c : controllers_)
      if (auto* t = dynamic_cast<T*>(c)) return t;
    return nullptr;
  }

  // Bumped on every visible change, so the front end can cache what it drew.
  uint64_t Revision() const { return revision_; }
  void Touch() { ++revision_; }

  // Tree building (scene loader and copies).
  Widget* AddChild(std::unique_ptr<Widget> child);
  std::unique_ptr<Widget> RemoveChild(Widget* child);
  void AttachController(Controller* c) { controllers_.push_back(c); }
  void SetSceneRecursive(Scene* s);
  std::unique_ptr<Widget> CloneTree() const;  // widgets only, no controllers
  void SetActiveSilently(bool on) { active_ = on; }

 private:
  bool active_ = true;
  Widget* parent_ = nullptr;
  Scene* scene_ = nullptr;
  uint64_t revision_ = 0;
  std::vector<std::unique_ptr<Widget>> children_;
  std::vector<Controller*> controllers_;
};

// Calls F on W and every widget below it, parents first.
template <class F>
void ForEachWidget(Widget& w, F&& f) {
  f(w);
  for (auto& c : w.Children()) ForEachWidget(*c, f);
}

}  // namespace qv
