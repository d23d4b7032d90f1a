// Seats by id and the next turn order by score.
#include <gtest/gtest.h>

#include "online/online_seats.h"

namespace qv::online {
namespace {

TEST(OnlineSeats, TheMatchSortsIdsAsTextAndTheWheelAsIntegers) {
  const std::array<int, 4> ids{2, 5, 10, 11};
  EXPECT_EQ(SeatsAsText(ids), (std::array<std::string, 4>{"10", "11", "2", "5"}));
  EXPECT_EQ(SeatsAsIntegers({11, 2, 10, 5}), ids);
  EXPECT_EQ(SeatsAsText({4, 1, 3, 2}), (std::array<std::string, 4>{"1", "2", "3", "4"})) << "below 10 both agree";
}

TEST(OnlineSeats, TheNextNumbersFollowTheScoresAndTiesGetNumbersOfTheirOwn) {
  struct Case {
    std::array<int, 4> scores, numbers;
  };
  const Case cases[] = {
      {{7, 103, 45, 80}, {4, 1, 3, 2}},
      {{1, 2, 3, 4}, {4, 3, 2, 1}},
      {{60, 60, 100, 60}, {2, 3, 1, 4}},  // equal scores keep this level's turn order
      {{0, 0, 0, 0}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(NumbersByScore(c.scores), c.numbers);
}

}  // namespace
}  // namespace qv::online
