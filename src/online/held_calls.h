#pragma once
// The replay of the room's held calls. A screen created late, or a device back after a cut
// connection or through the lobby, is sent the calls the room holds; it applies each one
// once, in the room's order, and runs the match clock ahead through the shuffles and reveals
// between them until its table stands where the others' stands.
#include <cstdint>

#include "engine/step.h"
#include "match/flow.h"
#include "services/net/client.h"

namespace qv::online {

class HeldCalls {
 public:
  // False for a call this screen has applied already: after a rejoin the room delivers its
  // held calls again from the first.
  bool Fresh(const net::RemoteCall& call);

  // This screen is behind the room (it was created late, or came back): until the mark it
  // raised comes back behind the room's held calls, and then until its level waits for a
  // decision, it runs its clock ahead through every shuffle and reveal.
  void Behind() {
    catchUp_ = true;
    awaitingMark_ = true;
  }
  void MarkBack() { awaitingMark_ = false; }
  bool CatchingUp() const { return catchUp_; }

  // One frame of the flow's own clock NOW on STEPS: DT at the frame's pace, or in quick
  // steps while decisions wait for a step the level reaches by its timers. True while it
  // replays (the screen then plays no sounds, toasts or animations and sends nothing).
  bool Frame(match::MatchFlow& flow, double& now, Scheduler& steps, double dt, bool& replaying);

 private:
  std::int64_t lastSeq_ = 0;
  double heldFor_ = 0;
  bool catchUp_ = false, awaitingMark_ = false;
};

}  // namespace qv::online
