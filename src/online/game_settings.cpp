/*
 * Defines the packaged online settings and the lookup that reaches them through the single
 * MasterManager.
 */
#include "online/game_settings.h"

#include "engine/random.h"

namespace qv {

namespace {
// The assets the game is packaged with.
GameSettings packagedSettings;
// Defined after packagedSettings, whose address it holds; constructing it also lists it for
// Instance() to find.
MasterManager packagedMaster{&packagedSettings};
}  // namespace

std::string GameSettings::NickName(Random& random) const { return _nickName + std::to_string(random.Range(0, 9999)); }

qv::GameSettings* MasterManager::GameSettings() {
  MasterManager* m = Instance();
  return m ? m->_gameSettings : nullptr;
}

void SingletonReferences::Describe(Binder&) { masterManager = MasterManager::Instance(); }

QV_REGISTER_CONTROLLER(SingletonReferences);

}  // namespace qv
