/*
 * Shows the social login panel when the social layer calls ShowLogin, and passes the player's
 * answer back to that layer. Awake attaches this screen and OnDestroy detaches it, so the layer is
 * told before the screen goes away. AllowLogin and CancelLogin only report the answer; HideLogin
 * is what takes the panel down.
 */
#include "menus/social_login_screen.h"

#include "engine/engine.h"
#include "settings/keys.h"
#include "ui/text.h"

namespace qv {

using ui::L;

void SocialLoginScreen::Describe(Binder& b) {
  b.Bind("loginPanel", loginPanel);
  b.Bind("loginTitle", loginTitle, Need::Text);
  b.Bind("loginAsks", loginAsks, Need::Text);
  b.Bind("accountName", accountName, Need::Input);
  b.Bind("accountEmail", accountEmail, Need::Input);
  b.Bind("allowText", allowText, Need::Text);
  b.Bind("cancelText", cancelText, Need::Text);
  b.BindList("permissionText", permissionText, Need::Text);
  b.Op("AllowLogin", [this] { AllowLogin(); });
  b.Op("CancelLogin", [this] { CancelLogin(); });
}

void SocialLoginScreen::Awake() {
  loginPanel->SetActive(false);
  if (auto* sdk = social::SdkOf(engine())) sdk->AttachLoginScreen(this);
}

void SocialLoginScreen::OnDestroy() {
  if (auto* sdk = social::SdkOf(engine())) sdk->DetachLoginScreen(this);
}

void SocialLoginScreen::ShowLogin(const std::vector<std::string>& permissions) {
  loginTitle->SetText(L("sl_title"));
  loginAsks->SetText(L("sl_asks"));
  allowText->SetText(L("sl_allow"));
  cancelText->SetText(L("sl_cancel"));
  for (std::size_t i = 0; i < permissionText.size(); ++i) {
    // Spare lines are hidden: with three lines and two permissions, the third is switched off. The
    // caption key is built from the permission's name, so "email" reads "sl_email".
    permissionText[i]->SetActive(i < permissions.size());
    if (i < permissions.size()) permissionText[i]->SetText(L("sl_" + permissions[i]));
  }
  // Each opening starts from the stored nickname and an empty email, dropping whatever was typed
  // before.
  accountName->input->text = Store().GetString(keys::QorNickName, "");
  accountName->input->placeholder = L("sl_name");
  accountEmail->input->text.clear();
  accountEmail->input->placeholder = L("sl_email_field");
  loginPanel->SetActive(true);
}

void SocialLoginScreen::HideLogin() { loginPanel->SetActive(false); }

// Both fields are trimmed, and the picture is the stored image id, or 0 without one.
void SocialLoginScreen::AllowLogin() {
  auto* sdk = social::SdkOf(engine());
  if (!sdk) return;
  social::LoginProfile p;
  p.name = ui::Trim(accountName->input->text);
  p.email = ui::Trim(accountEmail->input->text);
  p.picture = Store().GetInt(keys::QorImageId, 0);
  sdk->LoginAllowed(p);
}

void SocialLoginScreen::CancelLogin() {
  if (auto* sdk = social::SdkOf(engine())) sdk->LoginCancelled();
}

QV_REGISTER_CONTROLLER(SocialLoginScreen);

}  // namespace qv
