/*
 * Turns the quoted includes of a source tree into a list of layering violations. ScanIncludes
 * reads the disk into plain records, and Check judges such records without touching the disk, so
 * tests can feed it hand-written ones. Both ends of an include are cut down to their top folder
 * and looked up in one table, where a higher number sits higher. UnlayeredFolders uses the same
 * table to name folders without a number, even those that hold no sources.
 */
#include "layering.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>

namespace qv::checks {

namespace fs = std::filesystem;

namespace {

// Screens: one layer, none of them may reach into another.
constexpr int kScreens = 4;

// A new folder under src/ needs a row here; without one LayerOf gives -1.
const std::map<std::string, int>& Layers() {
  static const std::map<std::string, int> layers = {
      {"engine", 0},   {"settings", 1}, {"services", 2}, {"ui", 3},         {"match", 3},
      {"game", kScreens}, {"setup", kScreens}, {"profile", kScreens}, {"economy", kScreens},
      {"menus", kScreens}, {"online", kScreens}, {"frontend", 5}, {"server", 5}, {"app", 6},
  };
  return layers;
}

// "game/ui/card.h" gives "game". A path without a slash gives an empty string, which has no layer.
std::string TopFolder(const std::string& path) {
  auto slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsSource(const fs::path& p) {
  static const std::set<std::string> exts = {".h", ".hpp", ".cpp", ".cc", ".ipp"};
  return exts.count(p.extension().string()) > 0;
}

}  // namespace

int LayerOf(const std::string& folder) {
  auto it = Layers().find(folder);
  return it == Layers().end() ? -1 : it->second;
}

std::vector<std::string> UnlayeredFolders(const fs::path& src) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(src))
    if (entry.is_directory() && LayerOf(entry.path().filename().string()) < 0)
      out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Include> ScanIncludes(const fs::path& src) {
  // Only blanks may stand before the #, so an include behind // does not match. Group 1 is the
  // path between the quotes.
  static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<Include> out;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(src))
    if (entry.is_regular_file() && IsSource(entry.path())) files.push_back(entry.path());
  // Directory order is unspecified; sorting keeps the report the same from run to run.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path);
    std::string text;
    int n = 0;
    const std::string rel = fs::relative(path, src).generic_string();
    while (std::getline(in, text)) {
      ++n;
      std::smatch m;
      if (std::regex_search(text, m, include)) out.push_back({rel, n, m[1].str()});
    }
  }
  return out;
}

std::vector<Finding> Check(const std::vector<Include>& includes,
                           const std::set<std::pair<std::string, std::string>>& allowed) {
  std::vector<Finding> out;
  for (const auto& inc : includes) {
    const std::string from = TopFolder(inc.file);
    const int fromLayer = LayerOf(from);
    if (fromLayer < 0) {
      out.push_back({inc, "src/" + from + "/ is in no layer; give it one in tools/checks/layering.cpp"});
      continue;
    }
    const std::string to = TopFolder(inc.target);
    const int toLayer = LayerOf(to);
    // A file next to the includer, or a library header, is no folder of ours.
    if (toLayer < 0 || to == from) continue;
    // Comes after the layer lookup of the including file, so an allowed pair does not excuse a
    // folder without a layer.
    if (allowed.count({inc.file, inc.target})) continue;
    if (toLayer > fromLayer)
      out.push_back({inc, from + "/ may not include " + to + "/, which sits above it"});
    else if (toLayer == fromLayer)
      out.push_back({inc, from + "/ and " + to + "/ share a layer and may not include each other" +
                              (fromLayer == kScreens ? "; what both need belongs below the screens" : "")});
  }
  return out;
}

}  // namespace qv::checks
