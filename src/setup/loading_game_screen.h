#pragma once
// "LevelLoading": a short gauge in front of every match, then the scene named by
// the hand-off's comefrom.
#include <array>
#include <string>
#include <string_view>

#include "engine/controller.h"

namespace qv {

class LoadingGameScreen : public Controller {
 public:
  float currentAmount = 0;
  float speed = 50;  // per cent per second
  Widget* LoadImage = nullptr;
  Widget* TextIndicator = nullptr;
  Widget* TextLoading = nullptr;
  Widget *loadingText = nullptr, *titltText = nullptr;
  Widget* logo = nullptr;  // the game's logo, in the current language
  std::string englishLogo = "logo", banglaLogo = "logoBangla";
  std::array<std::string, 2> myfonts;

  // The scene opened for a routing value; empty for a value that routes nowhere.
  static std::string_view SceneFor(int comefrom);

  void Describe(Binder& b) override;
  void Awake() override;
  void Update() override;

 private:
  bool requested_ = false;
};

}  // namespace qv
