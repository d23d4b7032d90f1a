/*
 * Translates between match decisions and the remote calls that carry them. Encode and EncodeStart
 * build a call for sending; Decode looks up a received call by name in kMatchCalls, checks its
 * arguments against that row and fills a MatchCall, or gives a reason for turning it down. Whether
 * the sender was allowed to make the call is not decided here, only described in the table.
 */
#include "online/match_calls.h"

#include <fmt/format.h>

namespace qv::online {

namespace {

// Accepts from own up to kinds.size() arguments and checks the kind of each one present. For
// "iiii" with own 3, three or four ints pass. The std::get calls in I, B and S throw on a wrong
// kind, so Decode runs this first.
bool Fits(const net::ValueList& a, std::string_view kinds, size_t own) {
  if (a.size() < own || a.size() > kinds.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool ok = kinds[i] == 'i'   ? std::holds_alternative<std::int32_t>(a[i])
                    : kinds[i] == 'b' ? std::holds_alternative<bool>(a[i])
                                      : std::holds_alternative<std::string>(a[i]);
    if (!ok) return false;
  }
  return true;
}

std::int32_t I(const net::Value& v) { return std::get<std::int32_t>(v); }
bool B(const net::Value& v) { return std::get<bool>(v); }
const std::string& S(const net::Value& v) { return std::get<std::string>(v); }

}  // namespace

const CallSpec* FindCall(std::string_view method) {
  for (const CallSpec& c : kMatchCalls)
    if (c.method == method) return &c;
  return nullptr;
}

WireCall Encode(const match::Decision& d) {
  using K = match::Decision::Kind;
  switch (d.kind) {
    case K::Pick:
      return {"RPC_ChangeTurnDeleteCountValue", {d.turn, d.card, 0, d.level}};
    case K::OpenWindow:
      // Shares its name with a pick; the 1 in third place tells them apart, and Decode does not
      // read the 4 and 3.
      return {"RPC_ChangeTurnDeleteCountValue", {4, 3, 1, d.level}};
    case K::Guess:
      return {"RPC_CulpritSelected", {d.guess.box1, d.guess.box2, false, d.level}};
    case K::CloseLevel:
      return {"RPC_CloseTheResultDialog", {false, 5, 0, d.level}};
    case K::TimeUp:
      return {"RPC_SandTimeEndGoResult", {std::string("..."), 5, d.level}};
    case K::Deal:
      return {"RPC_AssignIndexFromRandToCard", {d.roles[0], d.roles[1], d.roles[2], d.roles[3], d.level, d.gone}};
  }
  // An empty method name matches no row of kMatchCalls.
  return {};
}

WireCall EncodeStart() { return {"RPC_HideStartButton", {false}}; }

std::optional<MatchCall> Decode(const net::RemoteCall& call, std::string& why) {
  using K = match::Decision::Kind;
  const CallSpec* row = FindCall(call.method);
  if (!row) {
    why = "no such call";
    return std::nullopt;
  }
  const net::ValueList& a = call.args;
  if (!Fits(a, row->args, row->own)) {
    why = fmt::format("wrong arguments, {} expected", row->args);
    return std::nullopt;
  }
  MatchCall out;
  match::Decision& d = out.decision;
  d.here = false;
  // Without its level the call belongs to the current one (level 0).
  d.level = a.size() > row->own ? I(a[row->own]) : 0;
  const std::string_view m = row->method;
  if (m == "RPC_HideStartButton") {
    out.start = true;
    out.doNow = B(a[0]);
  } else if (m == "RPC_AssignIndexFromRandToCard") {
    d.kind = K::Deal;
    d.roles = {S(a[0]), S(a[1]), S(a[2]), S(a[3])};
    // The mask keeps four bits, one per seat, so 0x15 from the wire becomes 0x5.
    d.gone = a.size() > 5 ? I(a[5]) & 0xF : 0;
  } else if (m == "RPC_ChangeTurnDeleteCountValue") {
    const int mod = I(a[2]);
    if (mod == 0) {
      d.kind = K::Pick;
      d.turn = I(a[0]);
      d.card = I(a[1]);
    } else if (mod == 1) {
      d.kind = K::OpenWindow;
    } else {
      // Another mod would stop the turn timer and leave the turn to nobody.
      why = fmt::format("mod {} is neither a pick nor the Police's window", mod);
      return std::nullopt;
    }
  } else if (m == "RPC_CulpritSelected") {
    d.kind = K::Guess;
    d.guess = {I(a[0]), I(a[1])};
  } else if (m == "RPC_CloseTheResultDialog") {
    d.kind = K::CloseLevel;
  } else if (m == "RPC_SandTimeEndGoResult") {
    d.kind = K::TimeUp;
  }
  return out;
}

}  // namespace qv::online
