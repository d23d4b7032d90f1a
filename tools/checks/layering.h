#pragma once
// Keeps the includes under src/ pointing one way, down the layers:
//   engine <- settings <- services <- (ui, match) <- screens <- (frontend, server) <- app
// A folder includes its own files and those of lower layers; folders that share a layer
// (the six screens among them) do not include each other.
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv::checks {

struct Include {
  std::string file;    // relative to src/, e.g. "profile/starting_menu.cpp"
  int line = 0;
  std::string target;  // as written, e.g. "game/card.h"
};

struct Finding {
  Include include;
  std::string why;
};

// The layer of a top-level folder of src/, or -1 for a folder in no layer.
int LayerOf(const std::string& folder);

// The top-level folders of SRC that are in no layer.
std::vector<std::string> UnlayeredFolders(const std::filesystem::path& src);

// Every quoted include of the C++ files under SRC.
std::vector<Include> ScanIncludes(const std::filesystem::path& src);

// The includes that break the layering, with the reason; ALLOWED holds (file, target)
// pairs that are let through.
std::vector<Finding> Check(const std::vector<Include>& includes,
                           const std::set<std::pair<std::string, std::string>>& allowed = {});

}  // namespace qv::checks
