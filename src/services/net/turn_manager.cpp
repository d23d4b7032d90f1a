/*
 * Keeps turns in two room properties and two event codes. BeginTurn writes the turn number and its
 * start; OnRoomPropertiesUpdate notices the new number, clears the finished players and tells the
 * listener. SendMove raises moves as events, and OnEvent records who has finished and reports
 * completion. The number and start are the room's, while finished_, seenTurn_ and timeEndReported_
 * are local to each manager. The client must outlive the manager, which unregisters itself in its
 * destructor.
 */
#include "services/net/turn_manager.h"

#include "engine/log.h"

namespace qv::net {

TurnManager::TurnManager(Client& client) : client_(client) {
  client_.AddListener(this);
  seenTurn_ = Turn();
}

TurnManager::~TurnManager() { client_.RemoveListener(this); }

// A missing or non-integer property reads as 0, which means no turn has begun; the first BeginTurn
// makes it 1.
int TurnManager::Turn() const {
  auto v = client_.CurrentRoom().Property(kTurnKey);
  const std::int32_t* t = v ? AsInt(*v) : nullptr;
  return t ? *t : 0;
}

bool TurnManager::BeginTurn() {
  if (!client_.IsMasterClient()) {
    qv::log::Error("Only the master client begins a turn");
    return false;
  }
  // The start goes in server time so every member measures the same turn.
  client_.CurrentRoom().SetCustomProperties(
      {{kTurnKey, Turn() + 1}, {kTurnStartKey, static_cast<std::int32_t>(client_.ServerTimeMs() & 0x7fffffff)}});
  return true;
}

bool TurnManager::SendMove(const Value& move, bool finished) {
  if (finished && IsFinishedByMe()) {
    qv::log::Error("This player has already finished turn {}", Turn());
    return false;
  }
  // finished_ is not touched here: the sender is recorded in OnEvent like everybody else.
  return client_.RaiseEvent(finished ? kFinishedMoveEvent : kMoveEvent, {Turn(), move}, EventGroup::All);
}

bool TurnManager::IsFinishedByMe() const { return finished_.count(client_.LocalPlayer().ActorNumber()) > 0; }

bool TurnManager::IsCompletedByAll() const {
  auto room = client_.CurrentRoom();
  if (!room.IsValid() || Turn() <= 0) return false;
  // Inactive members are skipped, so a player who dropped out does not hold up the turn.
  for (auto& p : room.Players())
    if (!p.IsInactive() && !finished_.count(p.ActorNumber())) return false;
  return true;
}

double TurnManager::ElapsedTimeInTurn() const {
  auto v = client_.CurrentRoom().Property(kTurnStartKey);
  const std::int32_t* start = v ? AsInt(*v) : nullptr;
  if (!start) return 0;
  // Modular difference: the stamp wraps every 24 days.
  std::uint32_t now = static_cast<std::uint32_t>(client_.ServerTimeMs() & 0x7fffffff);
  // With a start of 2147483000 and a clock that has wrapped to 352, the masked difference is 1000,
  // so 1.0 s.
  std::uint32_t diff = (now - static_cast<std::uint32_t>(*start)) & 0x7fffffff;
  return diff / 1000.0;
}

double TurnManager::RemainingSecondsInTurn() const { return std::max(0.0, TurnDuration - ElapsedTimeInTurn()); }

bool TurnManager::IsOver() const { return Turn() > 0 && RemainingSecondsInTurn() <= 0; }

void TurnManager::OnJoinedRoom() {
  finished_.clear();
  seenTurn_ = Turn();
  timeEndReported_ = false;
}

void TurnManager::OnRoomPropertiesUpdate(const PropertyTable& changed) {
  if (!changed.count(kTurnKey)) return;
  const int turn = Turn();
  // The turn may already be known, for instance from OnJoinedRoom, and must not wipe finished_
  // again.
  if (turn == seenTurn_) return;
  seenTurn_ = turn;
  finished_.clear();
  timeEndReported_ = false;
  if (listener_) listener_->OnTurnBegins(turn);
}

void TurnManager::OnEvent(const NetEvent& ev) {
  if (ev.code != kMoveEvent && ev.code != kFinishedMoveEvent) return;
  if (ev.content.size() != 2 || !AsInt(ev.content[0])) return;
  const int turn = *AsInt(ev.content[0]);
  const Value& move = ev.content[1];
  // Plain moves go to the listener with whatever turn they carry; finishing moves must match the
  // current turn because they change finished_.
  if (ev.code == kMoveEvent) {
    if (listener_) listener_->OnPlayerMove(ev.sender, turn, move);
    return;
  }
  if (turn != Turn()) return;  // a late move of an earlier turn
  finished_.insert(ev.sender.ActorNumber());
  if (listener_) listener_->OnPlayerFinished(ev.sender, turn, move);
  if (IsCompletedByAll() && listener_) listener_->OnTurnCompleted(turn);
}

void TurnManager::OnTick() {
  if (timeEndReported_ || !IsOver() || IsCompletedByAll()) return;
  // Set before the listener is called, so the time end is reported once per turn however many
  // ticks follow.
  timeEndReported_ = true;
  if (listener_) listener_->OnTurnTimeEnds(Turn());
}

}  // namespace qv::net
