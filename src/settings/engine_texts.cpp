// Every engine looks up the texts it shows itself (its start-up notices) in the game's table.
#include "engine/engine.h"
#include "settings/localisation.h"

namespace qv {
namespace {
QV_REGISTER_ENGINE_MODULE("texts", [](Engine& e) {
  e.SetTextLookup([&e](std::string_view key) {
    // In the stored language: a notice may go out before any screen has set the current one.
    const auto current = LocalisationSystem::language;
    ApplyStoredLanguage(e.Store());
    auto text = LocalisationSystem::GetLocalisedValue(key);
    LocalisationSystem::language = current;
    return text;
  });
});
}  // namespace
}  // namespace qv
