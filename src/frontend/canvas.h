#pragma once
// Draws a scene's widget tree onto an SDL renderer whose logical size is the 1280x720 canvas.
#include <SDL.h>

#include "engine/engine.h"
#include "frontend/derived.h"
#include "engine/layout.h"
#include "frontend/sprites.h"
#include "frontend/text.h"

namespace qv::frontend {

struct DrawState {
  const Widget* pressed = nullptr;  // drawn darker and smaller
  const Widget* focused = nullptr;  // the input field with the caret
  float pixelScale = 1;             // device pixels per logical pixel (sharp text and SVGs)
};

// A fingerprint of everything Draw reads from E's scene (and OVERLAY, when given) under ST,
// the caret's blink included: two frames with the same signature draw the same picture, so the window
// need not draw the second. It follows the widgets' drawn state itself (not their revision
// counters, which code that sets fields directly need not bump).
uint64_t DrawSignature(Engine& e, const Widget* overlay, const DrawState& st);

class SceneRenderer {
 public:
  explicit SceneRenderer(SDL_Renderer* r) : renderer_(r), sprites_(r), text_(r), derived_(r) {}

  // Clears and draws the current scene of E (nothing but the background when there is none).
  void Draw(Engine& e, const DrawState& st);

  // Draws W and its children over the frame Draw made (the notification banner).
  void DrawOverlay(Engine& e, const Widget& w, const DrawState& st);

  SpriteCache& Sprites() { return sprites_; }
  TextRenderer& Text() { return text_; }
  DerivedSprites& Derived() { return derived_; }

 private:
  struct Ctx {
    const Resources& res;
    const DrawState& st;
    double time;
  };
  void DrawWidget(const Ctx& ctx, const Widget& w, const Affine& parent);
  void DrawImage(const Ctx& ctx, const Widget& w, const Affine& m);
  void DrawText(const Ctx& ctx, const Widget& w, const Affine& m);
  void DrawInput(const Ctx& ctx, const Widget& w, const Affine& m);
  // Textured (or plain when TEX is null) part of the local rectangle, modulated by COLOR.
  void Quad(SDL_Texture* tex, const Affine& m, float x0, float y0, float x1, float y1, float u0, float v0, float u1,
            float v1, Color color);
  void RadialFan(SDL_Texture* tex, const Affine& m, float x0, float y0, float x1, float y1, float fill, Color color);
  // A turned picture from a resampled copy kept while it is drawn; false when that cannot be made.
  bool TurnedCopy(const Ctx& ctx, const std::string& name, const SDL_Surface& px, const Affine& m, float x0,
                  float y0, float x1, float y1, Color color);
  // Clears the frame before its first drawing, unless that drawing (TEX, or a plain block when
  // null, tinted COLOR, at DST) hides all of it; a draw that cannot passes no DST.
  void BeforeDraw(SDL_Texture* tex = nullptr, Color color = {}, const SDL_FRect* dst = nullptr);
  std::string ToggleSprite(const Ctx& ctx, const Widget& w, const std::string& name, bool& dim);

  SDL_Renderer* renderer_;
  SpriteCache sprites_;
  TextRenderer text_;
  DerivedSprites derived_;
  bool clearPending_ = false;
  bool fullView_ = false;  // the canvas fills the output: no letterbox bars
};

}  // namespace qv::frontend
