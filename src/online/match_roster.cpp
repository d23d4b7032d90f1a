/*
 * Keeps the seating of an online match and works out the table it started from. Read fixes the
 * seats once the room lists four players; the lookups then turn actor numbers into seats, or seats
 * into players of the current room. EncodeStart and DecodeStart write and read the starting order
 * and scores as text, and Start prefers that record to the numbers the players carry. Until Read
 * has fixed the seats, no actor has one and DecodeStart fails.
 */
#include "online/match_roster.h"

#include <charconv>
#include <fmt/format.h>

#include "engine/log.h"
#include "online/online_seats.h"

namespace qv::online {

namespace {
// An empty part, as in "3,,5", or a stray character fails the whole text. Empty text succeeds with
// no numbers, so callers have to check the count.
bool ParseInts(std::string_view text, char sep, std::vector<std::int64_t>& out) {
  out.clear();
  while (!text.empty()) {
    const size_t at = text.find(sep);
    const std::string_view part = text.substr(0, at);
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc() || p != part.data() + part.size()) return false;
    out.push_back(v);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return true;
}
}  // namespace

void MatchRoster::Read(net::Client& net, const std::vector<std::string>& avatars) {
  const auto players = PlayersInNextOrder(net);
  if (players.size() == 4 && !Full()) {
    std::array<int, 4> ids{};
    for (size_t i = 0; i < 4; ++i) ids[i] = players[i].ActorNumber();
    // The list starts with the local player and so differs by device; sorting gives all of them
    // the same seats. The sort is on text, so 9 and 10 need not stand in numeric order, and the
    // actor numbers are read back from it to match ids_.
    ids_ = SeatsAsText(ids);
    for (size_t i = 0; i < 4; ++i) actorOfSeat_[i] = std::stoi(ids_[i]);
  }
  localSeat_ = SeatOfActor(net.LocalPlayer().ActorNumber());
  for (const net::Player& p : players) {
    const int i = SeatOfActor(p.ActorNumber());
    if (i < 0) continue;
    names_[U(i)] = p.NickName();
    int a = 0;
    if (auto v = p.Property("PlayerImgPro"); v && net::AsInt(*v)) a = *net::AsInt(*v);
    avatarIndex_[U(i)] = a;
    avatars_[U(i)] = a >= 0 && U(a) < avatars.size() ? avatars[U(a)] : std::string();
  }
}

// An actor number of 0 marks a seat not yet filled, so it never matches.
int MatchRoster::SeatOfActor(int actor) const {
  for (int i = 0; i < 4; ++i)
    if (actorOfSeat_[U(i)] == actor && actor != 0) return i;
  return -1;
}

net::Player MatchRoster::PlayerAt(net::Client& net, int seat) const {
  if (seat < 0 || seat > 3) return {};
  return net.CurrentRoom().GetPlayer(actorOfSeat_[U(seat)]);
}

bool MatchRoster::Away(net::Client& net, int seat) const {
  if (!net.InRoom()) return true;  // this device is cut off: every seat is someone else's to play
  const net::Player p = PlayerAt(net, seat);
  return !p.IsValid() || p.IsInactive();
}

bool MatchRoster::Gone(net::Client& net, int seat) const { return net.InRoom() && !PlayerAt(net, seat).IsValid(); }

StartTable MatchRoster::Start(net::Client& net) const {
  if (auto v = net.CurrentRoom().Property(kMatchStartKey); v && net::AsString(*v) && !net::AsString(*v)->empty()) {
    if (auto t = DecodeStart(*net::AsString(*v))) return *t;
    log::Error("TurnBasedGamePlay: the room's match start \"{}\" cannot be read; the players' numbers are used",
               *net::AsString(*v));
  }
  StartTable t;
  std::array<int, 4> order{-1, -1, -1, -1};
  bool ok = true;
  for (int seat = 0; seat < 4; ++seat) {
    const net::Player p = PlayerAt(net, seat);
    const int n = p.IsValid() ? p.GetPlayerNumber() : -1;
    // Numbers run from 1 to 4 and no two may be alike. Seats 0 to 3 with numbers 3, 1, 4, 2 give
    // the serial 1, 3, 0, 2. One bad number drops the whole order, and the fallback below
    // overwrites the scores already placed.
    if (n < 1 || n > 4 || order[U(n - 1)] >= 0) {
      log::Error("TurnBasedGamePlay: player {} has number {}, not a free turn position", actorOfSeat_[U(seat)], n);
      ok = false;
      continue;
    }
    order[U(n - 1)] = seat;
    t.scores[U(n - 1)] = p.GetScore();
  }
  if (ok) {
    t.serial = order;
  } else {
    // Numbers that are no turn order: seats in order, as every device reads them the same way.
    for (int k = 0; k < 4; ++k) {
      const net::Player p = PlayerAt(net, k);
      t.serial[U(k)] = k;
      t.scores[U(k)] = p.IsValid() ? p.GetScore() : 0;
    }
  }
  return t;
}

std::string MatchRoster::EncodeStart(const StartTable& t) const {
  return fmt::format("{},{},{},{};{},{},{},{}", actorOfSeat_[U(t.serial[0])], actorOfSeat_[U(t.serial[1])],
                     actorOfSeat_[U(t.serial[2])], actorOfSeat_[U(t.serial[3])], t.scores[0], t.scores[1], t.scores[2],
                     t.scores[3]);
}

std::optional<StartTable> MatchRoster::DecodeStart(const std::string& text) const {
  const size_t semi = text.find(';');
  if (semi == std::string::npos) return std::nullopt;
  std::vector<std::int64_t> actors, scores;
  if (!ParseInts(std::string_view(text).substr(0, semi), ',', actors) ||
      !ParseInts(std::string_view(text).substr(semi + 1), ',', scores) || actors.size() != 4 || scores.size() != 4)
    return std::nullopt;
  StartTable t;
  std::array<bool, 4> used{};
  for (size_t k = 0; k < 4; ++k) {
    const int seat = SeatOfActor(static_cast<int>(actors[k]));
    // Four different seats are required, so serial ends up as a permutation of 0 to 3.
    if (seat < 0 || used[U(seat)]) return std::nullopt;
    used[U(seat)] = true;
    t.serial[k] = seat;
    t.scores[k] = static_cast<int>(scores[k]);
  }
  return t;
}

}  // namespace qv::online
