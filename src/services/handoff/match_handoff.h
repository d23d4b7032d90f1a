#pragma once
// What the screens hand each other within one run: the next match as the setup screens leave
// it, and the online choice of the main menu. The engine holds one, so every run (and every
// test) starts from zero. Goal and turn order also keep their stored copy in the settings
// store, written as before; these values are never stored.
namespace qv {

class Engine;

// The next match.
struct MatchSetup {
  int game_mode = 0;   // goal mode being chosen: 1 time, 2 score, 3 levels
  int finalValue = 0;  // the validated goal value
  int comefrom = 0;    // where the loading screen goes: 0 single-player, 1 pass-and-play, 2 lobby
};

// The main menu's choice for the online room.
struct OnlineChoice {
  bool isHost = false;         // this device creates the room
  bool isFriendsPlay = false;  // play-with-friends room; nothing sets it yet
};

struct MatchHandoff {
  MatchSetup next;
  OnlineChoice online;
};

// The engine's hand-off, created empty on first use.
MatchHandoff& HandoffOf(Engine& e);

}  // namespace qv
