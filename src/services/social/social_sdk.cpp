/*
 * Runs the social login, keeps its access token, and turns each social call into a JSON request
 * whose reply is unpacked for a callback. Most calls need token_ and go through Request, which
 * adds the token, then Call, which picks the server, then the client. A login passes from the
 * login screen to a games session, then to the service, and ends in FinishLogin. Whenever token_
 * changes after loading, Keep brings the file in line. Poll must run regularly, since it completes
 * Init and lets the client hand out replies.
 */
#include "services/social/social_sdk.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/engine.h"
#include "engine/log.h"
#include "services/accounts/accounts.h"
#include "services/games/games_client.h"
#include "services/net/room_service.h"
#include "services/social/social_ids.h"

namespace qv::social {

using nlohmann::json;

namespace {

std::string ErrorOf(const json& r) {
  return r.value("error", std::string("the social service did not answer"));
}

}  // namespace

Sdk::Sdk(Engine& e) : engine_(e) {}

// Only records the callbacks; the next Poll completes it. A second call before that replaces the
// first one's callbacks.
void Sdk::Init(std::function<void()> onInitComplete, std::function<void(bool)> onHideUnity) {
  onInit_ = std::move(onInitComplete);
  onHide_ = std::move(onHideUnity);
  initPending_ = true;
}

void Sdk::ActivateApp() {
  if (!initialized_) log::Error("Social network: activating before the initialisation");
}

// Gives out the user id and the granted permissions, but not the token string itself.
std::optional<AccessToken> Sdk::CurrentAccessToken() const {
  if (!token_) return std::nullopt;
  return AccessToken{token_->uid, token_->granted};
}

void Sdk::SetTokenPath(std::string path) {
  tokenPath_ = std::move(path);
  // Forgets the login in memory first, so a missing or rejected file leaves the player logged out.
  token_.reset();
  std::ifstream in(tokenPath_);
  if (!in) return;
  // With exceptions off, broken JSON comes back as a discarded value, which the check below turns
  // away.
  json j = json::parse(in, nullptr, false);
  std::int64_t nowMs = static_cast<std::int64_t>((engine_.WallTicks() - kUnixEpochTicks) / 10000);
  // The types are checked before the fields are read into the Token. A missing "expires" reads as
  // 0 and counts as run out.
  if (j.is_discarded() || !j.is_object() || !j.value("uid", json()).is_string() || !j.value("token", json()).is_string() ||
      !j.value("granted", json()).is_array() || j.value("expires", std::int64_t{0}) <= nowMs)
    return;
  Token t{j["uid"], j["token"], {}, j["expires"]};
  for (auto& p : j["granted"])
    if (p.is_string()) t.granted.push_back(p);
  token_ = std::move(t);
}

// Makes the file match token_: written when there is a login, removed when there is none. Call it
// after each change to token_.
void Sdk::Keep() {
  if (tokenPath_.empty()) return;
  if (!token_) {
    std::remove(tokenPath_.c_str());
    return;
  }
  json j{{"uid", token_->uid}, {"token", token_->token}, {"granted", token_->granted}, {"expires", token_->expires}};
  std::string text = j.dump();
  if (!games::WriteOwnerOnly(tokenPath_, text)) log::Error("Cannot keep the social login in the data folder");
  // The text contains the token, so its buffer is wiped before being released; unlike a plain
  // memset, sodium_memzero is not optimised away.
  sodium_memzero(text.data(), text.size());
}

void Sdk::SetShown(bool shown) {
  if (onHide_) onHide_(shown);
}

void Sdk::Call(json req, SocialClient::Reply reply) {
  // An injected transport keeps its own settings. Otherwise host and port are copied from the room
  // client on each call, while the other settings stay; a changed address matters at the next
  // connect.
  if (!client_.HasTransportFactory())
    if (auto* rooms = engine_.Service<net::RoomClient>()) {
      auto s = client_.Settings();
      s.host = rooms->Settings().host;
      s.port = rooms->Settings().port;
      client_.SetSettings(s);
    }
  client_.Send(std::move(req), std::move(reply));
}

void Sdk::Request(json req, SocialClient::Reply reply) {
  // A token already in the request is left as it is.
  if (token_ && !req.contains("token")) req["token"] = token_->token;
  Call(std::move(req), [this, reply = std::move(reply)](bool ok, const json& r) {
    // The service no longer knows the token: the login is over.
    if (!ok && r.value("code", 0) == kSocialNotLoggedIn && token_) {
      // Cleared before the reply is passed on, so the callback already sees the player logged out.
      // Other errors, such as kSocialForbidden, leave the login alone.
      token_.reset();
      Keep();
    }
    reply(ok, r);
  });
}

void Sdk::LogInWithReadPermissions(std::vector<std::string> permissions, std::function<void(const LoginResult&)> done) {
  // loginDone_ doubles as the mark of a running login. It stays set after the screen closes, until
  // FinishLogin, so a second login is refused while the service is still being asked.
  if (loginDone_) return done({"a login is already in progress", false});
  if (!loginScreen_) return done({"the login screen is not available on this screen", false});
  asked_ = std::move(permissions);
  loginDone_ = std::move(done);
  loginShown_ = true;
  SetShown(false);
  loginScreen_->ShowLogin(asked_);
}

void Sdk::FinishLogin(const LoginResult& r) {
  // Taken out and cleared before the call, so the callback may start a new login. The explicit
  // null is needed because a moved-from std::function has no specified content.
  auto done = std::move(loginDone_);
  loginDone_ = nullptr;
  if (done) done(r);
}

void Sdk::LoginCancelled() {
  // Ignores a cancel that arrives when no login is showing, for example after the player has
  // already allowed it.
  if (!loginShown_) return;
  loginShown_ = false;
  if (loginScreen_) loginScreen_->HideLogin();
  SetShown(true);
  FinishLogin({"the player cancelled the login", true});
}

// Hides the screen and shows the game before anything is sent, so the rest runs while the game is
// visible. It asks for a games session, then sends social.login with that token; each failure on
// the way ends in FinishLogin with an error.
void Sdk::LoginAllowed(const LoginProfile& profile) {
  if (!loginShown_) return;
  loginShown_ = false;
  if (loginScreen_) loginScreen_->HideLogin();
  SetShown(true);
  if (!gamesSession_) return FinishLogin({"no games-service sign-in to log in with", false});
  gamesSession_([this, profile, asked = asked_](const std::string& gamesToken) {
    if (gamesToken.empty()) return FinishLogin({"sign in to the games service first", false});
    json req{{"op", "social.login"}, {"games_token", gamesToken}, {"permissions", asked},
             {"name", profile.name}, {"email", profile.email}, {"picture", std::to_string(profile.picture)}};
    Request(std::move(req), [this](bool ok, const json& r) {
      if (!ok || !r.value("token", json()).is_string() || !r.value("uid", json()).is_string())
        return FinishLogin({ErrorOf(r), false});
      // Without "expires" the value is 0: the login holds in this run, but SetTokenPath will not
      // accept it from the file later.
      Token t{r["uid"], r["token"], {}, r.value("expires", std::int64_t{0})};
      for (auto& p : r.value("granted", json::array()))
        if (p.is_string()) t.granted.push_back(p);
      // Stored and saved before FinishLogin, so the callback finds the player logged in. The empty
      // result there means success.
      token_ = std::move(t);
      Keep();
      FinishLogin({});
    });
  });
}

// The pointer is borrowed: the screen must call DetachLoginScreen before it is destroyed.
void Sdk::AttachLoginScreen(LoginScreen* s) { loginScreen_ = s; }

void Sdk::DetachLoginScreen(LoginScreen* s) {
  // A screen that has already been replaced by a newer one must not unhook its successor.
  if (loginScreen_ != s) return;
  // The scene went while the login covered it: the game shows again, and the login fails.
  if (loginShown_) {
    loginShown_ = false;
    SetShown(true);
    // Cleared before the callback runs, so a login started from there does not call into the
    // closing screen.
    loginScreen_ = nullptr;
    FinishLogin({"the login screen closed", true});
  }
  loginScreen_ = nullptr;
}

// An answer counts as success only if it carries an object under "result". An integer at
// data.avatar sets avatar, so {"data":{"avatar":4}} gives 4; a missing or text value leaves -1.
void Sdk::API(const std::string& query, std::function<void(const GraphResult&)> done) {
  if (!token_) {
    GraphResult g;
    g.error = "not logged in";
    return done(g);
  }
  Request({{"op", "social.graph"}, {"path", query}}, [done = std::move(done)](bool ok, const json& r) {
    GraphResult g;
    if (!ok || !r.contains("result") || !r["result"].is_object()) {
      g.error = ErrorOf(r);
      return done(g);
    }
    g.resultDictionary = r["result"];
    g.rawResult = r["result"].dump();
    if (auto d = g.resultDictionary.find("data"); d != g.resultDictionary.end() && d->is_object() &&
                                                  d->contains("avatar") && (*d)["avatar"].is_number_integer())
      g.avatar = (*d)["avatar"].get<int>();
    done(g);
  });
}

void Sdk::ShareLink(const std::string& link, const std::string& title, const std::string& description,
                    const std::string& picture, std::function<void(const std::string&)> done) {
  if (!token_) return done("not logged in");
  // An empty string tells the callback that the share succeeded.
  Request({{"op", "social.share"}, {"link", link}, {"title", title}, {"description", description}, {"picture", picture}},
          [done = std::move(done)](bool ok, const json& r) { done(ok ? std::string() : ErrorOf(r)); });
}

void Sdk::AppRequest(const std::string& message, const std::string& title, const std::vector<std::string>& to,
                     std::function<void(const std::string&, int)> done) {
  if (!token_) return done("not logged in", 0);
  json req{{"op", "social.request"}, {"message", message}, {"title", title}};
  // "to" is left out when there are no recipients, which asks for every friend.
  if (!to.empty()) req["to"] = to;
  Request(std::move(req), [done = std::move(done)](bool ok, const json& r) {
    done(ok ? std::string() : ErrorOf(r), ok ? r.value("sent", 0) : 0);
  });
}

// The request goes first because Request copies the token into it. The login then ends here at
// once, without waiting; a refusal by the service is only logged.
void Sdk::LogOut() {
  if (!token_) return;
  Request({{"op", "social.logout"}}, [](bool ok, const json& r) {
    if (!ok) log::Info("Social logout: the service did not confirm ({})", ErrorOf(r));
  });
  token_.reset();
  Keep();
}

// Fields missing from a row become empty strings, and a reply without "rows" is a success with an
// empty list. On failure the list is empty and ok is false.
void Sdk::Invitations(std::function<void(bool, const std::vector<Invitation>&)> done) {
  if (!token_) return done(false, {});
  Request({{"op", "social.inbox"}}, [done = std::move(done)](bool ok, const json& r) {
    std::vector<Invitation> out;
    if (ok)
      for (auto& row : r.value("rows", json::array()))
        out.push_back({row.value("id", ""), row.value("from", ""), row.value("name", ""), row.value("title", ""),
                       row.value("message", "")});
    done(ok, out);
  });
}

void Sdk::AnswerInvitation(const std::string& id, bool accept, std::function<void(bool)> done) {
  if (!token_) return done(false);
  Request({{"op", "social.answer"}, {"id", id}, {"accept", accept}},
          [done = std::move(done)](bool ok, const json&) { done(ok); });
}

// Handles missing rows and fields the way Invitations does.
void Sdk::FriendsShares(std::function<void(bool, const std::vector<SharedLink>&)> done) {
  if (!token_) return done(false, {});
  Request({{"op", "social.feed"}}, [done = std::move(done)](bool ok, const json& r) {
    std::vector<SharedLink> out;
    if (ok)
      for (auto& row : r.value("rows", json::array()))
        out.push_back({row.value("from", ""), row.value("name", ""), row.value("link", ""), row.value("title", ""),
                       row.value("description", "")});
    done(ok, out);
  });
}

void Sdk::Poll() {
  if (initPending_) {
    // Both flags change before the callback runs, so it sees IsInitialized() as true and is called
    // once per Init.
    initPending_ = false;
    initialized_ = true;
    if (onInit_) onInit_();
  }
  client_.Poll();
}

Sdk* SdkOf(Engine& e) { return e.Service<Sdk>(); }

}  // namespace qv::social
