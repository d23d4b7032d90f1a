// layering_check SRC: fails, naming each file and include, when an include under SRC points
// up the layers or across to a folder of the same layer.
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "layering.h"

namespace {

// Includes that still cross the layers, each with the reason it is let through for now.
// Remove an entry once its include is gone; the check says when one no longer occurs.
const std::set<std::pair<std::string, std::string>> kAllowed = {
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: layering_check SRC_DIR\n");
    return 2;
  }
  const std::filesystem::path src = argv[1];
  std::error_code ec;
  if (!std::filesystem::is_directory(src, ec)) {
    std::fprintf(stderr, "layering_check: %s is not a folder\n", argv[1]);
    return 2;
  }
  int failures = 0;
  for (const auto& folder : qv::checks::UnlayeredFolders(src)) {
    std::fprintf(stderr, "src/%s/ is in no layer; give it one in tools/checks/layering.cpp\n", folder.c_str());
    ++failures;
  }
  const auto includes = qv::checks::ScanIncludes(src);
  for (const auto& f : qv::checks::Check(includes, kAllowed)) {
    std::fprintf(stderr, "src/%s:%d: #include \"%s\": %s\n", f.include.file.c_str(), f.include.line,
                 f.include.target.c_str(), f.why.c_str());
    ++failures;
  }
  for (const auto& [file, target] : kAllowed) {
    bool present = false;
    for (const auto& inc : includes) present = present || (inc.file == file && inc.target == target);
    if (!present)
      std::printf("note: src/%s no longer includes \"%s\"; drop it from the allowed list\n", file.c_str(),
                  target.c_str());
  }
  if (failures) {
    std::fprintf(stderr, "layering: %d include(s) break engine <- settings <- services <- (ui, match) <- screens "
                 "<- (frontend, server) <- app\n", failures);
    return 1;
  }
  std::printf("layering: %zu includes follow the layers\n", includes.size());
  return 0;
}
