/*
 * Fetches the engine's Accounts service, adding it when none exists yet.
 */
#include "profile/accounts.h"

#include "engine/engine.h"

namespace qv {

Accounts& AccountsOf(Engine& e) {
  if (auto* a = e.Service<Accounts>()) return *a;
  return e.AddService<Accounts>();
}

}  // namespace qv
