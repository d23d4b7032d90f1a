/*
 * Looks for an existing hand-off before adding one, so later callers share the same object.
 */
#include "services/handoff/match_handoff.h"

#include "engine/engine.h"

namespace qv {

MatchHandoff& HandoffOf(Engine& e) {
  if (auto* h = e.Service<MatchHandoff>()) return *h;
  return e.AddService<MatchHandoff>();
}

}  // namespace qv
