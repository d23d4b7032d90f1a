/*
 * Drives two settings screens built on one base, which holds the sound switch, the language arrows
 * and the toast. The base Start applies the stored language, has the derived screen fill its
 * captions through AssignTexts, then sets the switch and the music. A language change in setLang
 * ends in AssignTexts as well, so captions and cached toast texts follow it. Settings adds the
 * logouts, sharing and the privacy page; startarSettings adds hand hints and leaves at once when a
 * language is already stored. The derived Describe and Awake run the base version first, since it
 * binds and attaches the shared widgets.
 */
#include "menus/settings_screens.h"

#include "menus/fb_manager.h"

#include "engine/engine.h"
#include "engine/log.h"
#include "services/accounts/accounts.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "ui/hand.h"
#include "ui/text.h"

namespace qv {

using ui::L;

// ---- shared ---------------------------------------------------------------------------------

void SettingsScreenBase::Describe(Binder& b) {
  b.BindFonts("myfonts", myfonts);
  b.Bind("soundToggle", soundToggle, Need::Toggle);
  b.Bind("music", music);
  b.Bind("messagePanel", messagePanel);
  b.Bind("messageText", messageText, Need::Text);
  b.Bind("langText", langText, Need::Text);
  b.Bind("SettingsText", SettingsText, Need::Text);
  b.Value("toastSeconds", toast.startTime);
  b.OpBool("OffSound", [this](bool on) { OffSound(on); });
  b.Op("NextLanguage", [this] { NextLanguage(); });
  b.Op("PreviousLanguage", [this] { PreviousLanguage(); });
  b.OpInt("setLang", [this](int l) { setLang(l); });
  b.Op("ShareText", [this] { ShareText(); });
}

void SettingsScreenBase::Awake() {
  toast.Attach(*this, messagePanel, messageText);
}

void SettingsScreenBase::Start() {
  // Must come before AssignTexts, which looks its captions up in the current language; the index
  // returned picks the matching font.
  ui::ApplyFont(*widget(), myfonts[ApplyStoredLanguage(Store())]);
  AssignTexts();
  // Setting the switch from code is not a change by the player: no toast, no write.
  soundToggle->toggle->isOn = Store().GetInt(keys::sound_on, keys::sound_onDefault) == 1;
  soundToggle->Touch();
  // Setting the switch above does not go through OffSound, so the music has to be started here
  // when the stored setting is on.
  if (ui::SoundOn(Store())) StartMusic();
}

void SettingsScreenBase::StartMusic() {
  Source().clip = music;
  Source().loop = true;
  Source().Play();
}

// Handles both directions despite its name: true stores 1 and starts the music, false stops it and
// stores 0. The toast texts are those cached by the last AssignTexts.
void SettingsScreenBase::OffSound(bool vale) {
  if (vale) {
    Store().SetInt(keys::sound_on, 1);
    StartMusic();
    ShowToast(soundOnText);
  } else {
    Source().Stop();
    Store().SetInt(keys::sound_on, 0);
    ShowToast(SoundOffText);
  }
}

// The subject and body are kept for a share-by-text sheet that no platform offers here yet.
void SettingsScreenBase::ShareText() { log::Info("Share"); }

void SettingsScreenBase::NextLanguage() {
  // Wraps past the last language: with langR at 2, 0 becomes 1, and 1 becomes 0 because 1 < 1
  // fails.
  lang = lang < langR - 1 ? lang + 1 : 0;
  setLang(lang);
}

void SettingsScreenBase::PreviousLanguage() {
  // Wraps the other way: 0 becomes langR - 1, which is 1, and 1 becomes 0. With two languages both
  // arrows therefore reach the same one.
  lang = lang != 0 ? lang - 1 : langR - 1;
  setLang(lang);
}

// Changes the stored key, the language in memory and the font together, and only then refills the
// captions. A value other than 0 or 1 changes none of the three, so a third language needs its own
// branch as well as a larger langR.
void SettingsScreenBase::setLang(int l) {
  if (l == 1) {
    Store().SetInt(keys::langsys, keys::langsysBangla);
    LocalisationSystem::language = LocalisationSystem::Bangla;
    ui::ApplyFont(*widget(), myfonts[1]);
  } else if (l == 0) {
    Store().SetInt(keys::langsys, keys::langsysEnglish);
    LocalisationSystem::language = LocalisationSystem::English;
    ui::ApplyFont(*widget(), myfonts[0]);
  }
  AssignTexts();
}

// A newer toast takes the panel over for its full time.
void SettingsScreenBase::ShowToast(const std::string& msg) { toast.Show(msg, myfonts[StoredFontIndex(Store())]); }

// ---- Settings -------------------------------------------------------------------------------

void Settings::Describe(Binder& b) {
  SettingsScreenBase::Describe(b);
  b.Bind("SoundText", SoundText, Need::Text);
  b.Bind("ppText", ppText, Need::Text);
  b.Bind("fbShareText", fbShareText, Need::Text);
  b.Bind("appRequestText", appRequestText, Need::Text);
  b.Bind("fbLogoutText", fbLogoutText, Need::Text);
  b.Bind("gpgsLogoutText", gpgsLogoutText, Need::Text);
  b.Bind("logout", logout, Need::Button);
  b.Bind("logoutText", logoutText, Need::Text);
  b.Bind("logoutFB", logoutFB, Need::Button);
  b.Value("privacyPolicyUrl", privacyPolicyUrl);
  b.Op("OpenPP", [this] { OpenPP(); });
  b.Op("ShareSocial", [this] { ShareSocial(); });
  b.Op("SocialAppRequest", [this] { SocialAppRequest(); });
  b.Op("LogoutFb", [this] { LogoutFb(); });
  b.Op("LogoutGPGS", [this] { LogoutGPGS(); });
  b.Op("GoToMenu", [this] { GoToMenu(); });
}

void Settings::Awake() {
  SettingsScreenBase::Awake();
  ApplyStoredLanguage(Store());
}

void Settings::Start() {
  SettingsScreenBase::Start();
  auto& accounts = AccountsOf(engine());
  // The logout button is offered only while there is a games account to leave.
  if (accounts.GamesSignedIn()) {
    logoutText->SetText("Logout");
    logout->SetActive(true);
  } else {
    logout->SetActive(false);
  }
  logoutFB->SetActive(accounts.SocialLoggedIn());
  // The social panel (FbManager) beside the buttons tells how its share and request went and
  // when its login changes; the social account forwards the buttons to it.
  if (auto* fb = FbManager::instance) {
    // Passing the message through ShowToast gives it this screen's toast panel and the font of the
    // stored language.
    fb->onToast = [this](const std::string& msg) { ShowToast(msg); };
    // The flag handed in is ignored; the account itself is asked again, as it was when the screen
    // started.
    fb->onLoginState = [this](bool) { logoutFB->SetActive(AccountsOf(engine()).SocialLoggedIn()); };
  }
}

void Settings::Update() {
  if (engine().BackKeyDown()) GoToMenu();
}

// Besides the captions this caches the toast texts that OffSound and the logouts show later, so it
// has to run before them and again after each language change.
void Settings::AssignTexts() {
  SettingsText->SetText(L("setting"));
  langText->SetText(L("language"));
  SoundText->SetText(L("sound"));
  ppText->SetText(L("pp"));
  fbShareText->SetText(L("fb_share"));
  gpgsLogoutText->SetText(L("gpgs_logout"));
  // Each button shows its own caption.
  appRequestText->SetText(L("app_req"));
  fbLogoutText->SetText(L("fb_logout"));
  soundOnText = L("s_on");
  SoundOffText = L("s_off");
  internetConText = L("internet_connection");
  logText = L("logout_message");
}

void Settings::OpenPP() { engine().OpenURL(privacyPolicyUrl); }

// Without the social network the buttons say why nothing opens.
void Settings::ShareSocial() {
  if (auto* social = SocialFor(engine(), "sharing"))
    social->Share();
  else
    ShowToast(L("menu_nosocial"));
}

void Settings::SocialAppRequest() {
  if (auto* social = SocialFor(engine(), "invitations"))
    social->AppRequest();
  else
    ShowToast(L("menu_nosocial"));
}

void Settings::LogoutFb() {
  // Offline, the method ends before anything changes: the button stays visible and the account
  // stays logged in. LogoutGPGS follows the same order.
  if (!engine().InternetReachable()) {
    ShowToast(internetConText);
    return;
  }
  logoutFB->SetActive(false);
  // The social account may be absent, so its pointer is tested before the call.
  if (auto& accounts = AccountsOf(engine()); accounts.social) accounts.social->Logout();
  ShowToast(logText);
}

void Settings::LogoutGPGS() {
  if (!engine().InternetReachable()) {
    ShowToast(internetConText);
    return;
  }
  logout->SetActive(false);
  if (auto& accounts = AccountsOf(engine()); accounts.games) accounts.games->SignOut();
  ShowToast(logText);
}

void Settings::GoToMenu() { LoadScene("Menu"); }

// ---- startarSettings -----------------------------------------------------------------------

void startarSettings::Describe(Binder& b) {
  SettingsScreenBase::Describe(b);
  b.Bind("hand", hand);
  b.Bind("logoImage", logoImage, Need::Image);
  b.BindSprite("englishLogo", englishLogo);
  b.BindSprite("banglaLogo", banglaLogo);
  b.Op("GoToStarterMenu", [this] { GoToStarterMenu(); });
}

void startarSettings::Awake() {
  SettingsScreenBase::Awake();
  // A stored language means this screen has done its work; setLang is what writes that key here.
  // The flag makes Start return early, so a screen being left neither fills its captions nor
  // starts its music, and the return below skips the hand hints.
  if (Store().HasKey(keys::langsys)) {
    forwarded_ = true;
    LoadScene("StarterMenu");
    return;
  }
  StartStep(ui::ShowDemoHand(DeltaTime(), {hand[0], hand[1]}), "hand hints");
}

void startarSettings::Start() {
  if (forwarded_) return;
  SettingsScreenBase::Start();
}

void startarSettings::AssignTexts() {
  // The logo is chosen here so that it changes together with the captions. It follows the language
  // in memory, which setLang updates before calling this method.
  logoImage->SetSprite(LocalisationSystem::language == LocalisationSystem::Bangla ? banglaLogo : englishLogo);
  langText->SetText(L("language"));
  SettingsText->SetText(L("langtitle"));
  soundOnText = L("s_on");
  SoundOffText = L("s_off");
}

void startarSettings::GoToStarterMenu() { LoadScene("StarterMenu"); }

QV_REGISTER_CONTROLLER(Settings);
QV_REGISTER_CONTROLLER(startarSettings);

}  // namespace qv
