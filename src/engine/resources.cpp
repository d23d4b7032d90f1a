/*
 * Turns resource, sprite and sound names into paths under one assets folder and reads text files
 * from it. Those names pass SafeName, then FirstExisting tries the extensions in order; a miss
 * comes back empty rather than as an exception. Resources::Current hands out the shared instance,
 * with a fallback when none is set.
 */
#include "engine/resources.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv {
namespace fs = std::filesystem;

namespace {
// Resource names come from scene files and code, never from players, but a name that
// climbs out of the assets folder is refused all the same.
bool SafeName(std::string_view n) {
  // Two dots are refused anywhere, so "a..b" fails as well, while "cards/red" passes.
  return !n.empty() && n.find("..") == std::string_view::npos && n.front() != '/' && n.find('\\') == std::string_view::npos;
}

std::string FirstExisting(const fs::path& base, std::initializer_list<const char*> exts) {
  for (auto* e : exts) {
    fs::path p = base;
    // Appends instead of replacing an extension: "a.b" becomes "a.b.csv".
    p += e;
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  return {};
}

Resources*& CurrentPtr() {
  static Resources* cur = nullptr;
  return cur;
}
}  // namespace

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<std::string> Resources::Text(std::string_view name) const {
  if (!SafeName(name)) return std::nullopt;
  // When several files share the name, .csv wins over .txt, and .txt over .json.
  auto p = FirstExisting(fs::path(root_) / "resources" / std::string(name), {".csv", ".txt", ".json"});
  if (p.empty()) return std::nullopt;
  return ReadFile(p);
}

std::vector<std::string> Resources::SpriteSet(std::string_view folder) const {
  std::vector<std::string> out;
  if (!SafeName(folder)) return out;
  // With an error_code a missing folder yields an end iterator, so the result is an empty list.
  std::error_code ec;
  for (auto& e : fs::directory_iterator(fs::path(root_) / "resources" / std::string(folder), ec)) {
    auto ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".svg" || ext == ".png"))
      out.push_back(std::string(folder) + "/" + e.path().stem().string());
  }
  std::sort(out.begin(), out.end());
  // a.svg and a.png give the same name; sorting has put the two side by side, which unique needs.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string Resources::SpritePath(std::string_view sprite) const {
  if (!SafeName(sprite)) return {};
  // A slash in the name selects the resources tree, a plain name the sprites folder.
  fs::path base = sprite.find('/') != std::string_view::npos ? fs::path(root_) / "resources" / std::string(sprite)
                                                             : fs::path(root_) / "sprites" / std::string(sprite);
  return FirstExisting(base, {".png", ".svg"});
}

std::string Resources::SoundPath(std::string_view clip) const {
  if (!SafeName(clip)) return {};
  return FirstExisting(fs::path(root_) / "sounds" / std::string(clip), {".wav", ".ogg"});
}

std::string Resources::ScenePath(std::string_view scene) const {
  return (fs::path(root_) / "scenes" / (std::string(scene) + ".json")).string();
}

Resources& Resources::Current() {
  if (!CurrentPtr()) {
    const char* env = std::getenv("QV_ASSETS");
    // Built once, so a later change of QV_ASSETS does not reach it.
    static Resources fallback(env && *env ? env : QV_DEFAULT_ASSETS);
    CurrentPtr() = &fallback;
  }
  return *CurrentPtr();
}

// Keeps only the pointer: the caller must reset it before r is destroyed. Null brings the fallback
// back at the next Current().
void Resources::SetCurrent(Resources* r) { CurrentPtr() = r; }

}  // namespace qv
