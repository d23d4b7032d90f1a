#pragma once
// Turns on top of room properties and events: the master client begins a
// turn, every member sends moves, a turn completes when every active member
// has sent its finishing move, and a turn's time runs out after TurnDuration.
#include <set>

#include "services/net/client.h"

namespace qv::net {

class TurnListener {
 public:
  virtual ~TurnListener() = default;
  virtual void OnTurnBegins(int turn) = 0;
  virtual void OnTurnCompleted(int turn) = 0;
  virtual void OnPlayerMove(const Player& player, int turn, const Value& move) = 0;
  virtual void OnPlayerFinished(const Player& player, int turn, const Value& move) = 0;
  virtual void OnTurnTimeEnds(int turn) = 0;
};

class TurnManager : public NetListener {
 public:
  static constexpr const char* kTurnKey = "Turn";
  static constexpr const char* kTurnStartKey = "TStart";
  static constexpr int kMoveEvent = 201;
  static constexpr int kFinishedMoveEvent = 202;

  explicit TurnManager(Client& client);
  ~TurnManager() override;
  TurnManager(const TurnManager&) = delete;
  TurnManager& operator=(const TurnManager&) = delete;

  void SetListener(TurnListener* l) { listener_ = l; }
  double TurnDuration = 20.0;  // seconds

  int Turn() const;
  // Master client only: the next turn begins for everybody.
  bool BeginTurn();
  // A finishing move ends the sender's part of the turn.
  bool SendMove(const Value& move, bool finished);
  bool IsFinishedByMe() const;
  bool IsCompletedByAll() const;
  double ElapsedTimeInTurn() const;
  double RemainingSecondsInTurn() const;
  bool IsOver() const;

  void OnRoomPropertiesUpdate(const PropertyTable& changed) override;
  void OnEvent(const NetEvent& ev) override;
  void OnTick() override;
  void OnJoinedRoom() override;

 private:
  Client& client_;
  TurnListener* listener_ = nullptr;
  std::set<int> finished_;
  int seenTurn_ = 0;
  bool timeEndReported_ = false;
};

}  // namespace qv::net
