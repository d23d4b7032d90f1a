#pragma once
// The four seats of the online match: who sits where, their names and pictures, who is at
// the table now, and the turn order and scores the match started from. A seat is fixed by
// the first full list of the room and kept when its player goes.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "services/net/client.h"

namespace qv::online {

// Room properties the online match keeps for whoever comes to it later (a device that
// re-enters, a master that takes over). Only the master writes them.
inline constexpr const char* kMatchStartKey = "MatchStart";      // turn order and scores at the start
inline constexpr const char* kMatchClockKey = "MatchClock";      // server time (ms) the match clock started
inline constexpr const char* kScoredLevelKey = "ScoredLevel";    // last level whose scores are written

// Turn order (seats by turn position) and scores by turn position.
struct StartTable {
  std::array<int, 4> serial{0, 1, 2, 3};
  std::array<int, 4> scores{0, 0, 0, 0};
};

class MatchRoster {
 public:
  // Fixes the seats from the room's four players, once; reads names and pictures.
  void Read(net::Client& net, const std::vector<std::string>& avatars);
  bool Full() const { return actorOfSeat_ != std::array<int, 4>{}; }

  int SeatOfActor(int actor) const;
  int ActorAt(int seat) const { return actorOfSeat_[U(seat)]; }
  int LocalSeat() const { return localSeat_; }
  const std::string& IdText(int seat) const { return ids_[U(seat)]; }
  const std::array<std::string, 4>& IdTexts() const { return ids_; }
  const std::string& Name(int seat) const { return names_[U(seat)]; }
  const std::string& Avatar(int seat) const { return avatars_[U(seat)]; }
  int AvatarIndex(int seat) const { return avatarIndex_[U(seat)]; }
  net::Player PlayerAt(net::Client& net, int seat) const;

  // Not at the table now: gone from the room, kept inactive, or this device cut off.
  bool Away(net::Client& net, int seat) const;
  // Gone from the room for good (its kept place is over).
  bool Gone(net::Client& net, int seat) const;

  // The table the match started from: the room's record of it when there is one (a device
  // that comes in the middle of the match), else the players' numbers and scores as the
  // wheel or a replay left them.
  StartTable Start(net::Client& net) const;
  std::string EncodeStart(const StartTable& t) const;
  std::optional<StartTable> DecodeStart(const std::string& text) const;

 private:
  static size_t U(int i) { return static_cast<size_t>(i); }
  std::array<int, 4> actorOfSeat_{};
  std::array<std::string, 4> ids_, names_, avatars_;
  std::array<int, 4> avatarIndex_{};
  int localSeat_ = -1;
};

}  // namespace qv::online
