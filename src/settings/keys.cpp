/*
 * Writes tick stamps as decimal text for the settings store and reads them back, refusing text
 * that is not wholly a number.
 */
#include "settings/keys.h"

#include <charconv>

namespace qv::keys {

std::string FormatTickStamp(uint64_t ticks) { return std::to_string(ticks); }

std::optional<uint64_t> ParseTickStamp(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  uint64_t v = 0;
  // from_chars stops at the first non-digit, so "12x" yields 12 and the end check is what rejects
  // it.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace qv::keys
