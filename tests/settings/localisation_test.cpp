// The text table's loader and lookup: row split, trimming, header match, first row wins,
// language switching, the stored-language helper and the title component.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
// g++ 12 with sanitizers and optimisation warns inside <regex>'s own std::function members.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

#include "engine/resources.h"
#include "engine/settings_store.h"
#include "settings/localisation.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

// A resource folder of our own, made current for the test and restored afterwards.
class TableFixture : public ::testing::Test {
 protected:
  // The process id and test name give each test a folder of its own.
  fs::path root = fs::temp_directory_path() / ("qv-loc-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Must stay declared after root, because members are initialised in order and this one reads
  // root.
  Resources resources{root.string()};
  // Taken while the fixture is constructed, before SetUp() puts the test's own folder in place.
  Resources* previous = &Resources::Current();

  void SetUp() override {
    fs::create_directories(root / "resources");
    Resources::SetCurrent(&resources);
    // The tables are shared by the whole process; without the reset a lookup could answer from a
    // table built by an earlier test.
    LocalisationSystem::Reset();
  }
  void TearDown() override {
    // Drops the tables built from this folder before the previous resources become current again.
    LocalisationSystem::Reset();
    Resources::SetCurrent(previous);
    fs::remove_all(root);
  }
  // Binary mode keeps line ends exactly as given, with no translation on any platform.
  void Write(const std::string& text) { std::ofstream(root / "resources" / "localisation.csv", std::ios::binary) << text; }
  // Hands the text straight to the loader, with no file involved, and copies the result into an
  // ordered map for comparison.
  static std::map<std::string, std::string> Column(const std::string& csv, std::string_view id) {
    CSVLoader loader;
    loader.csvFile = csv;
    auto t = loader.getDicValues(id);
    return {t.begin(), t.end()};
  }
};

// The split as the regular expression states it, for comparison with the hand-written scan.
std::vector<std::string> RegexSplit(const std::string& line) {
  // Matches a comma only when an even number of quotes follows it up to the end of the line. In
  // "a,b",c the first comma has one quote after it and stays, while the second has none and
  // splits. With odd quotes, as in a,"b, the comma before the lone quote does not split either.
  static const std::regex sep(",(?=(?:[^\"]*\"[^\"]*\")*(?![^\"]*\"))");
  std::vector<std::string> out;
  size_t start = 0;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), sep); it != std::sregex_iterator(); ++it) {
    out.push_back(line.substr(start, it->position() - start));
    // The next field starts just past the comma that was matched.
    start = it->position() + it->length();
  }
  // The rest of the line is added even when empty, so "" gives one empty field and "," gives two.
  out.push_back(line.substr(start));
  return out;
}
#pragma GCC diagnostic pop

TEST(CsvRowSplit, MatchesTheRegularExpressionOnTrickyLines) {
  const std::string lines[] = {
      "",
      ",",
      ",,,",
      "a,b,c",
      "\"a\",\"b\",\"c\"",
      "\"a,b\",c",
      "\"key\",\"one, two, three\",\"x\"",
      "a,\"b",                     // odd quotes: the comma before the lone quote does not split
      "a\",b,c",                   // odd quotes after the first comma only
      "\"\",\"\"",                 // empty quoted fields
      "\"he said \"\"hi, you\"\"\",x",  // doubled quotes inside a quoted field
      "k,\"tail\"\"\"\"\",\"z\"",  // a field ending in several quotes
      "\"a\",\"b\"\r",             // carriage return at the end
      "\"<color='green'>x</color>, y\",z",
      "\"বাংলা, লেখা\",\"চোর\",ডাকাত",
      ",\"\"\",\"",
      "\"unterminated,field,here",
  };
  // One vector serves every line, so this also checks that SplitRow() drops the fields of the line
  // before.
  std::vector<std::string_view> fields;
  for (const auto& line : lines) {
    CSVLoader::SplitRow(line, fields);
    // The fields are views, so they are copied into strings for the comparison.
    std::vector<std::string> got(fields.begin(), fields.end());
    EXPECT_EQ(got, RegexSplit(line)) << line;
  }
}

// The two ends follow different rules: spaces and quotes go from the left, but only quotes from
// the right. A trailing space or carriage return therefore stops the trim and keeps any quote in
// front of it.
TEST(CsvTrim, DropsLeadingSpacesAndQuotesAndTrailingQuotesOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\"text\"", "text"},
      {"  \" \"text", "text"},      // any mix of spaces and quotes from the left
      {"\"text  \"", "text  "},     // trailing spaces stay
      {"text\"\"\"", "text"},       // every trailing quote goes
      {"a \"\"b\"\" c", "a \"\"b\"\" c"},  // doubled quotes inside are not unescaped
      {"\"x\"\r", "x\"\r"},         // the carriage return protects the closing quote
      {"\"\"", ""},
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(CSVLoader::TrimField(in), out) << in;
}

// The column is the first header cell that contains the id anywhere, so "en" also matches
// "bengali-bn" and "entry". Rows are then read by position: a,x, y,z without quotes splits into
// four fields, and the English column gets only "x". A row too short to reach the column adds no
// entry.
TEST_F(TableFixture, ColumnsFollowTheFormatRules) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    std::string csv;
    const char* id;
    Map expected;
  };
  const Case cases[] = {
      {"the header row is a row too", "\"key\",\"en\",\"bn\"\n\"a\",\"A\",\"আ\"", "en", {{"key", "en"}, {"a", "A"}}},
      {"the bn column", "\"key\",\"en\",\"bn\"\n\"a\",\"A\",\"আ\"", "bn", {{"key", "bn"}, {"a", "আ"}}},
      {"quoted comma stays in one field", "\"key\",\"en\",\"bn\"\n\"a\",\"x, y\",\"z\"", "en", {{"key", "en"}, {"a", "x, y"}}},
      {"unquoted fields split on every comma", "\"key\",\"en\",\"bn\"\na,x, y,z", "en", {{"key", "en"}, {"a", "x"}}},
      {"first row with a key wins", "\"key\",\"en\",\"bn\"\n\"a\",\"1\",\"\"\n\"a\",\"2\",\"\"", "en", {{"key", "en"}, {"a", "1"}}},
      {"short rows and empty lines give nothing", "\"key\",\"en\",\"bn\"\n\n\"a\",\"A\"\n\"b\"", "bn", {{"key", "bn"}}},
      {"first header cell containing the id wins: b-en-gali holds en",
       "\"id\",\"bengali-bn\",\"english-en\"\n\"a\",\"B\",\"E\"", "en", {{"id", "bengali-bn"}, {"a", "B"}}},
      {"a key heading containing en takes the English column",
       "\"entry\",\"en\",\"bn\"\n\"a\",\"A\",\"B\"", "en", {{"entry", "entry"}, {"a", "a"}}},
      {"CRLF keeps the carriage return and the closing quote of the last column",
       "\"key\",\"en\",\"bn\"\r\n\"a\",\"A\",\"B\"\r\n", "bn", {{"key", "bn\"\r"}, {"a", "B\"\r"}}},
      {"CRLF leaves middle columns clean", "\"key\",\"en\",\"bn\"\r\n\"a\",\"A\",\"B\"\r\n", "en", {{"key", "en"}, {"a", "A"}}},
      {"no header cell holds the id", "\"key\",\"english\"\n\"a\",\"A\"", "bn", {}},
      {"empty resource", "", "en", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Column(c.csv, c.id), c.expected) << c.what;
}

TEST_F(TableFixture, LookupsFollowTheLanguageAndSwitchBackWithoutRebuilding) {
  Write("\"key\",\"en\",\"bn\"\n\"ofpgyes\",\"Yes\",\"হ্যাঁ\"\n\"only_en\",\"English only\"\n");
  // SetUp() has reset the tables, and writing the file alone does not build them.
  EXPECT_FALSE(LocalisationSystem::isInit);
  EXPECT_EQ(LocalisationSystem::GetLocalisedValue("ofpgyes"), "Yes");  // builds on first lookup
  EXPECT_TRUE(LocalisationSystem::isInit);

  fs::remove(root / "resources" / "localisation.csv");  // a rebuild would now find nothing
  LocalisationSystem::language = LocalisationSystem::Bangla;
  EXPECT_EQ(LocalisationSystem::GetLocalisedValue("ofpgyes"), "হ্যাঁ");
  // This row has no third field, so the Bangla table holds no entry for it and the lookup gives an
  // empty text, not the English one.
  EXPECT_EQ(LocalisationSystem::GetLocalisedValue("only_en"), "");
  EXPECT_EQ(LocalisationSystem::GetLocalisedValue("missing"), "");
  LocalisationSystem::language = LocalisationSystem::English;
  EXPECT_EQ(LocalisationSystem::GetLocalisedValue("ofpgyes"), "Yes");
  EXPECT_EQ(LocalisationSystem::GetLocalisedValue("only_en"), "English only");
  EXPECT_EQ(LocalisationSystem::GetLocalisedValue("missing"), "");
  // 2 lies outside the two languages. The lookup then returns the key itself, whereas a key
  // missing from a known language gives an empty text.
  LocalisationSystem::language = static_cast<LocalisationSystem::Language>(2);
  EXPECT_EQ(LocalisationSystem::GetLocalisedValue("ofpgyes"), "ofpgyes");
}

TEST_F(TableFixture, AMissingResourceGivesEmptyTextsAndNoCrash) {
  EXPECT_EQ(LocalisationSystem::GetLocalisedValue("ofpgyes"), "");
  // The tables count as built even though there was no file to read.
  EXPECT_TRUE(LocalisationSystem::isInit);
  CSVLoader loader;
  EXPECT_FALSE(loader.LoadCSV());
}

TEST(StoredLanguage, SetsTheLookupLanguageAndPicksTheFont) {
  struct Case {
    // nullopt stands for a store in which the key was never written.
    std::optional<int> langsys;
    LocalisationSystem::Language language;
    int font;
  };
  const Case cases[] = {{std::nullopt, LocalisationSystem::English, 0},
                        {0, LocalisationSystem::English, 0},
                        {1, LocalisationSystem::Bangla, 1},
                        {7, LocalisationSystem::Bangla, 1}};  // never written, but never past the font pair
  for (const auto& c : cases) {
    MemorySettingsStore store;
    if (c.langsys) store.SetInt("langsys", *c.langsys);
    // Starts from the opposite language, so the check below passes only if ApplyStoredLanguage()
    // really sets it, English included.
    LocalisationSystem::language = c.language == LocalisationSystem::English ? LocalisationSystem::Bangla
                                                                             : LocalisationSystem::English;
    EXPECT_EQ(ApplyStoredLanguage(store), c.font);
    EXPECT_EQ(LocalisationSystem::language, c.language);
    EXPECT_EQ(StoredFontIndex(store), c.font);
  }
  // The language is shared by the whole process, so it is put back for the tests that follow.
  LocalisationSystem::language = LocalisationSystem::English;
}

TEST_F(TableFixture, LanguageManagerShowsTheResourceAndSwapsTitlesInBangla) {
  const std::string csv = "\"key\",\"en\",\"bn\"\n\"title1\",\"Qorvane\",\"কোরভেন\"\n\"title2\",\"Cards\",\"তাস\"\n";
  Write(csv);
  LanguageManager m;
  std::string name, name2, tagAsked;
  int font = -1;
  m.name = [&](const std::string& s) { name = s; };
  m.name2 = [&](const std::string& s) { name2 = s; };
  // Records the tag that is asked for and returns a setter, through which the manager later passes
  // the font index to the tagged texts.
  m.findTagged = [&](std::string_view tag) {
    tagAsked = tag;
    return LanguageManager::FontSetter([&](int f) { font = f; });
  };
  m.Start();
  EXPECT_EQ(tagAsked, "txtx");
  // Start() shows the whole raw table text in the first title, not a single entry.
  EXPECT_EQ(name, csv);

  m.SetBangla();
  EXPECT_EQ(LocalisationSystem::language, LocalisationSystem::Bangla);
  EXPECT_EQ(font, 1);
  // The titles change places: title2 goes to name and title1 to name2.
  EXPECT_EQ(name, "তাস");
  EXPECT_EQ(name2, "কোরভেন");
}

}  // namespace
}  // namespace qv
