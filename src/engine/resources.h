#pragma once
// Packaged resources: text resources by name and sprite sets by folder name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class Resources {
 public:
  explicit Resources(std::string assetsDir) : root_(std::move(assetsDir)) {}

  const std::string& Root() const { return root_; }
  // resources/NAME.csv, .txt or .json; nothing when there is no such resource.
  std::optional<std::string> Text(std::string_view name) const;
  // Sprite names of resources/FOLDER/*.svg|png as "FOLDER/STEM", in file-name order.
  std::vector<std::string> SpriteSet(std::string_view folder) const;
  // Path of a sprite by name (sprites/NAME.svg|png or resources/FOLDER/STEM.*); empty when missing.
  std::string SpritePath(std::string_view sprite) const;
  // Path of sounds/CLIP.wav; empty when missing.
  std::string SoundPath(std::string_view clip) const;
  // Path of scenes/NAME.json (whether or not it exists).
  std::string ScenePath(std::string_view scene) const;

  // The process-wide resources, set by the app at start (tests may set their own).
  static Resources& Current();
  static void SetCurrent(Resources* r);

 private:
  std::string root_;
};

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

}  // namespace qv
