#include "online/held_calls.h"

namespace qv::online {

bool HeldCalls::Fresh(const net::RemoteCall& call) {
  // The master's own copy of a call to the master alone carries no number; the match sends none.
  if (call.seq == 0) return true;
  if (call.seq <= lastSeq_) return false;
  lastSeq_ = call.seq;
  return true;
}

namespace {
// Steps the level passes by its own timers.
bool Passing(const match::MatchFlow& flow) {
  using P = match::MatchFlow::Phase;
  const P p = flow.phase();
  return p == P::Shuffling || p == P::Revealing || (p == P::Judged && flow.bookedLevel() < flow.level());
}
}  // namespace

bool HeldCalls::Frame(match::MatchFlow& flow, double& now, Scheduler& steps, double dt, bool& replaying) {
  replaying = false;
  flow.Frame();
  heldFor_ = flow.Holding() ? heldFor_ + dt : 0;
  // A decision a moment early waits at the frame's pace; one long held, or several, mean
  // this device is behind the room.
  if (catchUp_ && !awaitingMark_ && !flow.Holding() && !Passing(flow)) catchUp_ = false;
  const bool ahead = catchUp_ && Passing(flow);
  if (flow.HeldCount() < 2 && heldFor_ < 0.5 && !ahead) {
    now += dt;
    steps.RunTimers();
    flow.Frame();
    return false;
  }
  // A decision waits for the end of a shuffle or a reveal: run the clock up to it. The bound
  // keeps one frame short whatever the room has sent.
  replaying = true;
  for (int i = 0; i < 2000 && (flow.Holding() || (catchUp_ && Passing(flow))) && !flow.Over(); ++i) {
    now += 0.05;
    steps.RunTimers();
    flow.Frame();
  }
  heldFor_ = 0;
  replaying = catchUp_;
  return true;
}

}  // namespace qv::online
