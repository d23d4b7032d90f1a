#pragma once
// What the screens hand each other within one run: the next match as the setup screens leave
// it, how the last offline match ended, and the online choice of the main menu. The engine
// holds one, so every run (and every test) starts from zero. Goal, turn order and the last
// scores also keep their stored copy in the settings store, written as before; these values
// are never stored, and a screen reached without them reads the store.
#include <array>
#include <optional>
#include <string>

namespace qv {

class Engine;

// The next match.
struct MatchSetup {
  int game_mode = 0;   // goal mode being chosen: 1 time, 2 score, 3 levels
  int finalValue = 0;  // the validated goal value
  int comefrom = 0;    // where the loading screen goes: 0 single-player, 1 pass-and-play, 2 lobby
  // Seats by turn position, once the seating wheel or a replay has fixed them.
  std::optional<std::array<int, 4>> serial;
};

// How the last offline match ended, in the turn order of its last level.
struct MatchResult {
  std::string comes_from;  // "offlineSinglePlay" or "offline"
  std::array<int, 4> serial{};
  std::array<int, 4> score{};
};

// The main menu's choice for the online room.
struct OnlineChoice {
  bool isHost = false;         // this device creates the room
  bool isFriendsPlay = false;  // play-with-friends room; nothing sets it yet
};

// How the last online match ended on this device, by seat: the result screen shows a seat
// whose player has gone from the room from here.
struct OnlineSeatResult {
  int actor = 0;
  std::string nick;
  int avatar = -1;
  int score = 0;
  bool left = false;  // not at the table when the match ended
};
struct OnlineResult {
  std::array<OnlineSeatResult, 4> seats{};
};

struct MatchHandoff {
  MatchSetup next;
  std::optional<MatchResult> last;
  OnlineChoice online;
  std::optional<OnlineResult> lastOnline;
};

// The engine's hand-off, created empty on first use.
MatchHandoff& HandoffOf(Engine& e);

}  // namespace qv
