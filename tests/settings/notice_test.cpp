// The engine's start-up notices go out in the player's stored language, from the packaged table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "settings/localisation.h"

namespace qv {
namespace {

TEST(EngineNotices, GoOutInTheStoredLanguage) {
  struct Case {
    int langsys;
    const char* title;
  } cases[] = {{0, "Progress will not be saved"}, {1, "অগ্রগতি সংরক্ষণ হবে না"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.langsys);
    // The localisation state is static, so it is reset before each case and once more after the
    // loop. Without that, a case would start from whatever the previous one left there.
    LocalisationSystem::Reset();
    auto store = std::make_unique<MemorySettingsStore>();
    store->SetInt("langsys", c.langsys);
    // The notice is stored before the engine takes the store over. The listener can only be added
    // once the engine exists, so the notice has to reach it in the first frame, and exactly once.
    store->SetNotice(kNoticeStoreNotSaved);
    Engine e(EngineOptions{}, std::move(store));
    std::vector<nlohmann::json> shown;
    e.AddListener([&](const nlohmann::json& ev) {
      if (ev["event"] == "notification") shown.push_back(ev);
    });
    e.Frame(0.1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["title"], c.title);
    EXPECT_FALSE(shown[0]["text"].get<std::string>().empty());
    EXPECT_EQ(LocalisationSystem::language, LocalisationSystem::English)
        << "the current language is the screens' to set";
  }
  LocalisationSystem::Reset();
}

}  // namespace
}  // namespace qv
