#pragma once
// Small helpers the profile and menu screens share: texts, fonts, sound and toasts.
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/controller.h"

namespace qv::kit {

// The localised text of KEY in the current language.
std::string L(std::string_view key);

// Gives every text widget under ROOT the font FONT, except the subtrees rooted at KEEP
// (names that players typed stay in the English font).
void ApplyFont(Widget& root, const std::string& font, std::initializer_list<const Widget*> keep = {});

// A sound plays only when sound_on is exactly 1.
bool SoundOn(const SettingsStore& store);
void PlayOnce(Controller& c, const AudioClip& clip);

// TEXT without leading and trailing white space.
std::string Trim(std::string_view text);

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
