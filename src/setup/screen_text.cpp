/*
 * Rounds with whole numbers only: 25 / 10 gives 2, 35 / 10 gives 4.
 */
#include "setup/screen_text.h"

namespace qv::setup {

int RoundHalfEven(int num, int den) {
  int q = num / den, r = num % den;
  if (2 * r > den) return q + 1;
  if (2 * r == den) return q + (q & 1);
  return q;
}

}  // namespace qv::setup
