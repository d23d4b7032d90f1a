/*
 * Small helpers that the screens share for localised text, fonts, sound and number formatting.
 * Those that depend on the player's choices read them at each call, from the settings store or the
 * current language, and keep no state of their own.
 */
#include "ui/text.h"

#include <algorithm>

#include "engine/settings_store.h"
#include "settings/keys.h"
#include "settings/localisation.h"

namespace qv::ui {

std::string L(std::string_view key) { return LocalisationSystem::GetLocalisedValue(key); }

void ApplyFont(Widget& root, const std::string& font, std::initializer_list<const Widget*> keep) {
  // The lambda receives itself as self, since it cannot otherwise call itself by name. A kept
  // widget ends the descent, so its children keep their font too.
  auto visit = [&](auto& self, Widget& w) -> void {
    if (std::find(keep.begin(), keep.end(), &w) != keep.end()) return;
    if (w.text) w.SetFont(font);
    for (auto& c : w.Children()) self(self, *c);
  };
  visit(visit, root);
}

const std::string& CurrentFont(const std::array<std::string, 2>& myfonts) {
  // Any language other than Bangla uses the first font.
  return myfonts[LocalisationSystem::language == LocalisationSystem::Bangla ? 1 : 0];
}

bool SoundOn(const SettingsStore& store) { return store.GetInt(keys::sound_on, keys::sound_onDefault) == 1; }

void PlayOnce(Controller& c, const AudioClip& clip) {
  if (SoundOn(c.Store())) c.Source().PlayOneShot(clip);
}

bool BothTutorialsPending(const SettingsStore& store) {
  return store.GetInt(keys::singleDemo1, keys::demoPending) == keys::demoPending &&
         store.GetInt(keys::fourDemo1, keys::demoPending) == keys::demoPending;
}

std::string Trim(std::string_view text) {
  auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; };
  size_t b = 0, e = text.size();
  while (b < e && space(text[b])) ++b;
  while (e > b && space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string Fill(std::string text, std::string_view field, std::string_view value) {
  // A text without the field comes back unchanged.
  if (auto at = text.find(field); at != std::string::npos) text.replace(at, field.size(), value);
  return text;
}

std::string Grouped(long long n, bool bangla) {
  const bool negative = n < 0;
  std::string digits = std::to_string(n);
  // The sign is cut from the string instead of negating n, which would overflow for the smallest
  // long long.
  if (negative) digits.erase(0, 1);
  std::string out;
  int inGroup = 0, groupSize = 3;
  for (size_t i = digits.size(); i-- > 0;) {
    // The comma is added only once another digit follows, so 999 gets none. In Bangla the group
    // size drops to 2 after the first comma: 9876543 yields 543, then 76, then 98.
    if (inGroup == groupSize) {
      out.insert(out.begin(), ',');
      inGroup = 0;
      if (bangla) groupSize = 2;
    }
    out.insert(out.begin(), digits[i]);
    ++inGroup;
  }
  return negative ? "-" + out : out;
}

}  // namespace qv::ui
