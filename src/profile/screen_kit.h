#pragma once
// The profile and menu screens' countdown toast; the text helpers live in the screen kit.
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/controller.h"
#include "ui/text.h"

namespace qv::kit {

using ui::ApplyFont;
using ui::L;
using ui::PlayOnce;
using ui::SoundOn;
using ui::Trim;

// The toast the menus and the profile screen count down frame by frame.
struct CountdownToast {
  Widget* panel = nullptr;
  Widget* text = nullptr;
  float currentTime = 0;
  float startTime = 2.0f;
  bool showMessage = false;

  void Show(const std::string& msg, const std::string& font);
  // Call once a frame with the frame time.
  void Tick(double dt);
};

}  // namespace qv::kit
