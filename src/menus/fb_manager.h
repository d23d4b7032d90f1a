#pragma once
// The social panel of the settings screen: login, the player's first name and picture, the
// friends list, invitations received and links friends shared. The settings screen reaches
// it through `instance` for sharing, app requests and logout.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/controller.h"
#include "services/social/social_sdk.h"

namespace qv {

class FbManager : public Controller {
 public:
  // The live panel: the first one created in the run, or the next once it is gone.
  static FbManager* instance;

  Widget *loginButton = nullptr, *showFList = nullptr, *showInvite = nullptr;
  Widget *userName = nullptr, *FbImage = nullptr, *friendsText = nullptr, *friendsText2 = nullptr;
  // Ours: the account id friends invite by, the id typed to invite, one invitation received
  // and the latest link a friend shared.
  Widget *myId = nullptr, *inviteId = nullptr, *invitationPanel = nullptr, *invitationText = nullptr,
         *sharedText = nullptr, *loginText = nullptr, *friendsButtonText = nullptr;
  std::vector<std::string> avatars;
  std::string storeLink = "https://qorvane.example/store", shareImage = "https://qorvane.example/share.png";

  static constexpr const char* kShareTitle = "Qorvane";
  static constexpr const char* kShareDescription = "Get Qorvane from the app store and play cops and robbers with friends.";
  static constexpr const char* kRequestMessage = "Have you played this game!";

  // Where the outcome of a share or an app request is told (the settings screen's toast).
  std::function<void(const std::string&)> onToast;
  // Told the login state each time the panel shows it (the settings screen's logout button).
  std::function<void(bool loggedIn)> onLoginState;

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;
  void OnDestroy() override;

  void SocialLogin();
  void GetFriendsPlayingThisGame();
  void SocialShare();
  void SocialGameRequest();
  void SocialLogout();
  void AcceptInvitation() { AnswerInvitation(true); }
  void DismissInvitation() { AnswerInvitation(false); }

 private:
  social::Sdk* Sdk();
  void ShowPanel(bool loggedIn);
  void DataHandler(const social::GraphResult& r);
  void PictureHandler(const social::GraphResult& r);
  void LoadInvitations();
  void AnswerInvitation(bool accept);
  std::vector<social::Invitation> invitations_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
