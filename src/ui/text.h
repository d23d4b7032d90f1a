#pragma once
// Texts, fonts, sounds and tutorial keys as every screen uses them.
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/controller.h"

namespace qv::ui {

// The localised text of KEY in the current language.
std::string L(std::string_view key);

// Gives every text widget under ROOT the font FONT, except the subtrees rooted at KEEP
// (names that players typed stay in the English font).
void ApplyFont(Widget& root, const std::string& font, std::initializer_list<const Widget*> keep = {});

// The screen's font for the current language of the text lookup.
const std::string& CurrentFont(const std::array<std::string, 2>& myfonts);

// A sound plays only when sound_on is exactly 1.
bool SoundOn(const SettingsStore& store);
// Plays CLIP once on the controller's own source when sound is on.
void PlayOnce(Controller& c, const AudioClip& clip);

// True while neither guided first match has been played.
bool BothTutorialsPending(const SettingsStore& store);

// N with its digits grouped as the achievements write them: 9,876,543 in English, and in
// Bangla by thousand, then by hundreds (98,76,543).
std::string Grouped(long long n, bool bangla);

// TEXT without leading and trailing white space.
std::string Trim(std::string_view text);

// TEXT with its first FIELD (a slot such as "{name}") replaced by VALUE, so each language
// puts the value where its grammar wants it.
std::string Fill(std::string text, std::string_view field, std::string_view value);

}  // namespace qv::ui
