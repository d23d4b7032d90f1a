#pragma once
// Seats of the online screens: a player's seat is the index of its id among the room's
// four ids. The match and the result screen compare the ids as decimal text (10 before 9),
// the wheel as integers; both use the same exchange sort.
#include <array>
#include <string>
#include <vector>

#include "services/net/client.h"

namespace qv::online {

// The local player and the next three in the room's next-player order; fewer when the
// room holds fewer.
std::vector<net::Player> PlayersInNextOrder(net::Client& net);

// Exchange sort: for i, every later j whose value compares below the one at i is swapped in.
template <class T>
void ExchangeSort(std::array<T, 4>& v) {
  for (size_t i = 0; i + 1 < v.size(); ++i)
    for (size_t j = i + 1; j < v.size(); ++j)
      if (v[j] < v[i]) std::swap(v[i], v[j]);
}

// The four ids as decimal text sorted as text: the match's seats.
std::array<std::string, 4> SeatsAsText(const std::array<int, 4>& ids);
// The four ids sorted as integers: the wheel's seats.
std::array<int, 4> SeatsAsIntegers(std::array<int, 4> ids);

// The next player numbers (1-4) by turn position from the scores by turn position: the
// highest score picks first; equal scores keep their order of this level, so every player
// gets a number of its own.
std::array<int, 4> NumbersByScore(const std::array<int, 4>& scoreByTurn);

}  // namespace qv::online
