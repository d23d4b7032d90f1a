/*
 * Draws a widget tree with SDL's 2D renderer and computes a hash of what such a drawing depends
 * on. Draw walks the scene from its root, parents before children, multiplying transforms on the
 * way down; each widget's picture, text or input field ends up in Quad or one of its special
 * cases. The background clear is put off until the first drawing call, so every drawing path has
 * to call BeforeDraw first. DrawOverlay runs the same walk for a separate tree on top, and
 * DrawSignature must follow any change in what the walk reads.
 */
#include "frontend/canvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>
#include <vector>

namespace qv::frontend {

namespace {
// k scales the colour and alpha the opacity, each clamped and then cut to a whole number: 200 at k
// = 0.62 becomes 124.
Color Mul(Color c, float k, float alpha = 1) {
  auto f = [&](uint8_t v) { return static_cast<uint8_t>(std::clamp(v * k, 0.0f, 255.0f)); };
  return {f(c.r), f(c.g), f(c.b), static_cast<uint8_t>(std::clamp(c.a * alpha, 0.0f, 255.0f))};
}
SDL_Color ToSdl(Color c) { return {c.r, c.g, c.b, c.a}; }
constexpr Color kPlaceholder{0x8C, 0x85, 0x7B, 255};
constexpr Color kInk{0x2D, 0x2A, 0x26, 255};
// Neither turned, mirrored nor sheared: the renderer's plain copy can draw it.
bool Upright(const Affine& m) { return std::fabs(m.b) < 1e-6f && std::fabs(m.c) < 1e-6f && m.a > 0 && m.d > 0; }
}  // namespace

// Draws a texture, or a plain block when tex is null, on a rectangle given in the widget's own
// coordinates. u and v are fractions of the texture. The matrix decides the route: upright goes to
// a plain copy or fill, turned or mirrored textures to a rotated copy, and the rest to two
// triangles.
void SceneRenderer::Quad(SDL_Texture* tex, const Affine& m, float x0, float y0, float x1, float y1, float u0, float v0,
                         float u1, float v1, Color color) {
  if (x1 <= x0 || y1 <= y0 || color.a == 0) return;
  // Upright pictures go through the renderer's plain copy: far cheaper than triangles,
  // above all in the software renderer.
  if (Upright(m)) {
    SDL_FRect dst{m.tx + m.a * x0, m.ty + m.d * y0, m.a * (x1 - x0), m.d * (y1 - y0)};
    if (!tex) {
      // This has to come before the draw colour is set, because a pending clear changes the
      // renderer's draw colour.
      BeforeDraw(nullptr, color, &dst);
      // An opaque block is a plain fill; blending it costs several times more.
      SDL_SetRenderDrawBlendMode(renderer_, color.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
      SDL_SetRenderDrawColor(renderer_, color.r, color.g, color.b, color.a);
      SDL_RenderFillRectF(renderer_, &dst);
      return;
    }
    int tw = 0, th = 0;
    SDL_QueryTexture(tex, nullptr, nullptr, &tw, &th);
    SDL_Rect src{static_cast<int>(std::lround(u0 * tw)), static_cast<int>(std::lround(v0 * th)), 0, 0};
    // Both edges are rounded and then subtracted, so two crops that share a u value meet at the
    // same texel column. A crop that rounds to nothing is not drawn.
    src.w = static_cast<int>(std::lround(u1 * tw)) - src.x;
    src.h = static_cast<int>(std::lround(v1 * th)) - src.y;
    if (src.w <= 0 || src.h <= 0) return;
    BeforeDraw(tex, color, &dst);
    // The modulation stays on the texture after the call, so each draw sets it again rather than
    // inherit the last widget's tint.
    SDL_SetTextureColorMod(tex, color.r, color.g, color.b);
    SDL_SetTextureAlphaMod(tex, color.a);
    SDL_RenderCopyF(renderer_, tex, &src, &dst);
    return;
  }
  // Turned pictures (the wheel): the renderer's rotated copy, which the software renderer
  // does several times faster than textured triangles.
  const float sxm = std::hypot(m.a, m.b), sym = std::hypot(m.c, m.d);
  // The rotated copy can turn, scale and mirror but not shear, so the matrix's two axes must be
  // perpendicular. Their dot product is compared with their lengths, which makes the test
  // independent of scale.
  if (tex && sxm > 1e-6f && sym > 1e-6f && std::fabs(m.a * m.c + m.b * m.d) < 1e-3f * sxm * sym) {
    int tw = 0, th = 0;
    SDL_QueryTexture(tex, nullptr, nullptr, &tw, &th);
    SDL_Rect src{static_cast<int>(std::lround(u0 * tw)), static_cast<int>(std::lround(v0 * th)), 0, 0};
    src.w = static_cast<int>(std::lround(u1 * tw)) - src.x;
    src.h = static_cast<int>(std::lround(v1 * th)) - src.y;
    if (src.w <= 0 || src.h <= 0) return;
    // A negative determinant means one axis is mirrored. The angle below follows the x axis, so
    // the flip is put on the y axis.
    const bool mirrored = m.a * m.d - m.b * m.c < 0;
    float cx, cy;
    // SDL turns the target about its centre when no pivot is given. So the centre is mapped
    // through the matrix, and an unturned rectangle of the scaled size is laid around it.
    m.Apply((x0 + x1) / 2, (y0 + y1) / 2, cx, cy);
    float w = (x1 - x0) * sxm, h = (y1 - y0) * sym;
    SDL_FRect dst{cx - w / 2, cy - h / 2, w, h};
    double deg = std::atan2(m.b, m.a) * 180.0 / std::numbers::pi;
    BeforeDraw();
    SDL_SetTextureColorMod(tex, color.r, color.g, color.b);
    SDL_SetTextureAlphaMod(tex, color.a);
    SDL_RenderCopyExF(renderer_, tex, &src, &dst, deg, nullptr, mirrored ? SDL_FLIP_VERTICAL : SDL_FLIP_NONE);
    return;
  }
  SDL_Vertex v[4];
  // Corners run round from the top left; the two triangles share the diagonal from corner 0 to
  // corner 2.
  const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
  const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
  for (int i = 0; i < 4; ++i) {
    m.Apply(xs[i], ys[i], v[i].position.x, v[i].position.y);
    v[i].color = ToSdl(color);
    v[i].tex_coord = {us[i], vs[i]};
  }
  static const int idx[6] = {0, 1, 2, 0, 2, 3};
  BeforeDraw();
  SDL_RenderGeometry(renderer_, tex, v, 4, idx, 6);
}

void SceneRenderer::RadialFan(SDL_Texture* tex, const Affine& m, float x0, float y0, float x1, float y1, float fill,
                              Color color) {
  if (fill <= 0 || color.a == 0) return;
  // Clockwise from 12 o'clock: points on the rectangle's edge at the corners passed, then the end.
  const float two_pi = 2 * std::numbers::pi_v<float>;
  // The corners of the square lie at odd eighths of a turn. A fill of 0.5 gives 0, 0.125, 0.375
  // and 0.5 turns: four edge points and, with the centre, three triangles.
  std::vector<float> angles{0};
  for (float corner : {0.125f, 0.375f, 0.625f, 0.875f})
    if (corner < fill) angles.push_back(corner * two_pi);
  angles.push_back(std::min(fill, 1.0f) * two_pi);
  auto edge = [](float a, float& u, float& v) {
    float dx = std::sin(a), dy = -std::cos(a);
    // Stretches the direction until its larger component is 0.5, which puts the point on the unit
    // square's edge. At an eighth of a turn this gives u = 1, v = 0, the top right corner.
    float t = 0.5f / std::max(std::fabs(dx), std::fabs(dy));
    u = 0.5f + dx * t;
    v = 0.5f + dy * t;
  };
  std::vector<SDL_Vertex> verts;
  std::vector<int> idx;
  auto add = [&](float u, float v) {
    SDL_Vertex vx;
    m.Apply(x0 + u * (x1 - x0), y0 + v * (y1 - y0), vx.position.x, vx.position.y);
    vx.color = ToSdl(color);
    // The same fractions place the vertex and pick the texel, so the picture is uncovered in place
    // instead of being stretched.
    vx.tex_coord = {u, v};
    verts.push_back(vx);
  };
  add(0.5f, 0.5f);
  for (float a : angles) {
    float u, v;
    edge(a, u, v);
    add(u, v);
  }
  // Vertex 0 is the centre; each triangle joins it to two neighbouring edge points.
  for (int i = 1; i + 1 < static_cast<int>(verts.size()); ++i) idx.insert(idx.end(), {0, i, i + 1});
  BeforeDraw();
  SDL_RenderGeometry(renderer_, tex, verts.data(), static_cast<int>(verts.size()), idx.data(), static_cast<int>(idx.size()));
}

bool SceneRenderer::TurnedCopy(const Ctx& ctx, const std::string& name, const SDL_Surface& px, const Affine& m,
                               float x0, float y0, float x1, float y1, Color color) {
  // True means there is nothing left for the caller to do, which includes a fully transparent
  // picture; false makes DrawImage fall back to Quad.
  if (color.a == 0) return true;
  // Resampled on the device's pixel grid so that a large window stays sharp.
  const float k = ctx.st.pixelScale > 0 ? ctx.st.pixelScale : 1;
  const Affine device = Affine{k, 0, 0, k, 0, 0} * m;
  SDL_Rect at;
  SDL_Texture* tex = derived_.Turned(name, px, device, x0, y0, x1, y1, at);
  if (!tex) return false;
  // The copy's place comes back in device pixels and is divided by the scale for the renderer: 300
  // at scale 2 becomes 150. The turn is already in the pixels, so a plain copy is enough.
  SDL_FRect dst{at.x / k, at.y / k, at.w / k, at.h / k};
  BeforeDraw();
  SDL_SetTextureColorMod(tex, color.r, color.g, color.b);
  SDL_SetTextureAlphaMod(tex, color.a);
  SDL_RenderCopyF(renderer_, tex, nullptr, &dst);
  return true;
}

// Toggles show their state through a sprite pair (toggleOn/toggleOff, radioOn/radioOff,
// iconSoundOn/iconSoundOff): the name picks the half that matches; any other picture dims when off.
std::string SceneRenderer::ToggleSprite(const Ctx& ctx, const Widget& w, const std::string& name, bool& dim) {
  dim = false;
  const bool on = w.toggle->isOn;
  // The state ending is cut off before the right one is added: "radioOff" becomes "radio", then
  // "radioOn" when the toggle is on. With no name, "toggle" is the stem.
  std::string stem = name.empty() ? "toggle" : name;
  if (stem.ends_with("Off")) stem.resize(stem.size() - 3);
  else if (stem.ends_with("On")) stem.resize(stem.size() - 2);
  std::string pick = stem + (on ? "On" : "Off");
  if (sprites_.Exists(ctx.res, pick)) return pick;
  dim = !on;
  return name;
}

namespace {
// The frame of an animation shown at its current time.
size_t AnimationFrame(const AnimationPart& a) {
  long n = static_cast<long>(a.frames.size());
  long i = static_cast<long>(std::floor(a.time * a.fps));
  // A loop wraps, also for negative times: with four frames, index -1 gives 3. Otherwise the last
  // frame is held. The list must not be empty; both callers check that.
  return static_cast<size_t>(a.loop ? ((i % n) + n) % n : std::clamp(i, 0L, n - 1));
}
// Divides by moveDuration, so callers first make sure it is above zero.
float MoveProgress(const AnimationPart& a) { return std::clamp(a.time / a.moveDuration, 0.0f, 1.0f); }
bool CaretShown(double time) { return std::fmod(time, 1.0) < 0.55; }
}  // namespace

void SceneRenderer::DrawImage(const Ctx& ctx, const Widget& w, const Affine& m) {
  const ImagePart& img = *w.image;
  std::string name = img.Shown();
  Color tint = img.color;
  // An animation frame replaces the sprite, and the toggle step below then works on the frame's
  // name.
  if (w.animation && !w.animation->frames.empty()) {
    name = w.animation->frames[AnimationFrame(*w.animation)];
  }
  if (w.toggle) {
    bool dim = false;
    name = ToggleSprite(ctx, w, name, dim);
    if (dim) tint = Mul(tint, 0.6f, 0.85f);
  }
  if (w.type == WidgetType::Input && name.empty()) name = "inputField";
  // Disabled is tested before pressed, so a disabled control shows no pressed tint.
  if (!Interactable(w) && (w.button || w.toggle || w.input)) {
    // A grey pill where the art has one; otherwise a dimmed picture.
    if (w.button && name.starts_with("button") && name != "buttonRound" && sprites_.Exists(ctx.res, "buttonDisabled"))
      name = "buttonDisabled";
    else
      tint = Mul(tint, 0.62f, 0.8f);
  } else if (&w == ctx.st.pressed) {
    tint = Mul(tint, 0.82f);
  }

  const float f = std::clamp(img.fillAmount, 0.0f, 1.0f);
  // Turned pictures and part-filled radial timers are drawn from copies made of the pixels.
  const bool turned = img.fillMethod == FillMethod::None && !Upright(m);
  // Only a part-filled timer needs a mask: a full one is drawn as an ordinary picture and an empty
  // one not at all.
  const bool radial = img.fillMethod == FillMethod::Radial && f > 0 && f < 1;
  float x0 = 0, y0 = 0, x1 = w.rect.w, y1 = w.rect.h;
  SDL_Texture* tex = nullptr;
  const SDL_Surface* px = nullptr;
  if (name.empty()) {
    // A picture with no sprite is a plain coloured block (overlays, bars); controls stay clear.
    if (w.type != WidgetType::Image && w.type != WidgetType::Panel) return;
  } else {
    const int pw = static_cast<int>(std::lround(w.rect.w * ctx.st.pixelScale));
    const int ph = static_cast<int>(std::lround(w.rect.h * ctx.st.pixelScale));
    int tw = 0, th = 0;
    // Pixels are asked for only when a copy will be made from them. Otherwise px stays null, and
    // the cases below take the plain route.
    tex = sprites_.Get(ctx.res, name, pw, ph, img.preserveAspect, &tw, &th, turned || radial ? &px : nullptr);
    if (!tex) return;
    if (img.preserveAspect && tw > 0 && th > 0 && w.rect.w > 0 && w.rect.h > 0) {
      // The smaller ratio fits the whole picture in and the rest is split evenly: 200 by 100 in a
      // 100 by 100 box gives k = 0.5, a height of 50 and y0 = 25.
      float k = std::min(w.rect.w / tw, w.rect.h / th);
      float dw = tw * k, dh = th * k;
      x0 = (w.rect.w - dw) / 2;
      y0 = (w.rect.h - dh) / 2;
      x1 = x0 + dw;
      y1 = y0 + dh;
    }
  }
  switch (img.fillMethod) {
    case FillMethod::None:
      if (px && TurnedCopy(ctx, name, *px, m, x0, y0, x1, y1, tint)) break;
      Quad(tex, m, x0, y0, x1, y1, 0, 0, 1, 1, tint);
      break;
    // Target and texture are cut by the same fraction, so the picture is cropped and not squeezed.
    case FillMethod::Horizontal: Quad(tex, m, x0, y0, x0 + (x1 - x0) * f, y1, 0, 0, f, 1, tint); break;
    // Fills from the bottom up: a quarter of an 80-high picture covers y 60 to 80 and v 0.75 to 1.
    case FillMethod::Vertical: Quad(tex, m, x0, y1 - (y1 - y0) * f, x1, y1, 0, 1 - f, 1, 1, tint); break;
    case FillMethod::Radial:
      if (f >= 1) {
        Quad(tex, m, x0, y0, x1, y1, 0, 0, 1, 1, tint);
      } else if (f <= 0) {
        derived_.Release(&w);
      } else if (px) {
        // The timer's own pixels masked around its centre: a plain copy instead of a fan of
        // triangles filled pixel by pixel.
        SDL_Texture* masked = derived_.Radial(&w, name, *px, f);
        if (masked) Quad(masked, m, x0, y0, x1, y1, 0, 0, 1, 1, tint);
        else RadialFan(tex, m, x0, y0, x1, y1, f, tint);
      } else {
        RadialFan(tex, m, x0, y0, x1, y1, f, tint);
      }
      break;
  }
}

namespace {
// Gives the text block's offset inside its box. A block larger than the box gets a negative offset
// unless it is aligned left or top: 120 centred in 100 starts at -10.
void Place(const TextPart& t, const TextBlock& b, float boxW, float boxH, float& x, float& y) {
  x = t.align == Align::Left ? 0 : t.align == Align::Right ? boxW - b.w : (boxW - b.w) / 2;
  y = t.valign == VAlign::Top ? 0 : t.valign == VAlign::Bottom ? boxH - b.h : (boxH - b.h) / 2;
}
}  // namespace

void SceneRenderer::DrawText(const Ctx& ctx, const Widget& w, const Affine& m) {
  const TextPart& t = *w.text;
  if (t.text.empty() || t.color.a == 0) return;
  const TextBlock& b = text_.Get(t.text, t, w.rect.w, w.rect.h, ctx.st.pixelScale);
  if (!b.texture) return;
  float x, y;
  Place(t, b, w.rect.w, w.rect.h, x, y);
  // White leaves the colours in the text texture as they are; only the alpha of the text colour is
  // applied here.
  Quad(b.texture, m, x, y, x + b.w, y + b.h, 0, 0, 1, 1, {255, 255, 255, t.color.a});
}

void SceneRenderer::DrawInput(const Ctx& ctx, const Widget& w, const Affine& m) {
  const InputPart& in = *w.input;
  TextPart style;
  // On an input field the text part serves as the style alone; the words come from the input part.
  if (w.text) {
    style = *w.text;
  } else {
    style.size = 28;
    style.color = kInk;
    style.align = Align::Left;
  }
  style.wrap = false;
  const bool empty = in.text.empty();
  if (empty) style.color = kPlaceholder;
  // Padding is 20, or an eighth of the width on narrow fields: 80 wide gives 10. The inner
  // transform shifts by it, so x = 0 below is the padded edge.
  const float pad = std::min(20.0f, w.rect.w / 8);
  const float boxW = std::max(0.0f, w.rect.w - 2 * pad);
  Affine inner = m * Affine{1, 0, 0, 1, pad, 0};
  const std::string& shown = empty ? in.placeholder : in.text;
  const TextBlock& b = text_.Get(shown, style, boxW, w.rect.h, ctx.st.pixelScale);
  float x, y;
  Place(style, b, boxW, w.rect.h, x, y);
  if (b.texture) Quad(b.texture, inner, x, y, x + b.w, y + b.h, 0, 0, 1, 1, {255, 255, 255, style.color.a});
  if (&w != ctx.st.focused || !CaretShown(ctx.time)) return;
  // The caret sits after the typed text, or at the start of the line while nothing is typed.
  float cx, cy, ch;
  if (empty) {
    // Laying out an empty string gives the caret's place for the field's alignment, where the
    // placeholder's block would tie it to the placeholder's width.
    const TextBlock& nb = text_.Get("", style, boxW, w.rect.h, ctx.st.pixelScale);
    float ex, ey;
    Place(style, nb, boxW, w.rect.h, ex, ey);
    cx = ex;
    cy = ey;
    ch = nb.caretH;
  } else {
    cx = x + b.caretX - 2;
    cy = y + b.caretY;
    ch = b.caretH;
  }
  // Taken from the widget and not from style, whose colour has been swapped for the placeholder's
  // while the field is empty.
  Color ink = w.text ? w.text->color : kInk;
  Quad(nullptr, inner, cx, cy + ch * 0.12f, cx + 2.5f, cy + ch * 0.88f, 0, 0, 1, 1, ink);
}

void SceneRenderer::DrawWidget(const Ctx& ctx, const Widget& w, const Affine& parent) {
  // Returning here also leaves out everything below the widget.
  if (!w.ActiveSelf()) return;
  Affine m = parent * LocalTransform(w, &w == ctx.st.pressed);
  if (w.animation && w.animation->moveDuration > 0) {
    const auto& a = *w.animation;
    float k = MoveProgress(a);
    // The shift stands to the left of the local transform, so it is measured in the parent's units
    // and unaffected by the widget's own turn or scale. Halfway through a move of 200 it is 100.
    m = parent * Affine{1, 0, 0, 1, a.moveX * k, a.moveY * k} * LocalTransform(w, false);
  }
  if (w.image) DrawImage(ctx, w, m);
  // The input branch comes first because DrawInput already uses the text part; drawing both would
  // put the text part's own words over the field.
  if (w.input) DrawInput(ctx, w, m);
  else if (w.text) DrawText(ctx, w, m);
  for (auto& c : w.Children()) DrawWidget(ctx, *c, m);
}

void SceneRenderer::BeforeDraw(SDL_Texture* tex, Color color, const SDL_FRect* dst) {
  if (!clearPending_) return;
  // Dropped before the test, so the choice between clearing and skipping is made once per frame,
  // by the first drawing call.
  clearPending_ = false;
  // A first picture that hides the whole canvas (the table) makes the clear wasted work: on the
  // software renderer it costs as much as a dozen sprites.
  SDL_BlendMode blend = SDL_BLENDMODE_NONE;
  if (tex) SDL_GetTextureBlendMode(tex, &blend);
  // The target must reach every edge and be fully opaque. A blended texture does not count even at
  // alpha 255, since its clear pixels would show the previous frame. Calls without a target always
  // clear.
  const bool covers = dst && fullView_ && color.a == 255 && blend == SDL_BLENDMODE_NONE && dst->x <= 0 &&
                      dst->y <= 0 && dst->x + dst->w >= kCanvasW && dst->y + dst->h >= kCanvasH;
  if (covers) return;
  SDL_SetRenderDrawColor(renderer_, 0x0C, 0x22, 0x17, 255);
  SDL_RenderClear(renderer_);
}

void SceneRenderer::Draw(Engine& e, const DrawState& st) {
  // Letterbox bars lie outside every picture, so they are cleared whenever there are any.
  int ow = 0, oh = 0;
  float sx = 1, sy = 1;
  SDL_Rect vp{};
  SDL_GetRendererOutputSize(renderer_, &ow, &oh);
  SDL_RenderGetScale(renderer_, &sx, &sy);
  SDL_RenderGetViewport(renderer_, &vp);
  // The viewport is in scaled units, so it is multiplied back before it is compared with the
  // output size: 1280 at scale 1.5 matches 1920. Half a pixel is allowed for rounding.
  fullView_ = vp.x == 0 && vp.y == 0 && std::fabs(vp.w * sx - ow) < 0.5f && std::fabs(vp.h * sy - oh) < 0.5f;
  clearPending_ = true;
  if (Scene* scene = e.CurrentScene()) {
    Ctx ctx{e.Res(), st, e.UnscaledTime()};
    DrawWidget(ctx, scene->Root(), Affine{});
    derived_.EndFrame();
  }
  BeforeDraw();  // nothing drawn: the bare background
}

// Meant to follow Draw in the same frame: Draw leaves no clear pending, so the overlay lands on
// the finished scene.
void SceneRenderer::DrawOverlay(Engine& e, const Widget& w, const DrawState& st) {
  Ctx ctx{e.Res(), st, e.UnscaledTime()};
  DrawWidget(ctx, w, Affine{});
}

namespace {

// FNV-1a over the drawn state, walked in drawing order.
struct Signature {
  uint64_t h = 1469598103934665603ull;
  void Bytes(const void* p, size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void Add(const T& v) {
    // Admits plain numbers and enums only. A struct hashed as raw bytes could bring in padding,
    // whose content is not fixed, and equal states would then hash differently.
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    Bytes(&v, sizeof v);
  }
  void Add(const std::string& s) {
    // The length goes in first, so "ab" followed by "c" hashes differently from "a" followed by
    // "bc".
    Add(s.size());
    Bytes(s.data(), s.size());
  }
  void Add(Color c) { Add((uint32_t{c.r} << 24) | (uint32_t{c.g} << 16) | (uint32_t{c.b} << 8) | c.a); }

  // Mirrors SceneRenderer::DrawWidget: whatever it reads goes in here.
  void Widget(const qv::Widget& w, const DrawState& st, double time) {
    Add(w.ActiveSelf());
    // Changes inside a hidden subtree leave the hash alone, as nothing of it is drawn.
    if (!w.ActiveSelf()) return;
    Add(w.type);
    Add(w.rect.x), Add(w.rect.y), Add(w.rect.w), Add(w.rect.h);
    Add(w.rotation), Add(w.scaleX), Add(w.scaleY);
    Add(&w == st.pressed);
    if (w.button || w.toggle || w.input) Add(Interactable(w));
    if (w.toggle) Add(w.toggle->isOn);
    if (w.animation) {
      const auto& a = *w.animation;
      // The frame's name goes in rather than the time, so the hash stays the same until another
      // frame is due.
      if (!a.frames.empty()) Add(a.frames[AnimationFrame(a)]);
      if (a.moveDuration > 0) Add(MoveProgress(a)), Add(a.moveX), Add(a.moveY);
    }
    if (w.image) {
      const auto& img = *w.image;
      Add(img.Shown()), Add(img.color), Add(img.fillAmount), Add(img.fillMethod), Add(img.preserveAspect);
    }
    if (w.text) {
      const auto& t = *w.text;
      Add(t.text), Add(t.font), Add(t.size), Add(t.color), Add(t.align), Add(t.valign), Add(t.wrap);
    }
    if (w.input) {
      Add(w.input->text), Add(w.input->placeholder);
      const bool focused = &w == st.focused;
      Add(focused);
      // The blink counts only for the focused field, so an idle screen changes hash twice a second
      // there and not at all without focus.
      if (focused) Add(CaretShown(time));
    }
    // The child count keeps trees of different shape apart when their widgets follow in the same
    // order.
    Add(w.Children().size());
    for (auto& c : w.Children()) Widget(*c, st, time);
  }
};

}  // namespace

uint64_t DrawSignature(Engine& e, const Widget* overlay, const DrawState& st) {
  Signature s;
  s.Add(st.pixelScale);
  const double time = e.UnscaledTime();
  Scene* scene = e.CurrentScene();
  s.Add(scene != nullptr);
  if (scene) s.Widget(scene->Root(), st, time);
  // A flag goes in whether or not there is an overlay, so one appearing or leaving changes the
  // hash. Equal results mean the same drawn state, short of a 64-bit collision.
  s.Add(overlay != nullptr);
  if (overlay) s.Widget(*overlay, st, time);
  return s.h;
}

}  // namespace qv::frontend
