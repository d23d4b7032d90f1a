// The settings store: reads with defaults, persistence across a reopen, unusable files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/random.h"
#include "engine/settings_store.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

struct TempDir {
  fs::path path = fs::temp_directory_path() / fs::path("qv-store-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(reinterpret_cast<uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

void Exercise(SettingsStore& s) {
  EXPECT_EQ(s.GetInt("sound_on", 1), 1);
  EXPECT_EQ(s.GetInt("absent"), 0);
  EXPECT_EQ(s.GetString("LastOpenedBox", "0"), "0");
  EXPECT_FALSE(s.HasKey("langsys"));
  s.SetInt("langsys", 1);
  s.SetInt("qor_coins", -2147483647 - 1);
  s.SetString("QorNickName", "মিতা 'x'; DROP TABLE settings;--");
  EXPECT_TRUE(s.HasKey("langsys"));
  EXPECT_EQ(s.GetInt("langsys"), 1);
  EXPECT_EQ(s.GetString("langsys", "d"), "d") << "a string read of an int key gets the default";
  s.SetString("langsys", "text now");
  EXPECT_EQ(s.GetInt("langsys", 9), 9);
  s.SetInt("langsys", 1);
}

TEST(SettingsStore, MemoryStoreRules) {
  MemorySettingsStore s;
  Exercise(s);
}

TEST(SettingsStore, SqliteStoreKeepsEveryWriteAcrossAReopen) {
  TempDir dir;
  auto file = (dir.path / "settings.db").string();
  std::string err;
  {
    auto s = SqliteSettingsStore::Open(file, err);
    ASSERT_TRUE(s) << err;
    Exercise(*s);
  }
  auto s = SqliteSettingsStore::Open(file, err);
  ASSERT_TRUE(s) << err;
  EXPECT_EQ(s->GetInt("langsys"), 1);
  EXPECT_EQ(s->GetInt("qor_coins"), -2147483647 - 1);
  EXPECT_EQ(s->GetString("QorNickName"), "মিতা 'x'; DROP TABLE settings;--");
}

TEST(SettingsStore, AFileThatIsNotAStoreIsReportedAndLeftAlone) {
  TempDir dir;
  auto file = dir.path / "settings.db";
  std::string junk(4096, 'x');
  std::ofstream(file) << junk;
  std::string warning;
  auto store = OpenSettingsStore(dir.path.string(), warning);
  ASSERT_TRUE(store);
  EXPECT_NE(warning.find("settings.db"), std::string::npos) << warning;
  store->SetInt("langsys", 1);  // the game carries on in memory
  EXPECT_EQ(store->GetInt("langsys"), 1);
  std::ifstream in(file);
  std::string back((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(back, junk);
}

TEST(RandomSource, QueuedValuesServeEveryDrawAndMismatchesAreReported) {
  Random r(42);
  std::string why;
  r.OnMismatch([&](const std::string& w) { why = w; });
  r.Queue(3);
  r.Queue(1);
  r.Queue(99);
  EXPECT_EQ(r.Range(0, 4), 3);
  auto g = r.NewGenerator();
  EXPECT_EQ(g.Next(0, 4), 1) << "a fresh generator takes the queue too";
  int v = r.Range(5, 15);
  EXPECT_GE(v, 5);
  EXPECT_LT(v, 15);
  EXPECT_NE(why.find("99"), std::string::npos);
  for (int i = 0; i < 1000; ++i) {
    int x = r.Range(5, 15);
    ASSERT_TRUE(x >= 5 && x < 15);
  }
  Random a(7), b(7);
  EXPECT_EQ(a.Range(0, 1000000), b.Range(0, 1000000)) << "seeded runs repeat";
}

}  // namespace
}  // namespace qv
