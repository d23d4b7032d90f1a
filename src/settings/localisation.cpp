/*
 * Turns the CSV text resource into one key-to-text map per language and answers lookups from the
 * map of the current language. The first lookup builds both maps, and later ones reuse them until
 * Reset. Language and maps are static state, so a language set by one screen holds for lookups
 * everywhere. A screen therefore applies the stored language before it fetches its texts.
 */
#include "settings/localisation.h"

#include "engine/log.h"
#include "engine/resources.h"
#include "engine/settings_store.h"
#include "settings/keys.h"

namespace qv {

bool CSVLoader::LoadCSV() {
  auto text = Resources::Current().Text("localisation");
  if (!text) {
    log::Error("Localisation resource not found under {}/resources", Resources::Current().Root());
    csvFile.clear();
    return false;
  }
  csvFile = std::move(*text);
  return true;
}

void CSVLoader::SplitRow(std::string_view line, std::vector<std::string_view>& out) {
  out.clear();
  // A comma splits when the quotes after it pair up, i.e. their count is even.
  size_t quotesAfter = 0;
  // Counting all quotes first lets one forward pass know how many are left. In "a","b,c" the first
  // comma has two quotes after it and splits; the second has one and stays inside its field.
  for (char c : line) quotesAfter += c == '"';
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      --quotesAfter;
    } else if (line[i] == ',' && quotesAfter % 2 == 0) {
      out.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(line.substr(start));
}

std::string_view CSVLoader::TrimField(std::string_view field) {
  size_t b = 0;
  while (b < field.size() && (field[b] == ' ' || field[b] == '"')) ++b;
  // The end never moves below b, so a field of nothing but quotes gives an empty view.
  size_t e = field.size();
  while (e > b && field[e - 1] == '"') --e;
  return field.substr(b, e - b);
}

TextTable CSVLoader::getDicValues(std::string_view attributeId) const {
  TextTable table;
  std::string_view all = csvFile;
  std::string_view header = all.substr(0, all.find(lineSep));

  // The header is split on the exact quote-comma-quote sequence, and its cells are not trimmed.
  size_t column = 0;
  bool found = false;
  // A header "key","en","bn" splits into the cells "key, en and bn" with the outer quotes left on.
  // That is why a cell is matched by containing the id, not by equality; "bn" gives column 2 here.
  for (size_t pos = 0, index = 0;; ++index) {
    size_t next = header.find(fieldSeparator[0], pos);
    std::string_view cell = header.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if (cell.find(attributeId) != std::string_view::npos) {
      column = index;
      found = true;
      break;
    }
    if (next == std::string_view::npos) break;
    pos = next + fieldSeparator[0].size();
  }
  if (!found) {
    log::Error("Localisation table has no header cell containing \"{}\"", attributeId);
    return table;
  }

  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (true) {  // every line from the header on, empty lines included
    size_t next = all.find(lineSep, pos);
    std::string_view line = all.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    SplitRow(line, fields);
    // Rows too short for the column are skipped, and the first row wins when a key repeats. The
    // table holds its own strings, as the views point into csvFile.
    if (fields.size() > column) table.try_emplace(std::string(TrimField(fields[0])), TrimField(fields[column]));
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return table;
}

void LocalisationSystem::Init() {
  CSVLoader loader;
  if (loader.LoadCSV()) {
    // When loading fails both maps are left as they were, empty on a fresh run, so lookups then
    // give empty text.
    localisedEN = loader.getDicValues("en");
    localisedBN = loader.getDicValues("bn");
  }
  isInit = true;  // a missing resource is reported once, not on every lookup
}

std::string LocalisationSystem::GetLocalisedValue(std::string_view key) {
  if (!isInit) Init();
  const TextTable* table = language == English ? &localisedEN : language == Bangla ? &localisedBN : nullptr;
  if (!table) return std::string(key);
  auto it = table->find(key);
  return it == table->end() ? std::string() : it->second;
}

void LocalisationSystem::Reset() {
  language = English;
  localisedEN.clear();
  localisedBN.clear();
  isInit = false;
}

int ApplyStoredLanguage(const SettingsStore& store) {
  bool bangla = store.GetInt(keys::langsys, keys::langsysDefault) != 0;
  LocalisationSystem::language = bangla ? LocalisationSystem::Bangla : LocalisationSystem::English;
  return bangla ? 1 : 0;
}

int StoredFontIndex(const SettingsStore& store) {
  return store.GetInt(keys::langsys, keys::langsysDefault) != 0 ? 1 : 0;
}

void LanguageManager::Start() {
  if (!names && findTagged) names = findTagged("txtx");
  CSVLoader loader;
  loader.LoadCSV();
  if (name) name(loader.csvFile);
  log::Info("{}", loader.csvFile);
}

void LanguageManager::SetBangla() {
  // Set before the lookups below, which read it. The stored langsys is not touched here.
  LocalisationSystem::language = LocalisationSystem::Bangla;
  if (names) names(1);
  if (name) name(LocalisationSystem::GetLocalisedValue("title2"));
  if (name2) name2(LocalisationSystem::GetLocalisedValue("title1"));
}

}  // namespace qv
