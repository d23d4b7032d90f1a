#pragma once
// Where widgets land on the 1280x720 canvas: each widget's transform (its rectangle in the
// parent, turned and scaled about its centre) and the hit test for taps. The window and the
// driver share it, so a script reaches exactly what a finger would.
#include "engine/widget.h"

namespace qv {

inline constexpr float kCanvasW = 1280, kCanvasH = 720;

// x' = a*x + c*y + tx, y' = b*x + d*y + ty
struct Affine {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  Affine operator*(const Affine& o) const;
  void Apply(float x, float y, float& ox, float& oy) const {
    ox = a * x + c * y + tx;
    oy = b * x + d * y + ty;
  }
  // False when the transform squashes everything to a line (scale 0 mid-flip).
  bool Invert(Affine& out) const;
};

// How a pressed button shrinks about its centre.
inline constexpr float kPressedScale = 0.95f;

// The transform from W's local rectangle (0,0)-(w,h) to its parent's space.
Affine LocalTransform(const Widget& w, bool pressed);

// What kind of control a tap on W reaches; null when W takes no taps.
bool TakesTaps(const Widget& w);
bool Interactable(const Widget& w);
// Panels with a visible picture are dialogs and overlays: taps do not pass through them.
bool BlocksTaps(const Widget& w);

// The transform from W's local rectangle to the canvas, through all its parents.
Affine CanvasTransform(const Widget& w);

// The top-most visible control or tap-blocking panel under (X, Y) in canvas pixels, or null.
Widget* TopAt(Widget& root, float x, float y, const Widget* pressed = nullptr);

// The top-most visible control under (X, Y) in canvas pixels, or null. A non-interactable
// control on top still wins (and the caller ignores the tap), so taps never fall through it.
Widget* HitTest(Widget& root, float x, float y, const Widget* pressed = nullptr);

}  // namespace qv
