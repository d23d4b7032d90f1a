#pragma once
// How large a text is drawn in its box with the real fonts: the online screens must give a
// long nickname the room it needs instead of letting best fit shrink it out of sight.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/widget.h"
#include "frontend/offscreen.h"
#include "frontend/text.h"

namespace qv::test {

// The longest nickname the profile takes, in wide capitals and no space to wrap at.
inline constexpr const char* kLongNick = "MAHMUDUL_HASAN99";

// A name read at a glance across the table: well above the 10 px best fit can fall to.
inline constexpr float kNameReadable = 20;

inline float DrawnSize(frontend::TextRenderer& text, const Widget& w) {
  if (!w.text) return 0;
  const frontend::TextFit fit = text.Measure(w.text->text, *w.text, w.rect.w, w.rect.h, 1.0f);
  return fit.fits ? fit.size : 0;
}

// Saves what the device shows under NAME and checks that it is not blank.
inline void SaveShot(frontend::OffscreenCanvas& canvas, Engine& e, const std::string& dir, const std::string& name) {
  canvas.Render(e);
  std::string error;
  const std::string path = dir + "/" + name + ".png";
  ASSERT_TRUE(canvas.SavePng(path, error)) << error;
  const auto pixels = canvas.Pixels();
  std::set<uint32_t> colours(pixels.begin(), pixels.end());
  EXPECT_GT(colours.size(), 20u) << path << " looks blank";
}

}  // namespace qv::test
