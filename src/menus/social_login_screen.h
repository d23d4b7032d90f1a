#pragma once
// Our social network's login screen, standing in for a platform's login dialog: the account
// name, the permissions the game asks for, allow or cancel. It lies over the screen it sits
// on (a prefab of that scene) and tells the social layer the player's answer.
#include <string>
#include <vector>

#include "engine/controller.h"
#include "services/social/social_sdk.h"

namespace qv {

class SocialLoginScreen : public Controller, public social::LoginScreen {
 public:
  Widget *loginPanel = nullptr, *loginTitle = nullptr, *loginAsks = nullptr, *accountName = nullptr,
         *accountEmail = nullptr, *allowText = nullptr, *cancelText = nullptr;
  std::vector<Widget*> permissionText;  // one line per permission asked

  void Describe(Binder& b) override;
  void Awake() override;
  void OnDestroy() override;

  void ShowLogin(const std::vector<std::string>& permissions) override;
  void HideLogin() override;
  void AllowLogin();
  void CancelLogin();
};

}  // namespace qv
