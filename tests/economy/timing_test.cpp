// The wait test and the countdown texts, with the float arithmetic the game relies on.
#include <gtest/gtest.h>

#include "economy/timing.h"
#include "economy_fixture.h"

namespace qv::economy {
namespace {
using test::Secs;

constexpr float kDay = 86400000.0f;
constexpr float kHour = 3600000.0f;
const uint64_t kStamp = test::At(2024, 5, 1, 10, 0);

TEST(WaitTest, ReadyOnlyStrictlyAfterTheInterval) {
  struct Case {
    const char* what;
    uint64_t stamp, now;
    float wait;
    bool ready;
  } cases[] = {
      {"never collected", 0, kStamp, kDay, true},
      {"one hour on the dot", kStamp, kStamp + Secs(3600), kHour, false},
      {"a millisecond after the hour", kStamp, kStamp + Secs(3600.001), kHour, true},
      {"a day on the dot", kStamp, kStamp + Secs(86400), kDay, false},
      // 86400001 ms rounds back to 86400000 as a float: a day needs 8 ms more to count.
      {"one millisecond after a day", kStamp, kStamp + Secs(86400.001), kDay, false},
      {"ten milliseconds after a day", kStamp, kStamp + Secs(86400.010), kDay, true},
      {"stamp in the future (clock set back)", kStamp + Secs(60), kStamp, kDay, false},
      {"stamp far in the future", UINT64_MAX, kStamp, kHour, false},
  };
  for (auto& c : cases) EXPECT_EQ(TestWait(c.now, c.stamp, c.wait).ready, c.ready) << c.what;
  EXPECT_FLOAT_EQ(TestWait(kStamp + Secs(600), kStamp, kHour).left, 3000.0f);
  EXPECT_FLOAT_EQ(TestWait(kStamp, kStamp + Secs(60), kHour).left, 3600.0f) << "the whole hour is still to wait";
}

TEST(CountdownText, DropsTheFractionAndNeverReadsTheWholeInterval) {
  struct Case {
    float left;
    const char* daily;
    const char* box;  // null: longer than the box ever waits
  } cases[] = {
      {5 * 3600 + 3 * 60 + 9, "5h 03m 09s", nullptr},
      {59.99f, "0h 00m 59s", "00m 59s"},
      {60.0f, "0h 01m 00s", "01m 00s"},
      {3599.0f, "0h 59m 59s", "59m 59s"},
      {3599.98f, "0h 59m 59s", "59m 59s"},
      {3600.0f, "1h 00m 00s", "59m 59s"},  // the box's wait the moment it was opened
      {86399.98f, "23h 59m 59s", nullptr},
      {86400.0f, "23h 59m 59s", nullptr},  // the bonus the moment it was collected
      {0.2f, "0h 00m 00s", "00m 00s"},
      {-3.0f, "0h 00m 00s", "00m 00s"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(DailyCountdown(c.left, "h", "m", "s"), c.daily) << c.left;
    if (c.box) {
      EXPECT_EQ(BoxCountdown(c.left, "m", "s"), c.box) << c.left;
    }
  }
}

}  // namespace
}  // namespace qv::economy
