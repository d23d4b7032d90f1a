#pragma once
// The localised text table: the CSV resource "localisation", its loader, the process-wide
// current language and the lookup every screen uses.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

class SettingsStore;

// Transparent hash so lookups by string_view need no temporary string.
struct TextKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TextTable = std::unordered_map<std::string, std::string, TextKeyHash, std::equal_to<>>;

// Reads the resource once and builds the key -> text map of one column per call.
class CSVLoader {
 public:
  std::string csvFile;
  char lineSep = '\n';
  char surround = '"';
  std::array<std::string_view, 1> fieldSeparator = {"\",\""};  // header row only

  // Loads the resource "localisation" of the current Resources; false (and logged) when absent.
  bool LoadCSV();
  // The map of the first column whose header cell contains attributeId. Empty, and logged,
  // when no header cell does.
  TextTable getDicValues(std::string_view attributeId) const;

  // A row's fields: split on every comma followed by an even number of quotes up to the
  // end of the line (the same split as ,(?=(?:[^"]*"[^"]*")*(?![^"]*")) ). Reuses `out`.
  static void SplitRow(std::string_view line, std::vector<std::string_view>& out);
  // Drops leading spaces and quotes (any mix) and trailing quotes; nothing else.
  static std::string_view TrimField(std::string_view field);
};

class LocalisationSystem {
 public:
  enum Language : int32_t { English = 0, Bangla = 1 };

  static inline Language language = English;
  static inline TextTable localisedEN;
  static inline TextTable localisedBN;
  static inline bool isInit = false;

  // Builds both maps from the resource; once per run is enough.
  static void Init();
  // The text of key in the current language, building the table first if need be.
  // A key the table lacks gives the empty text; a language outside the enum gives the key.
  static std::string GetLocalisedValue(std::string_view key);
  // Back to the state of a fresh run (tests).
  static void Reset();
};

// What every screen does when it is created: read langsys (default 0), set the lookup
// language (non-zero means Bangla) and return the index into the screen's myfonts.
int ApplyStoredLanguage(const SettingsStore& store);
// langsys as an index into myfonts, for screens that index by the stored value. Anything
// but 0 selects the Bangla font, so a stray stored value never indexes past the pair.
int StoredFontIndex(const SettingsStore& store);

// The small title component of a two-title screen. It holds no widgets: the screen that
// carries it binds `name` and `name2` to its two title texts, `names` to the font of the
// object with the title text, and `findTagged` to a search for an object by tag (used when
// `names` is left unbound). The screen also binds its two buttons to SetEnglish/SetBangla.
class LanguageManager {
 public:
  using TextSetter = std::function<void(const std::string&)>;
  using FontSetter = std::function<void(int fontIndex)>;

  TextSetter name;
  TextSetter name2;
  FontSetter names;
  std::function<FontSetter(std::string_view tag)> findTagged;

  // Screen start: falls back to the object tagged "txtx", then shows the whole text
  // resource in `name` and writes it to the log.
  void Start();
  void SetBangla();
  // Bound to the English button; switching the screen back is left to the screen.
  void SetEnglish() {}
};

}  // namespace qv
