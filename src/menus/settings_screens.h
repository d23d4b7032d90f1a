#pragma once
// The two settings screens: "Settings" from the menu, and the first-run language screen that
// leads to the profile screen. Both carry the sound switch, the language arrows and a toast.
#include <array>
#include <string>

#include "engine/controller.h"
#include "ui/toast.h"

namespace qv {

class SettingsScreenBase : public Controller {
 public:
  SettingsScreenBase() { toast.startTime = 1.0f; }

  std::array<std::string, 2> myfonts;
  int lang = 0;  // counts from 0 on every visit, whatever is stored
  int langR = 2;
  Widget* soundToggle = nullptr;
  AudioClip music;  // the screen's music, started and stopped by the switch
  Widget *messagePanel = nullptr, *messageText = nullptr;
  Widget *langText = nullptr, *SettingsText = nullptr;
  std::string soundOnText, SoundOffText;
  ui::Toast toast;  // startTime is the scene value toastSeconds (1 second)
  std::string shareSubject = "Qorvane", shareBody = "https://qorvane.example/store";

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;

  void OffSound(bool vale);
  void NextLanguage();
  void PreviousLanguage();
  void setLang(int l);
  void ShareText();
  void ShowToast(const std::string& msg);

 protected:
  virtual void AssignTexts() = 0;
  void StartMusic();
};

class Settings : public SettingsScreenBase {
 public:
  Widget *SoundText = nullptr, *ppText = nullptr, *fbShareText = nullptr, *appRequestText = nullptr,
         *fbLogoutText = nullptr, *gpgsLogoutText = nullptr;
  Widget *logout = nullptr, *logoutText = nullptr, *logoutFB = nullptr;
  std::string internetConText, logText;
  std::string privacyPolicyUrl = "https://qorvane.example/privacy";

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;
  void Update() override;

  void OpenPP();
  void ShareSocial();
  void SocialAppRequest();
  void LogoutFb();
  void LogoutGPGS();
  void GoToMenu();

 protected:
  void AssignTexts() override;
};

// First-run language screen; passed at once once a language is stored.
class startarSettings : public SettingsScreenBase {
 public:
  std::array<Widget*, 2> hand{};
  // The logo carries the game's tagline in its picture: one per language.
  Widget* logoImage = nullptr;
  std::string englishLogo = "logo", banglaLogo = "logoBangla";

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;
  void GoToStarterMenu();

 protected:
  void AssignTexts() override;

 private:
  bool forwarded_ = false;
};

}  // namespace qv
