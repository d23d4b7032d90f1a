#pragma once
// Small helpers the setup screens share for texts, fonts, sounds and tutorial keys.
#include <array>
#include <string>
#include <string_view>

#include "engine/controller.h"

namespace qv::setup {

// The localised text of KEY in the current language.
std::string L(std::string_view key);

// Gives every text widget under ROOT the font FONT, except the subtrees rooted at SKIP.
void ApplyFont(Widget& root, const std::string& font, std::initializer_list<const Widget*> skip = {});

// True while neither guided first match has been played.
bool BothTutorialsPending(const SettingsStore& store);

// Plays CLIP once on the controller's source when the player has sound on.
void PlaySound(Controller& c, const AudioClip& clip);
bool SoundOn(const SettingsStore& store);

// Rounds NUM / DEN to the nearest whole number, halves to even (DEN > 0, NUM >= 0).
int RoundHalfEven(int num, int den);

}  // namespace qv::setup
