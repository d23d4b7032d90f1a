/*
 * Finds the engine's shared account slots and gives callers a plain pointer to one service, or
 * null after logging an error.
 */
#include "services/accounts/accounts.h"

#include "engine/engine.h"
#include "engine/log.h"

namespace qv {

Accounts& AccountsOf(Engine& e) {
  if (auto* a = e.Service<Accounts>()) return *a;
  return e.AddService<Accounts>();
}

GamesServiceAccount* GamesFor(Engine& e, std::string_view what) {
  // Borrowed: the slot's shared_ptr remains the owner, so callers should not delete it.
  auto* games = AccountsOf(e).games.get();
  if (!games) log::Error("{} need the games service, which this build does not have yet", what);
  return games;
}

SocialAccount* SocialFor(Engine& e, std::string_view what) {
  auto* social = AccountsOf(e).social.get();
  if (!social) log::Error("{} need the social network, which this build does not have yet", what);
  return social;
}

}  // namespace qv
