#include "setup/screen_text.h"

#include <algorithm>

#include "engine/settings_store.h"
#include "settings/keys.h"
#include "settings/localisation.h"

namespace qv::setup {

std::string L(std::string_view key) { return LocalisationSystem::GetLocalisedValue(key); }

void ApplyFont(Widget& root, const std::string& font, std::initializer_list<const Widget*> skip) {
  auto visit = [&](auto& self, Widget& w) -> void {
    if (std::find(skip.begin(), skip.end(), &w) != skip.end()) return;
    if (w.text) w.SetFont(font);
    for (auto& c : w.Children()) self(self, *c);
  };
  visit(visit, root);
}

bool BothTutorialsPending(const SettingsStore& store) {
  return store.GetInt(keys::singleDemo1, keys::demoPending) == keys::demoPending &&
         store.GetInt(keys::fourDemo1, keys::demoPending) == keys::demoPending;
}

bool SoundOn(const SettingsStore& store) { return store.GetInt(keys::sound_on, keys::sound_onDefault) == 1; }

void PlaySound(Controller& c, const AudioClip& clip) {
  if (SoundOn(c.Store())) c.Source().PlayOneShot(clip);
}

int RoundHalfEven(int num, int den) {
  int q = num / den, r = num % den;
  if (2 * r > den) return q + 1;
  if (2 * r == den) return q + (q & 1);
  return q;
}

}  // namespace qv::setup
