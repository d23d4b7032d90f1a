#pragma once
// Our social-network layer, in place of a platform SDK: initialise and activate, login with
// read permissions on our own login screen, the access token, graph queries, link sharing,
// app requests and logout, all served by our social service. Invitations received and the
// links friends shared are ours too. One per engine; callbacks run on the main thread.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/social/social_client.h"

namespace qv {
class Engine;
}

namespace qv::social {

struct AccessToken {
  std::string userId;
  std::vector<std::string> permissions;  // as granted
};

struct LoginResult {
  std::string error;  // empty on success
  bool cancelled = false;
};

struct GraphResult {
  std::string error;             // empty on success
  nlohmann::json resultDictionary = nlohmann::json::object();
  std::string rawResult;
  int avatar = -1;  // the picture: an index into the avatar set; -1 when the result has none
};

struct Invitation {
  std::string id, from, name, title, message;
};

struct SharedLink {
  std::string from, name, link, title, description;
};

// What the login screen fills in when the player allows.
struct LoginProfile {
  std::string name, email;
  int picture = 0;
};

// The login screen of the current scene; it announces itself while it lives.
class LoginScreen {
 public:
  virtual ~LoginScreen() = default;
  virtual void ShowLogin(const std::vector<std::string>& permissions) = 0;
  virtual void HideLogin() = 0;
};

class Sdk {
 public:
  explicit Sdk(Engine& e);

  bool IsInitialized() const { return initialized_; }
  // Completes on the next frame. ON_HIDE(false) while our screens cover the game, (true) after.
  void Init(std::function<void()> onInitComplete, std::function<void(bool isGameShown)> onHideUnity);
  void ActivateApp();

  bool IsLoggedIn() const { return token_.has_value(); }
  std::optional<AccessToken> CurrentAccessToken() const;
  void LogInWithReadPermissions(std::vector<std::string> permissions, std::function<void(const LoginResult&)> done);
  // Every query is a read.
  void API(const std::string& query, std::function<void(const GraphResult&)> done);
  void ShareLink(const std::string& link, const std::string& title, const std::string& description,
                 const std::string& picture, std::function<void(const std::string& error)> done);
  // No recipients: each friend. Recipients are account ids.
  void AppRequest(const std::string& message, const std::string& title, const std::vector<std::string>& to,
                  std::function<void(const std::string& error, int sent)> done);
  void LogOut();

  void Invitations(std::function<void(bool ok, const std::vector<Invitation>&)> done);
  void AnswerInvitation(const std::string& id, bool accept, std::function<void(bool ok)> done);
  void FriendsShares(std::function<void(bool ok, const std::vector<SharedLink>&)> done);

  // The login screen's side.
  void AttachLoginScreen(LoginScreen* s);
  void DetachLoginScreen(LoginScreen* s);
  bool LoginShowing() const { return loginShown_; }
  void LoginAllowed(const LoginProfile& profile);
  void LoginCancelled();

  // A games-service session token for the login, handed to DONE (empty: none).
  using GamesSession = std::function<void(std::function<void(const std::string& token)> done)>;
  void SetGamesSession(GamesSession s) { gamesSession_ = std::move(s); }
  // The owner-only file keeping the access token; empty keeps it in memory only.
  void SetTokenPath(std::string path);

  SocialClient& Client() { return client_; }
  // Sends REQ as it is to the server the room client uses (the games sign-in goes this way).
  void Call(nlohmann::json req, SocialClient::Reply reply);
  void Poll();

 private:
  struct Token {
    std::string uid, token;
    std::vector<std::string> granted;
    std::int64_t expires = 0;
  };
  void Request(nlohmann::json req, SocialClient::Reply reply);
  void FinishLogin(const LoginResult& r);
  void SetShown(bool shown);
  void Keep();

  Engine& engine_;
  SocialClient client_;
  bool initialized_ = false, initPending_ = false;
  std::function<void()> onInit_;
  std::function<void(bool)> onHide_;
  std::optional<Token> token_;
  std::string tokenPath_;
  LoginScreen* loginScreen_ = nullptr;
  std::vector<std::string> asked_;
  std::function<void(const LoginResult&)> loginDone_;
  bool loginShown_ = false;  // the login screen covers the game
  GamesSession gamesSession_;
};

// The engine's social layer (null in a program built without it).
Sdk* SdkOf(Engine& e);

}  // namespace qv::social
