#pragma once
// The online match's remote calls: their wire names, their arguments and who may send each,
// in one table, and the match decisions they carry. Behind its own arguments every call but
// the start carries the level it belongs to, so a late or repeated copy is known for what it
// is, and the deal the seats gone for good, which score nothing from that level on. A call
// without them (an older sender) belongs to the current level.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "match/flow.h"
#include "services/net/client.h"

namespace qv::online {

// Who may send a call. The match flow holds the same rule for the decisions it takes.
enum class Sender {
  Master,     // the room's master client when the call arrives
  SeatZero,   // the player at seat 0, or the master for it
  TurnOwner,  // the player whose turn it is (the Police for a guess), or the master for it
};

struct CallSpec {
  std::string_view method;
  // Argument kinds in order (i 32-bit int, b bool, s string), the trailing ones included.
  std::string_view args;
  size_t own;  // how many of them are the call's own; the rest may be missing
  Sender sender;
};

inline constexpr std::array<CallSpec, 6> kMatchCalls{{
    // roles by turn position; level, seats gone (a bit per seat)
    {"RPC_AssignIndexFromRandToCard", "ssssii", 4, Sender::Master},
    // doNow: the match starts
    {"RPC_HideStartButton", "b", 1, Sender::SeatZero},
    // dCard (the pick's number), card, mod 0 a pick / 1 the Police's window; level
    {"RPC_ChangeTurnDeleteCountValue", "iiii", 3, Sender::TurnOwner},
    // box1, box2, window shown; level
    {"RPC_CulpritSelected", "iibi", 3, Sender::TurnOwner},
    // off, sec, dCard: the level closes; level
    {"RPC_CloseTheResultDialog", "biii", 3, Sender::Master},
    // clock text, val1: the clock has run out; level
    {"RPC_SandTimeEndGoResult", "sii", 2, Sender::Master},
}};

const CallSpec* FindCall(std::string_view method);

struct WireCall {
  std::string method;
  net::ValueList args;
};

// The call that carries a decision of this device.
WireCall Encode(const match::Decision& d);
// The start call.
WireCall EncodeStart();

// What a received call says, before anyone has checked whether it fits the match now.
struct MatchCall {
  bool start = false;  // RPC_HideStartButton(doNow)
  bool doNow = false;
  match::Decision decision;  // the rest; its sender fields are left to the caller
};

// Reads a call; nullopt, with WHY, for a call of no known name or with the wrong arguments.
std::optional<MatchCall> Decode(const net::RemoteCall& call, std::string& why);

}  // namespace qv::online
