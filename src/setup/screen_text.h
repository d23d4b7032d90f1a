#pragma once
// The setup screens' helpers now live in the screen kit; the wheel keeps its rounding here.
#include "ui/text.h"

namespace qv::setup {

using ui::ApplyFont;
using ui::BothTutorialsPending;
using ui::L;
using ui::SoundOn;
inline void PlaySound(Controller& c, const AudioClip& clip) { ui::PlayOnce(c, clip); }

// Rounds NUM / DEN to the nearest whole number, halves to even (DEN > 0, NUM >= 0).
int RoundHalfEven(int num, int den);

}  // namespace qv::setup
