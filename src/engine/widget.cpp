/*
 * Implements the widget tree, hex colour conversion and the filter for typed input. Parents own
 * their children through unique pointers; parent_ and scene_ are plain back pointers that AddChild
 * fills in. Setters change one part and bump the revision of that widget alone, not of its
 * ancestors, so a reader that looks for changes has to look at every widget. SetActive also calls
 * the scene before and after the flag flips, when the widget has a scene.
 */
#include "engine/widget.h"

#include <fmt/format.h>

#include "engine/scene.h"

namespace qv {

std::optional<Color> ParseColor(std::string_view s) {
  if (s.size() != 7 && s.size() != 9) return std::nullopt;
  if (s[0] != '#') return std::nullopt;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Alpha starts at 255, so the seven-character form comes out opaque; only the nine-character
  // form runs a fourth round and overwrites it.
  uint8_t v[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < (s.size() - 1) / 2; ++i) {
    // Round i reads the pair after the '#': in "#FF8000", i = 1 takes '8' and '0', giving 8 * 16 +
    // 0 = 128.
    int hi = hex(s[1 + 2 * i]), lo = hex(s[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Color{v[0], v[1], v[2], v[3]};
}

std::string FormatColor(Color c) { return fmt::format("#{:02X}{:02X}{:02X}{:02X}", c.r, c.g, c.b, c.a); }

std::string InputPart::WithTyped(std::string next, std::string_view typed) const {
  // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte letter
  // counts as one towards the limit.
  size_t count = 0;
  for (unsigned char c : next)
    if ((c & 0xC0) != 0x80) ++count;
  for (size_t i = 0; i < typed.size();) {
    size_t n = 1;
    auto b = static_cast<unsigned char>(typed[i]);
    // The lead byte gives the sequence length: 0xC3 starts two bytes, 0xE2 three, 0xF0 four. Whole
    // sequences are appended, so the limit cannot split a character.
    if (b >= 0xC0) n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    auto cp = typed.substr(i, n);
    i += n;
    // The '-' test looks at what has been accepted so far: "-5" typed into an empty field is kept
    // whole, while "5-" loses its '-'.
    bool digit = cp.size() == 1 && ((cp[0] >= '0' && cp[0] <= '9') || (cp[0] == '-' && next.empty()));
    // A refused character is skipped and the rest still get their turn; reaching the limit ends
    // the loop instead.
    if (numeric && !digit) continue;
    if (characterLimit > 0 && count >= static_cast<size_t>(characterLimit)) break;
    next.append(cp);
    ++count;
  }
  return next;
}

std::string_view TypeName(WidgetType t) {
  switch (t) {
    case WidgetType::Panel: return "panel";
    case WidgetType::Image: return "image";
    case WidgetType::Text: return "text";
    case WidgetType::Button: return "button";
    case WidgetType::Toggle: return "toggle";
    case WidgetType::Input: return "input";
    case WidgetType::Animation: return "animation";
  }
  return "panel";
}

bool Widget::ActiveInHierarchy() const {
  for (auto* w = this; w; w = w->parent_)
    if (!w->active_) return false;
  return true;
}

void Widget::SetActive(bool on) {
  if (active_ == on) return;
  // Controllers below see enable/disable calls for the change.
  if (scene_) {
    // The order matters: the first call still sees the old flag on this widget, the second sees
    // the new one.
    scene_->BeforeActivityChange(*this);
    active_ = on;
    ++revision_;
    scene_->AfterActivityChange(*this);
  } else {
    active_ = on;
    ++revision_;
  }
}

void Widget::SetText(std::string_view t) {
  if (!text) text.emplace();
  if (text->text == t) return;
  text->text = std::string(t);
  ++revision_;
}

void Widget::SetFont(std::string_view font) {
  if (!text) text.emplace();
  if (text->font == font) return;
  text->font = std::string(font);
  ++revision_;
}

void Widget::SetSprite(std::string_view sprite) {
  if (!image) image.emplace();
  image->sprite = std::string(sprite);
  ++revision_;
}

void Widget::SetOverrideSprite(std::string_view sprite) {
  if (!image) image.emplace();
  image->overrideSprite = std::string(sprite);
  ++revision_;
}

void Widget::SetFill(float amount) {
  if (!image) image.emplace();
  image->fillAmount = amount < 0 ? 0 : (amount > 1 ? 1 : amount);
  ++revision_;
}

void Widget::SetInteractable(bool on) {
  if (button) button->interactable = on;
  if (toggle) toggle->interactable = on;
  if (input) input->interactable = on;
  // With none of the three parts present, a button part is made to hold the flag, so
  // Interactable() can read it back.
  if (!button && !toggle && !input) button.emplace().interactable = on;
  ++revision_;
}

bool Widget::Interactable() const {
  // The first part found decides, in this order; a widget without any of them is not interactable.
  if (button) return button->interactable;
  if (toggle) return toggle->interactable;
  if (input) return input->interactable;
  return false;
}

const std::string& Widget::Text() const {
  // The result is a reference, so the fallback has to outlive the call.
  static const std::string empty;
  if (text) return text->text;
  if (input) return input->text;
  return empty;
}

Widget* Widget::Child(std::string_view n) const {
  for (auto& c : children_)
    if (c->name == n) return c.get();
  return nullptr;
}

std::string Widget::Path() const {
  if (!parent_) return name;
  std::string p = parent_->Path();
  // An unnamed root adds no leading slash: its child "a" has the path "a", and a child "b" below
  // that has "a/b".
  return p.empty() ? name : p + "/" + name;
}

Rect Widget::CanvasRect() const {
  Rect r = rect;
  for (auto* p = parent_; p; p = p->parent_) {
    r.x += p->rect.x;
    r.y += p->rect.y;
  }
  return r;
}

Widget* Widget::AddChild(std::unique_ptr<Widget> child) {
  child->parent_ = this;
  child->SetSceneRecursive(scene_);
  children_.push_back(std::move(child));
  ++revision_;
  return children_.back().get();
}

std::unique_ptr<Widget> Widget::RemoveChild(Widget* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() == child) {
      // Ownership is taken out of the slot before the erase, which would otherwise destroy the
      // subtree the caller is to receive.
      auto out = std::move(*it);
      children_.erase(it);
      out->parent_ = nullptr;
      ++revision_;
      return out;
    }
  }
  return nullptr;
}

void Widget::SetSceneRecursive(Scene* s) {
  scene_ = s;
  for (auto& c : children_) c->SetSceneRecursive(s);
}

std::unique_ptr<Widget> Widget::CloneTree() const {
  auto w = std::make_unique<Widget>();
  w->name = name;
  w->tag = tag;
  w->type = type;
  w->rect = rect;
  w->rotation = rotation;
  w->scaleX = scaleX;
  w->scaleY = scaleY;
  w->image = image;
  w->text = text;
  w->button = button;
  w->toggle = toggle;
  w->input = input;
  w->animation = animation;
  // The clone belongs to no scene yet, so the flag is copied directly; AddChild later hands the
  // scene down to the whole copy.
  w->active_ = active_;
  for (auto& c : children_) w->AddChild(c->CloneTree());
  return w;
}

}  // namespace qv
