// The settings store: reads with defaults, persistence across a reopen, damaged and
// read-only files, and the notice the player gets about them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/random.h"
#include "engine/settings_store.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

// Settings stores are put through the same reads and writes in memory and on disk, then opened on
// damaged, replaced or write-protected files to see what the player keeps and is told. The disk
// tests work in a temporary folder that is deleted with its object, so it is declared before the
// stores opened in it and outlives them. Stores are closed by ending a block before the file is
// opened again, which makes the later reads come from disk. The last two tests cover how the
// engine passes on a store's notice and how queued values steer the random source.
struct TempDir {
  // The process id keeps parallel runs apart, and the object's address keeps apart two folders
  // that exist at the same time in one run.
  fs::path path = fs::temp_directory_path() / fs::path("qv-store-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(reinterpret_cast<uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// Needs an empty store, since the first reads expect defaults. The values it leaves behind are
// read again by the reopen test, so the two must be changed together.
void Exercise(SettingsStore& s) {
  EXPECT_EQ(s.GetInt("sound_on", 1), 1);
  EXPECT_EQ(s.GetInt("absent"), 0);
  EXPECT_EQ(s.GetString("LastOpenedBox", "0"), "0");
  EXPECT_FALSE(s.HasKey("langsys"));
  s.SetInt("langsys", 1);
  // The smallest 32-bit int, written as a subtraction because 2147483648 by itself does not fit an
  // int.
  s.SetInt("qor_coins", -2147483647 - 1);
  // Multi-byte letters and a quote mark must come back unchanged; a value pasted into the SQL text
  // would end at the quote.
  s.SetString("QorNickName", "মিতা 'x'; DROP TABLE settings;--");
  EXPECT_TRUE(s.HasKey("langsys"));
  EXPECT_EQ(s.GetInt("langsys"), 1);
  EXPECT_EQ(s.GetString("langsys", "d"), "d") << "a string read of an int key gets the default";
  // Writing the other type replaces the value and its type, so the int read below falls back to
  // its default of 9. The int is then put back for the reopen test.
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

std::string ReadAll(const fs::path& p) {
  // Binary mode keeps the bytes as they are, zero bytes included, because damaged files are
  // compared byte for byte.
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A store of a returning player: language, coins and profile.
void SavePlayer(const fs::path& dir) {
  std::string err;
  auto s = SqliteSettingsStore::Open((dir / "settings.db").string(), err);
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_TRUE(s) << err;
  s->SetInt("langsys", 1);
  s->SetInt("qor_coins", 750);
  s->SetString("QorNickName", "Mita");
}

// The defaults used here differ from the saved values, so a lost key cannot pass for a kept one.
void ExpectPlayer(const SettingsStore& s) {
  EXPECT_EQ(s.GetInt("langsys", -1), 1);
  EXPECT_EQ(s.GetInt("qor_coins"), 750);
  EXPECT_EQ(s.GetString("QorNickName"), "Mita");
}

// Searching backwards from position 0 can match only at the start of the name, so this is a prefix
// test, and settings.db itself is not listed.
std::vector<fs::path> SetAside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("settings.db.damaged-", 0) == 0) out.push_back(e.path());
  return out;
}

TEST(SettingsStore, ADamagedFileIsSetAsideAndAFreshStoreKeepsThisRun) {
  // The first page of a real store: the header promises pages the file no longer has.
  std::string truncated;
  {
    TempDir real;
    SavePlayer(real.path);
    std::string err;
    auto s = SqliteSettingsStore::Open((real.path / "settings.db").string(), err);
    // 300 values of 40 characters are 12,000 bytes, so the file grows well past the 4096 bytes
    // kept below and the cut really loses data.
    for (int i = 0; i < 300; ++i) s->SetString("k" + std::to_string(i), std::string(40, 'v'));
    // Closed first, so that the bytes read next are those of a finished file.
    s.reset();
    truncated = ReadAll(real.path / "settings.db").substr(0, 4096);
  }
  // The empty file is a case of its own: SQLite opens a file of zero length as a new database
  // without complaint, yet here it must be set aside like the others.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"junk", std::string(4096, 'x')},
      {"zeros after a power loss", std::string(8192, '\0')},
      {"a truncated store", truncated},
      {"a header and nothing else", truncated.substr(0, 100)},
      {"an empty file", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the store opens it.
    std::ofstream(dir.path / "settings.db", std::ios::binary) << c.bytes;
    std::string warning;
    {
      auto store = OpenSettingsStore(dir.path.string(), warning);
      ASSERT_TRUE(store);
      EXPECT_EQ(store->Notice(), kNoticeStoreRenewed);
      EXPECT_FALSE(store->HasKey("langsys")) << "the game starts as for a new player";
      store->SetInt("qor_coins", 500);
    }
    auto aside = SetAside(dir.path);
    ASSERT_EQ(aside.size(), 1u) << warning;
    EXPECT_EQ(ReadAll(aside[0]), c.bytes) << "the damaged file is kept as it was";
    EXPECT_NE(warning.find(aside[0].filename().string()), std::string::npos) << warning;

    std::string again;
    // The notice belongs to the opening that renewed the store. The second opening finds a sound
    // file and must give neither a warning nor a notice.
    auto reopened = OpenSettingsStore(dir.path.string(), again);
    EXPECT_EQ(reopened->GetInt("qor_coins"), 500) << "this run's progress is on disk";
    EXPECT_TRUE(again.empty()) << again;
    EXPECT_TRUE(reopened->Notice().empty());
  }

  // A folder in the store's place is set aside too, with what it holds.
  TempDir dir;
  fs::create_directory(dir.path / "settings.db");
  std::ofstream(dir.path / "settings.db" / "note.txt") << "mine";
  std::string warning;
  {
    auto store = OpenSettingsStore(dir.path.string(), warning);
    EXPECT_EQ(store->Notice(), kNoticeStoreRenewed) << warning;
    EXPECT_NE(dynamic_cast<SqliteSettingsStore*>(store.get()), nullptr) << "a store on disk, not memory-only play";
    store->SetInt("qor_coins", 500);
  }
  auto aside = SetAside(dir.path);
  ASSERT_EQ(aside.size(), 1u) << warning;
  EXPECT_EQ(ReadAll(aside[0] / "note.txt"), "mine");
  std::string again;
  auto reopened = OpenSettingsStore(dir.path.string(), again);
  EXPECT_EQ(reopened->GetInt("qor_coins"), 500);
  EXPECT_TRUE(again.empty()) << again;
}

TEST(SettingsStore, AStoreThatCannotBeWrittenIsPlayedReadOnly) {
  TempDir dir;
  SavePlayer(dir.path);
  std::string warning;
  {
    auto store = OpenSettingsStore(dir.path.string(), warning, {.writeProtected = true});
    ExpectPlayer(*store);
    EXPECT_EQ(store->Notice(), kNoticeStoreNotSaved);
    EXPECT_NE(warning.find("cannot be written"), std::string::npos) << warning;
    store->SetInt("qor_coins", 10);
    EXPECT_EQ(store->GetInt("qor_coins"), 10) << "writes are seen at once in this run";
  }
  EXPECT_TRUE(SetAside(dir.path).empty()) << "a sound file is never set aside";
  std::string again;
  auto reopened = OpenSettingsStore(dir.path.string(), again);
  // The 10 written above lived only in that run: the file must still hold the 750 coins that
  // ExpectPlayer asks for.
  ExpectPlayer(*reopened);

  // Nothing saved and nothing can be: a new player, told that progress is not kept.
  TempDir empty;
  auto store = OpenSettingsStore(empty.path.string(), warning, {.writeProtected = true});
  EXPECT_EQ(store->Notice(), kNoticeStoreNotSaved);
  EXPECT_FALSE(store->HasKey("langsys"));
  // Nothing may be left behind, not even an empty file, which a later normal opening would set
  // aside as damaged.
  EXPECT_FALSE(fs::exists(empty.path / "settings.db"));
}

// The same through real permissions; root writes through them, so this runs as a user.
TEST(SettingsStore, AReadOnlyDataFolderKeepsThePlayersProgress) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, where permissions stop no writes; "
                                        "AStoreThatCannotBeWrittenIsPlayedReadOnly covers the path";
  for (bool fileToo : {false, true}) {
    SCOPED_TRACE(fileToo ? "folder and file read-only" : "folder read-only");
    TempDir dir;
    SavePlayer(dir.path);
    if (fileToo) fs::permissions(dir.path / "settings.db", fs::perms::owner_read);
    // Read and execute still allow the file to be found and opened, but no new file can be made
    // beside it. SQLite needs that for its journal, so even a writable file counts as not saved in
    // such a folder.
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    std::string warning;
    auto store = OpenSettingsStore(dir.path.string(), warning);
    // Given back before the checks, because TempDir has to delete the file inside, and remove_all
    // throwing from a destructor would end the program.
    fs::permissions(dir.path, fs::perms::owner_all);
    ExpectPlayer(*store);
    EXPECT_EQ(store->Notice(), kNoticeStoreNotSaved);
    EXPECT_NE(warning.find("the data folder " + dir.path.string() + " is read-only"), std::string::npos) << warning;
  }
}

TEST(SettingsStore, TheEngineTellsTheStoresNoticeOnceOnItsFirstFrame) {
  auto store = std::make_unique<MemorySettingsStore>();
  store->SetNotice(kNoticeStoreNotSaved);
  EngineOptions o;
  o.assetsDir = QV_TEST_ASSETS;
  Engine e(o, std::move(store));
  // The lookup returns its key in brackets, so the checks below show which keys were asked for:
  // the notice name followed by Title and Text.
  e.SetTextLookup([](std::string_view key) { return "<" + std::string(key) + ">"; });
  std::vector<nlohmann::json> shown;
  e.AddListener([&](const nlohmann::json& ev) {
    if (ev["event"] == "notification") shown.push_back(ev);
  });
  // Three frames, so that a notice repeated in later frames would be counted.
  for (int i = 0; i < 3; ++i) e.Frame(0.1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["notice"], "storeNotSaved");
  EXPECT_EQ(shown[0]["title"], "<storeNotSavedTitle>");
  EXPECT_EQ(shown[0]["text"], "<storeNotSavedText>");
  EXPECT_EQ(shown[0]["desktop"], false) << "the in-game banner shows it";

  Engine quiet(o);
  shown.clear();
  quiet.AddListener([&](const nlohmann::json& ev) {
    if (ev["event"] == "notification") shown.push_back(ev);
  });
  quiet.Frame(0.1);
  EXPECT_TRUE(shown.empty()) << "a sound store says nothing";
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
  // The queued 99 lies outside 5 to 14, the upper bound being exclusive. The draw must still give
  // a value in range, and the mismatch is reported through the callback.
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
