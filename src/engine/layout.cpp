/*
 * Computes the affine transforms that carry points from a widget's own rectangle to the canvas,
 * and finds what lies under a canvas point. LocalTransform places one widget in its parent, and
 * CanvasTransform chains these up to the root. Walk goes the other way, down the tree, inverting
 * each transform to test the point in the widget's own coordinates.
 */
#include "engine/layout.h"

#include <cmath>
#include <numbers>

namespace qv {

// The product applies o first, then this: a shift by 10 times a scale of 2 takes x = 3 to 16.
Affine Affine::operator*(const Affine& o) const {
  Affine r;
  r.a = a * o.a + c * o.b;
  r.b = b * o.a + d * o.b;
  r.c = a * o.c + c * o.d;
  r.d = b * o.c + d * o.d;
  r.tx = a * o.tx + c * o.ty + tx;
  r.ty = b * o.tx + d * o.ty + ty;
  return r;
}

// out must be a different object, since its fields are written while ours are still being read. On
// failure it is left untouched.
bool Affine::Invert(Affine& out) const {
  float det = a * d - b * c;
  if (std::fabs(det) < 1e-9f) return false;
  float inv = 1.0f / det;
  out.a = d * inv;
  out.b = -b * inv;
  out.c = -c * inv;
  out.d = a * inv;
  out.tx = -(out.a * tx + out.c * ty);
  out.ty = -(out.b * tx + out.d * ty);
  return true;
}

Affine LocalTransform(const Widget& w, bool pressed) {
  float hw = w.rect.w / 2, hh = w.rect.h / 2;
  // Positive rotation turns counter-clockwise on screen; with y pointing down that is a
  // negative angle in the usual matrix.
  float th = -w.rotation * std::numbers::pi_v<float> / 180.0f;
  float cs = std::cos(th), sn = std::sin(th);
  float sx = w.scaleX, sy = w.scaleY;
  if (pressed) {
    sx *= kPressedScale;
    sy *= kPressedScale;
  }
  // Example: a 100 wide widget at x = 10 with scale 0.5 gets tx = 10 + 50 - 25 = 35 and spans 35
  // to 85, still centred on 60.
  Affine m;
  m.a = cs * sx;
  m.b = sn * sx;
  m.c = -sn * sy;
  m.d = cs * sy;
  // Centre stays in place: T(rect.xy + half) * R * S * T(-half)
  m.tx = w.rect.x + hw - (m.a * hw + m.c * hh);
  m.ty = w.rect.y + hh - (m.b * hw + m.d * hh);
  return m;
}

bool TakesTaps(const Widget& w) { return w.button || w.toggle || w.input; }

bool Interactable(const Widget& w) {
  if (w.button) return w.button->interactable;
  if (w.toggle) return w.toggle->interactable;
  if (w.input) return w.input->interactable;
  return false;
}

bool BlocksTaps(const Widget& w) {
  // The root is exempt, so a full-screen background does not count as a dialog.
  return w.type == WidgetType::Panel && w.image && w.image->color.a > 0 && w.Parent() != nullptr;
}

namespace {
// Parents are tested before children and later siblings after earlier ones, and each match
// overwrites hit, so the last one wins. An inactive widget hides its whole subtree.
void Walk(Widget& w, const Affine& parent, float x, float y, const Widget* pressed, Widget*& hit) {
  if (!w.ActiveSelf()) return;
  Affine m = parent * LocalTransform(w, &w == pressed);
  Affine inv;
  if (m.Invert(inv)) {
    float lx, ly;
    inv.Apply(x, y, lx, ly);
    // The far edges are excluded, so neighbours sharing an edge do not both match.
    bool inside = lx >= 0 && ly >= 0 && lx < w.rect.w && ly < w.rect.h;
    if (inside && (TakesTaps(w) || BlocksTaps(w))) hit = &w;
  }
  // Children are walked even when the point misses the parent, as they may reach outside its
  // rectangle.
  for (auto& c : w.Children()) Walk(*c, m, x, y, pressed, hit);
}
}  // namespace

Affine CanvasTransform(const Widget& w) {
  Affine m = LocalTransform(w, false);
  for (const Widget* p = w.Parent(); p; p = p->Parent()) m = LocalTransform(*p, false) * m;
  return m;
}

Widget* TopAt(Widget& root, float x, float y, const Widget* pressed) {
  Widget* hit = nullptr;
  Walk(root, Affine{}, x, y, pressed, hit);
  return hit;
}

Widget* HitTest(Widget& root, float x, float y, const Widget* pressed) {
  Widget* top = TopAt(root, x, y, pressed);
  // A blocking panel on top gives null, not the control beneath it.
  return top && TakesTaps(*top) ? top : nullptr;
}

}  // namespace qv
