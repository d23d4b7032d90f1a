// The layering check: which includes it lets through and which it names.
#include <gtest/gtest.h>

#include <fstream>

#include "layering.h"

namespace qv::checks {
namespace {

// Each row is checked alone, with an empty allowed list, so the result depends on the two folders
// and nothing else.
TEST(Layering, IncludesPointDownTheLayersOnly) {
  struct Case {
    const char* file;
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {"profile/starting_menu.cpp", "profile/starting_menu.h", true},  // its own folder
      {"profile/starting_menu.cpp", "ui/toast.h", true},
      {"setup/roulette_serial.cpp", "match/rules.h", true},
      {"menus/menu_controller.cpp", "services/accounts/accounts.h", true},
      {"services/net/client.cpp", "engine/engine.h", true},
      {"app/game_main.cpp", "frontend/window.h", true},
      {"app/drive_main.cpp", "setup/game_mode_controller.h", true},
      {"ui/toast.cpp", "nlohmann/json.hpp", true},  // not one of ours
      {"profile/starting_menu.cpp", "game/card.h", false},  // screen to screen
      {"menus/menu_controller.h", "profile/screen_kit.h", false},
      {"online/lobby.cpp", "setup/game_mode_controller.h", false},
      {"ui/toast.cpp", "match/flow.h", false},  // the two middle folders share a layer
      {"match/flow.cpp", "game/offline_match.h", false},  // up into a screen
      {"engine/engine.cpp", "settings/keys.h", false},
      {"settings/keys.cpp", "ui/text.h", false},
      {"services/net/client.cpp", "frontend/window.h", false},
      {"frontend/canvas.cpp", "app/main.h", false},
  };
  for (const auto& c : cases) {
    // Adds the pair to any failure message in this pass of the loop; without it a failure would
    // not say which row broke.
    SCOPED_TRACE(testing::Message() << c.file << " -> " << c.target);
    // The line number 3 is arbitrary: Check carries it along but does not use it to decide.
    const auto found = Check({{c.file, 3, c.target}});
    EXPECT_EQ(found.empty(), c.allowed);
    // Guards the index, because EXPECT_EQ above goes on after a failure.
    if (!found.empty()) {
      EXPECT_EQ(found[0].include.file, c.file);
      EXPECT_EQ(found[0].include.target, c.target);
    }
  }
}

// Both includes go from one screen to another, so without the allowed pair there would be two
// findings. The second half shows that a folder without a layer is reported even when it includes
// the lowest one.
TEST(Layering, AllowedPairsPassAndAFolderInNoLayerIsNamed) {
  const std::vector<Include> incs = {{"profile/starting_menu.cpp", 4, "game/card.h"},
                                     {"setup/result_caluculation.cpp", 5, "game/rules.h"}};
  const auto found = Check(incs, {{"profile/starting_menu.cpp", "game/card.h"}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].include.file, "setup/result_caluculation.cpp");
  EXPECT_NE(found[0].why.find("share a layer"), std::string::npos) << found[0].why;

  const auto stray = Check({{"widgets/button.cpp", 1, "engine/engine.h"}});
  ASSERT_EQ(stray.size(), 1u);
  EXPECT_NE(stray[0].why.find("no layer"), std::string::npos) << stray[0].why;
}

TEST(Layering, ScanFindsQuotedIncludesWithTheirLines) {
  namespace fs = std::filesystem;
  const fs::path src = fs::path(testing::TempDir()) / "layering_src";
  // Clears what an aborted earlier run may have left, which would add includes and folders to the
  // counts.
  fs::remove_all(src);
  fs::create_directories(src / "menus");
  fs::create_directories(src / "gadgets");
  std::ofstream(src / "menus" / "a.cpp") << "// #include \"game/x.h\" is a comment\n"
                                          << "#include <vector>\n"
                                          << "  #  include \"profile/b.h\"\n"
                                          << "#include \"menus/a.h\"\n";
  // The include is real but .txt is not a source extension, so it must not show up.
  std::ofstream(src / "menus" / "notes.txt") << "#include \"game/x.h\"\n";

  const auto incs = ScanIncludes(src);
  ASSERT_EQ(incs.size(), 2u);
  EXPECT_EQ(incs[0].file, "menus/a.cpp");
  EXPECT_EQ(incs[0].line, 3);
  EXPECT_EQ(incs[0].target, "profile/b.h");
  EXPECT_EQ(incs[1].target, "menus/a.h");
  // gadgets is empty, so only the folder listing can reveal it, not the include scan.
  EXPECT_EQ(UnlayeredFolders(src), std::vector<std::string>{"gadgets"});
  // menus/a.h stays in its own folder and passes; menus to profile is screen to screen.
  const auto found = Check(incs);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].include.target, "profile/b.h");
  fs::remove_all(src);
}

}  // namespace
}  // namespace qv::checks
