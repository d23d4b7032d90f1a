#pragma once
// "StarterMenu": the first-run profile screen. The player types a nickname and leafs through
// the avatars on a card; a stored profile sends the screen straight on.
#include <array>
#include <string>

#include "engine/controller.h"
#include "engine/engine.h"
#include "ui/toast.h"
#include "settings/keys.h"

namespace qv {

class CardModel;
class CardFlipper;

class StartingMenu : public Controller {
 public:
  // Every screen names the two tutorial keys through these.
  static constexpr std::string_view SinglePlayerGameDemo = keys::singleDemo1;
  static constexpr std::string_view FourPlayerGameDemo = keys::fourDemo1;

  static inline StartingMenu* instance = nullptr;

  std::array<std::string, 2> myfonts;
  std::array<Widget*, 3> hand{};
  Keyboard* keyboard = nullptr;
  Widget* headerText = nullptr;
  Widget* value = nullptr;
  Widget *messagePanel = nullptr, *messageText = nullptr;
  Widget *editBoxText = nullptr, *boxText = nullptr;
  Widget* playerImage = nullptr;
  std::string msgTextDisplay;
  ui::Toast toast;  // currentTime, startTime (2 seconds), showMessage
  CardFlipper* flipper = nullptr;
  CardModel* playerModel = nullptr;
  int cardIndex = 0;
  int proImgNo = 0;

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  void OpenTouchScreenKeyboard();
  void NextCharacter();
  void PrevCharacter();
  void FlipCharacter() { NextCharacter(); }
  void SaveProfileSettings();
  void ShowToast(const std::string& msg);

 private:
  int FaceCount() const;
  void Flip(int fromFace, int toFace);
  bool forwarded_ = false;
};

// The seasonal greeting, shown once per installation.
class hny : public Controller {
 public:
  AudioClip hnym;
  Widget *greetingImage = nullptr, *goText = nullptr;
  std::string greetingEnglish = "greeting", greetingBangla = "greetingBangla";
  std::array<std::string, 2> myfonts;

  void Describe(Binder& b) override;
  void Awake() override;
  void Update() override;
  void GoToMenu();

 private:
  Step Greet();
};

// True when both profile keys are stored (presence, not value).
bool HasProfile(const SettingsStore& store);

}  // namespace qv
