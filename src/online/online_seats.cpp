/*
 * Lists the room's players in turn from the local one, sorts seat ids and ranks scores.
 */
#include "online/online_seats.h"

#include <algorithm>

namespace qv::online {

std::vector<net::Player> PlayersInNextOrder(net::Client& net) {
  std::vector<net::Player> out;
  net::Player p = net.LocalPlayer();
  if (!p.IsValid()) return out;
  const int first = p.ActorNumber();
  for (int k = 0; k < 4; ++k) {
    out.push_back(p);
    p = p.GetNext();
    // Stops when GetNext comes round to the first player, so a room of two gives two entries.
    if (!p.IsValid() || p.ActorNumber() == first) break;
  }
  return out;
}

std::array<std::string, 4> SeatsAsText(const std::array<int, 4>& ids) {
  std::array<std::string, 4> s;
  for (size_t i = 0; i < 4; ++i) s[i] = std::to_string(ids[i]);
  ExchangeSort(s);
  return s;
}

std::array<int, 4> SeatsAsIntegers(std::array<int, 4> ids) {
  ExchangeSort(ids);
  return ids;
}

std::array<int, 4> NumbersByScore(const std::array<int, 4>& scoreByTurn) {
  std::array<int, 4> rank{0, 1, 2, 3};
  // The stable sort lets the earlier turn win a tie: scores 50, 80, 50, 90 give numbers 3, 2, 4,
  // 1.
  std::stable_sort(rank.begin(), rank.end(), [&](int x, int y) { return scoreByTurn[size_t(x)] > scoreByTurn[size_t(y)]; });
  std::array<int, 4> numbers{};
  for (size_t r = 0; r < 4; ++r) numbers[size_t(rank[r])] = static_cast<int>(r) + 1;
  return numbers;
}

}  // namespace qv::online
