// Settings keys: one name per key, and the tick-stamp text both ways.
#include <gtest/gtest.h>

#include <set>

#include "settings/keys.h"

namespace qv::keys {
namespace {

TEST(SettingsKeys, EveryKeyHasItsOwnName) {
  std::set<std::string_view> names(all.begin(), all.end());
  EXPECT_EQ(names.size(), all.size());
  EXPECT_EQ(serial[0], "serial1");
  EXPECT_EQ(serial[3], "serial4");
  EXPECT_EQ(score[3], "score4");
  EXPECT_EQ(qor_online[goalLevels - 1], "qor_online3");
}

TEST(TickStamp, ParsesUnsigned64BitDecimalAndRefusesAnythingElse) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> ticks;
  };
  const Case cases[] = {
      {"0", 0},
      {"637134336000000000", 637134336000000000ull},  // a real local time, 2020
      {"18446744073709551615", UINT64_MAX},           // larger than any int64
      {"  42\t", 42},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"18446744073709551616", std::nullopt},  // overflow
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"never", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTickStamp(c.text), c.ticks) << '"' << c.text << '"';
}

TEST(TickStamp, FormatRoundTripsAndNeverIsZero) {
  for (uint64_t t : {uint64_t{0}, uint64_t{1}, uint64_t{637134336000000000ull}, uint64_t{UINT64_MAX}}) {
    EXPECT_EQ(ParseTickStamp(FormatTickStamp(t)), t);
  }
  EXPECT_EQ(FormatTickStamp(0), tickStampNever);
  EXPECT_EQ(FormatTickStamp(UINT64_MAX), "18446744073709551615");
  // Stamps compare as numbers: "0" is older than any real time, even one of fewer digits.
  EXPECT_LT(ParseTickStamp(tickStampNever), ParseTickStamp("9"));
  EXPECT_LT(ParseTickStamp("9"), ParseTickStamp("10"));
}

}  // namespace
}  // namespace qv::keys
