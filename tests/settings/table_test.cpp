// The packaged text table: it loads through the loader, and every key the screens look up
// has an English and a Bangla text.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "engine/resources.h"
#include "settings/localisation.h"

namespace qv {
namespace {

// Every key the game looks up.
constexpr std::array<std::string_view, 239> kKeys = {
    "htpCpyText", "htpCpyText2", "htpEmailText", "htpFBText", "htpHeaderText", "htpScrollDownText",
    "htpSiteText", "htpText01", "htpText101", "htpText11", "htpText111", "htpText12", "htpText121",
    "htpText131", "htpText132", "htpText141", "htpText142", "htpText151", "htpText161",
    "htpText171", "htpText172", "htpText181", "htpText182", "htpText183", "htpText184",
    "htpText191", "htpText192", "htpText200", "htpText201", "htpText202", "htpText203",
    "htpText204", "htpText21", "htpText210", "htpText211", "htpText212", "htpText213", "htpText214",
    "htpText215", "htpText216", "htpText217", "htpText218", "htpText22", "htpText221", "htpText222",
    "htpText23", "htpText231", "htpText232", "htpText24", "htpText241", "htpText25", "htpText251",
    "htpText261", "htpText262", "htpText263", "htpText271", "htpText272", "htpText273",
    "htpText281", "htpText291", "htpText292", "htpText300", "htpText301", "htpText31", "htpText310",
    "htpText311", "htpText32", "htpText41", "htpText42", "htpText43", "htpText44", "htpText51",
    "htpText52", "htpText61", "htpText62", "htpText71", "htpText72", "htpText73", "htpText74",
    "htpText75", "htpText76", "htpText77", "htpText81", "htpText82", "htpText83", "htpText84",
    "htpText85", "htpText86", "htpText91", "htpText92", "menuExitGameNow", "menuFriends",
    "menuMulti", "menuOffline", "menu_achievements", "menu_aclose", "menu_atext", "menu_atext1",
    "menu_atext2", "menu_atext3", "menu_atitle", "menu_cnra", "menu_dailybonus", "menu_erntc",
    "menu_erntj", "menu_erntjat", "menu_gpgps", "menu_jrrn", "menu_leaderboard", "menu_ltext",
    "menu_mmulti", "menu_notes", "menu_rate", "menu_ready", "menu_rmcof", "menu_rommnameenter",
    "menu_status", "menu_tra", "menu_twarn", "menucomingsoon", "menucreateRoomTitle",
    "menuenoughcoin", "menujoinRoomTitle", "menulmp", "menunickname", "menuroomTitle",
    "menusettings", "menusmp", "menutmp", "menuupb", "menuupnvb", "menuupplaceholder",
    "menuuptitle", "menuversion", "gmLevelch", "gmRotateIns", "gmScorech", "gmTimech", "gmTitle",
    "gmcantempty", "gminfoNote", "gminfoText1", "gminfoText2", "gminfoText3", "gminfoText4",
    "gminfoText5", "gminfoText6", "gminfoText7", "gmlevels", "gmmaxset", "gmminset", "gmminutes",
    "gmscores", "gmtargetlvl", "gmtargetmin", "gmtargetscr", "gmtypehere", "ofpgExit", "ofpgToast1",
    "ofpgToast2", "ofpgToast3", "ofpgToast4", "ofpgToast5", "ofpgama", "ofpgcatch", "ofpgcolon",
    "ofpgftr", "ofpgftt", "ofpghpac", "ofpgiitr", "ofpgiitt", "ofpgips", "ofpgno", "ofpgpIYT",
    "ofpgpLvl", "ofpgpN", "ofpgpSG", "ofpgpTS", "ofpgpch", "ofpgpchtftr", "ofpgpchtftt", "ofpgpgo",
    "ofpgpict", "ofpgquittitle", "ofpgtu", "ofpgyes", "raCom", "raPlayer", "raoMenu", "raoReplay",
    "sMenuEditBox", "sMenuHeader1", "sMenuHeader2", "sMenuWarn", "smsDone", "smsPercent",
    "smsTitle1", "smsTitle2", "smsToast", "mghlr", "mgipac", "mgpleasewait", "mgpsgt", "tbGot",
    "tbNoWin", "tbReadyOpen", "tbWowWin", "tbwarnMsg", "lobby_chtstg", "lobby_lr", "lobby_wrr",
    "lobbycheckcon", "lgmdone", "lgspw", "app_req", "coins", "fb_logout", "fb_share", "gpgs_logout",
    "hour", "internet_connection", "langtitle", "language", "languagechange", "logout_message",
    "min", "pp", "s_off", "s_on", "sec", "setting", "sound", "title", "title1", "title2",
    "storeRenewedTitle", "storeRenewedText", "storeNotSavedTitle", "storeNotSavedText",
};

// Texts that are only punctuation, the same in both scripts.
const std::set<std::string_view> kNoScript = {"ofpgcolon", "htpText01"};

// Looks for the first two bytes of a Bengali character. The second byte is A6 or A7, and masking
// with FE drops the lowest bit so that one comparison covers both: A7 & FE gives A6. The casts
// matter because plain char may be signed, and E0 would then compare as a negative number. Writing
// the bound as i + 1 < size keeps an empty or one-byte string out of the loop, where size - 1
// would wrap around on an empty one.
bool HasBengali(std::string_view s) {
  // U+0980..U+09FF is E0 A6 80 .. E0 A7 BF in UTF-8.
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) == 0xE0 && (static_cast<unsigned char>(s[i + 1]) & 0xFE) == 0xA6) return true;
  return false;
}

// Loads the table afresh for each test and resets the static localisation state on both sides, so
// that a language set by one test does not carry over into the next.
class PackagedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalisationSystem::Reset();
    // A fatal failure in SetUp keeps gtest from running the test body, so a table that did not
    // load is reported once, with the asset folder, rather than as a failure for every key.
    ASSERT_TRUE(loader.LoadCSV()) << "assets at " << Resources::Current().Root();
  }
  void TearDown() override { LocalisationSystem::Reset(); }
  CSVLoader loader;
};

// Walks the raw text line by line instead of asking for values by key, because a lookup by key
// would not show a repeated row or a row with a stray field.
TEST_F(PackagedTable, EveryRowHasThreeFieldsAndItsOwnKey) {
  std::string_view all = loader.csvFile;
  EXPECT_EQ(all.substr(0, all.find('\n')), "\"key\",\"en\",\"bn\"");
  // Rows are cut at the line feed alone, so a carriage return would stay attached to the last
  // field of its row.
  EXPECT_EQ(all.find('\r'), std::string_view::npos);
  // The set holds views, not copies, so the loader's text must stay unchanged while the loop runs.
  std::set<std::string_view> seen;
  std::vector<std::string_view> fields;
  size_t pos = 0, lineNo = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    // A last line without a line feed ends at the end of the text. For "a\nb" the second search
    // finds nothing, end becomes 3 and pos becomes 4, which stops the loop. With a closing line
    // feed pos equals the size, so no empty row is checked.
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    CSVLoader::SplitRow(line, fields);
    ASSERT_EQ(fields.size(), 3u) << "line " << lineNo << ": " << line;
    // insert returns false in second when the key is already in the set. Keys are compared after
    // trimming, so two spellings that differ only in what TrimField removes count as duplicates.
    EXPECT_TRUE(seen.insert(CSVLoader::TrimField(fields[0])).second) << "duplicate key on line " << lineNo;
  }
}

TEST_F(PackagedTable, EveryKeyHasEnglishAndBanglaText) {
  for (auto key : kKeys) {
    // The lookup takes no language argument and follows this static member, so it has to be set
    // before each of the two calls.
    LocalisationSystem::language = LocalisationSystem::English;
    std::string en = LocalisationSystem::GetLocalisedValue(key);
    LocalisationSystem::language = LocalisationSystem::Bangla;
    std::string bn = LocalisationSystem::GetLocalisedValue(key);
    EXPECT_FALSE(en.empty()) << key;
    EXPECT_FALSE(bn.empty()) << key;
    // An English text with Bengali letters points to swapped columns or a translation in the wrong
    // field, which the checks for empty texts would let through.
    EXPECT_FALSE(HasBengali(en)) << key << ": " << en;
    if (!kNoScript.contains(key)) {
      EXPECT_TRUE(HasBengali(bn)) << key << ": " << bn;
    }
  }
}

}  // namespace
}  // namespace qv
