/*
 * Runs the social panel by asking the social layer and filling the widgets from its answers, which
 * arrive through callbacks. Start, a login or a logout picks the logged-in or logged-out look
 * through ShowPanel, and the logged-in look then loads invitations and shared links. The panel's
 * queries hold a weak pointer to alive_, which the panel alone owns, so an answer that comes after
 * the panel is destroyed is dropped before it touches a member. A small adapter at the end lets
 * the menus reach the live panel.
 */
#include "menus/fb_manager.h"

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/log.h"
#include "services/accounts/accounts.h"
#include "services/social/social_ids.h"
#include "ui/text.h"

namespace qv {

using ui::L;
using nlohmann::json;

FbManager* FbManager::instance = nullptr;

void FbManager::Describe(Binder& b) {
  b.Bind("loginButton", loginButton, Need::Button);
  b.Bind("showFList", showFList);
  b.Bind("showInvite", showInvite);
  b.Bind("userName", userName, Need::Text);
  b.Bind("FbImage", FbImage, Need::Image);
  b.Bind("friendsText", friendsText, Need::Text);
  b.Bind("friendsText2", friendsText2, Need::Text);
  b.Bind("myId", myId, Need::Text);
  b.Bind("inviteId", inviteId, Need::Input);
  b.Bind("invitationPanel", invitationPanel);
  b.Bind("invitationText", invitationText, Need::Text);
  b.Bind("sharedText", sharedText, Need::Text);
  b.Bind("loginText", loginText, Need::Text);
  b.Bind("friendsButtonText", friendsButtonText, Need::Text);
  b.BindSprites("avatars", avatars);
  b.Value("storeLink", storeLink);
  b.Value("shareImage", shareImage);
  b.Op("SocialLogin", [this] { SocialLogin(); });
  b.Op("GetFriendsPlayingThisGame", [this] { GetFriendsPlayingThisGame(); });
  b.Op("AcceptInvitation", [this] { AcceptInvitation(); });
  b.Op("DismissInvitation", [this] { DismissInvitation(); });
}

// May return null, after logging it, so entry points test the result. ShowPanel, LoadInvitations
// and AnswerInvitation use it untested, because they get that far only once a layer was found.
social::Sdk* FbManager::Sdk() {
  auto* sdk = social::SdkOf(engine());
  if (!sdk) log::Error("The social panel needs the social layer, which this build does not have");
  return sdk;
}

void FbManager::Awake() {
  // A panel created while another lives does not take its place, and OnDestroy clears the pointer
  // only when it is its own, so the end of a second panel leaves the first reachable.
  if (!instance) instance = this;
  auto* sdk = Sdk();
  if (!sdk) return;
  if (sdk->IsInitialized()) {
    sdk->ActivateApp();
    return;
  }
  Engine* e = &engine();
  // These callbacks capture the layer and the engine but not this, so they need no alive_ check.
  sdk->Init(
      [sdk] {
        if (sdk->IsInitialized()) sdk->ActivateApp();
        else log::Error("The social network failed to initialise");
      },
      // Our login screen covers the game: every timed step of the screen below waits.
      [e](bool isGameShown) { e->SetTimeScale(isGameShown ? 1 : 0); });
}

void FbManager::OnDestroy() {
  if (instance == this) instance = nullptr;
  *alive_ = false;
}

void FbManager::Start() {
  loginText->SetText(L("fb_login"));
  friendsButtonText->SetText(L("fb_friends"));
  if (inviteId->input) inviteId->input->placeholder = L("fb_invite_id");
  auto* sdk = Sdk();
  bool in = sdk && sdk->IsLoggedIn();
  // Called when logged out or without a social layer too, since it puts up the login button and
  // tells onLoginState.
  ShowPanel(in);
  if (!in) return;
  // The start-up query asks for the first name too, and the picture, so both show on every visit.
  std::weak_ptr<bool> alive = alive_;
  sdk->API("me?fields=name,first_name", [this, alive](const social::GraphResult& r) {
    if (alive.lock()) DataHandler(r);
  });
  sdk->API("/me/picture?type=square&height=128&width=128", [this, alive](const social::GraphResult& r) {
    if (alive.lock()) PictureHandler(r);
  });
}

void FbManager::ShowPanel(bool loggedIn) {
  loginButton->SetActive(!loggedIn);
  showFList->SetActive(loggedIn);
  showInvite->SetActive(loggedIn);
  invitationPanel->SetActive(false);
  if (onLoginState) onLoginState(loggedIn);
  if (!loggedIn) {
    userName->SetText("");
    myId->SetText("");
    sharedText->SetText("");
    FbImage->SetActive(false);
    return;
  }
  // Callers pass true only after finding a layer, so Sdk() is not null here. The token is still
  // tested; without one only the label shows.
  auto token = Sdk()->CurrentAccessToken();
  myId->SetText(L("fb_my_id") + (token ? token->userId : std::string()));
  LoadInvitations();
  std::weak_ptr<bool> alive = alive_;
  Sdk()->FriendsShares([this, alive](bool ok, const std::vector<social::SharedLink>& rows) {
    if (!alive.lock() || !ok || rows.empty()) return;
    sharedText->SetText(rows.front().name + " " + L("fb_shared") + " " + rows.front().title);
  });
}

void FbManager::SocialLogin() {
  auto* sdk = Sdk();
  if (!sdk) return;
  std::vector<std::string> perms(social::kReadPermissions.begin(), social::kReadPermissions.end());
  std::weak_ptr<bool> alive = alive_;
  sdk->LogInWithReadPermissions(perms, [this, sdk, alive](const social::LoginResult& result) {
    if (!alive.lock()) return;
    auto token = sdk->CurrentAccessToken();
    // The login counts when the layer says so and a token exists; result.error only explains a
    // failure in the log.
    if (!sdk->IsLoggedIn() || !token) {
      log::Error("Social login failed: {}", result.error);
      ShowPanel(false);
      return;
    }
    log::Info("Social login: user {}", token->userId);
    for (const auto& p : token->permissions) log::Info("Social login: granted {}", p);
    ShowPanel(true);
    sdk->API("me?fields=id,first_name,last_name,gender,email", [this, alive](const social::GraphResult& r) {
      if (alive.lock()) DataHandler(r);
    });
    sdk->API("/me/picture?type=square&height=128&width=128", [this, alive](const social::GraphResult& r) {
      if (alive.lock()) PictureHandler(r);
    });
  });
}

// Serves both the start-up and the login query and reads only first_name from either. A missing or
// non-string name leaves userName as it was.
void FbManager::DataHandler(const social::GraphResult& r) {
  if (!r.error.empty()) return log::Info("Social profile query failed: {}", r.error);
  if (auto it = r.resultDictionary.find("first_name"); it != r.resultDictionary.end() && it->is_string())
    userName->SetText(it->get<std::string>());
}

void FbManager::PictureHandler(const social::GraphResult& r) {
  // The avatar is an index into avatars: with 8 pictures, 0 to 7 pass, while -1 or 8 is logged as
  // no such picture. FbImage is left untouched on failure.
  if (!r.error.empty() || r.avatar < 0 || r.avatar >= static_cast<int>(avatars.size()))
    return log::Info("Social picture query failed: {}", r.error.empty() ? "no such picture" : r.error);
  FbImage->SetActive(true);
  FbImage->SetOverrideSprite(avatars[r.avatar]);
}

void FbManager::GetFriendsPlayingThisGame() {
  log::Info("Friends");
  auto* sdk = Sdk();
  if (!sdk) return;
  std::weak_ptr<bool> alive = alive_;
  sdk->API("/me/friends", [this, alive](const social::GraphResult& r) {
    if (!alive.lock()) return;
    // The false argument makes the parser return a discarded value on bad text instead of
    // throwing. The tests then go from the outside in, so "data" is looked up only on an object
    // that has it.
    json doc = json::parse(r.rawResult, nullptr, false);
    if (!r.error.empty() || doc.is_discarded() || !doc.is_object() || !doc.contains("data") || !doc["data"].is_array())
      return log::Info("Friends list failed: {}", r.error.empty() ? "no data" : r.error);
    std::string ids, names;
    for (const auto& f : doc["data"]) {
      if (!f.is_object()) continue;
      ids += f.value("id", "");
      names += f.value("name", "");
    }
    friendsText->SetText(ids);
    friendsText2->SetText(names);
  });
}

void FbManager::SocialShare() {
  auto* sdk = Sdk();
  if (!sdk) return;
  if (!sdk->IsLoggedIn()) {
    // Calling an empty std::function throws, so onToast is tested before each call.
    if (onToast) onToast(L("fb_login_first"));
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  sdk->ShareLink(storeLink, kShareTitle, kShareDescription, shareImage, [this, alive](const std::string& error) {
    if (!alive.lock()) return;
    if (!error.empty()) log::Info("Share failed: {}", error);
    if (onToast) onToast(error.empty() ? L("fb_share_done") : L("menu_nosocial"));
  });
}

void FbManager::SocialGameRequest() {
  auto* sdk = Sdk();
  if (!sdk) return;
  if (!sdk->IsLoggedIn()) {
    if (onToast) onToast(L("fb_login_first"));
    return;
  }
  // Our request dialog's recipient: an account id typed in the panel; none means every friend.
  std::vector<std::string> to;
  std::string typed = inviteId->input ? ui::Trim(inviteId->input->text) : std::string();
  if (!typed.empty()) to.push_back(typed);
  std::weak_ptr<bool> alive = alive_;
  sdk->AppRequest(kRequestMessage, kShareTitle, to, [this, alive](const std::string& error, int sent) {
    if (!alive.lock()) return;
    if (!error.empty()) log::Info("App request failed: {}", error);
    // The error is tested before the count: with no error, 3 sent gives fb_request_done and 0 sent
    // gives fb_no_friends.
    if (onToast) onToast(!error.empty() ? L("menu_nosocial") : sent > 0 ? L("fb_request_done") : L("fb_no_friends"));
  });
}

void FbManager::SocialLogout() {
  if (auto* sdk = Sdk()) sdk->LogOut();
  ShowPanel(false);
}

void FbManager::LoadInvitations() {
  std::weak_ptr<bool> alive = alive_;
  Sdk()->Invitations([this, alive](bool ok, const std::vector<social::Invitation>& rows) {
    // A failed load leaves the old list and the panel's visibility alone. A good one replaces the
    // whole list, of which only the front row is shown.
    if (!alive.lock() || !ok) return;
    invitations_ = rows;
    invitationPanel->SetActive(!rows.empty());
    if (!rows.empty()) invitationText->SetText(rows.front().name + ": " + rows.front().message);
  });
}

void FbManager::AnswerInvitation(bool accept) {
  if (invitations_.empty()) return;
  // The front row is the one on show, so it is the one answered. Its id is copied before the erase
  // destroys the row.
  auto id = invitations_.front().id;
  invitations_.erase(invitations_.begin());
  invitationPanel->SetActive(false);
  std::weak_ptr<bool> alive = alive_;
  // The list is loaded again whether or not the answer went through. With two invitations waiting,
  // the panel hides on the first answer and returns with the second when the reload succeeds.
  Sdk()->AnswerInvitation(id, accept, [this, alive](bool ok) {
    if (!alive.lock()) return;
    if (!ok) log::Info("Answering the invitation failed");
    LoadInvitations();
  });
}

QV_REGISTER_CONTROLLER(FbManager);

namespace {

// The social account as the menus ask after it: logged in as the social layer says, the rest
// through the live panel.
class PanelAccount final : public SocialAccount {
 public:
  explicit PanelAccount(Engine& e) : engine_(e) {}
  // Asks the layer directly, so it works without a live panel and without the error that Sdk()
  // logs when there is no layer.
  bool LoggedIn() const override {
    auto* sdk = social::SdkOf(engine_);
    return sdk && sdk->IsLoggedIn();
  }
  void Share() override {
    if (FbManager::instance) FbManager::instance->SocialShare();
  }
  void AppRequest() override {
    if (FbManager::instance) FbManager::instance->SocialGameRequest();
  }
  // Share and AppRequest do nothing without a live panel; logging out falls back to the layer
  // itself.
  void Logout() override {
    if (FbManager::instance) FbManager::instance->SocialLogout();
    else if (auto* sdk = social::SdkOf(engine_)) sdk->LogOut();
  }

 private:
  Engine& engine_;
};

}  // namespace

QV_REGISTER_ENGINE_MODULE("social-panel", [](Engine& e) {
  // The adapter keeps a reference to the engine, which must therefore outlive it.
  AccountsOf(e).social = std::make_shared<PanelAccount>(e);
});

}  // namespace qv
