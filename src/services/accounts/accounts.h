#pragma once
// The player's accounts as the menus see them: the games service (sign-in, leaderboards,
// achievements) and the social network (share, invitations, logout). The controllers that
// own those services plug their implementations in here; until they do, the player counts
// as signed out of both and the menus hide what needs an account.
#include <memory>
#include <string>
#include <string_view>

namespace qv {

class Engine;

class GamesServiceAccount {
 public:
  virtual ~GamesServiceAccount() = default;
  virtual bool SignedIn() const = 0;
  virtual std::string DisplayName() const = 0;
  virtual void SignOut() = 0;
  virtual void ShowLeaderboards() = 0;
  virtual void ShowAchievements() = 0;
};

class SocialAccount {
 public:
  virtual ~SocialAccount() = default;
  virtual bool LoggedIn() const = 0;
  virtual void Share() = 0;
  virtual void AppRequest() = 0;
  virtual void Logout() = 0;
};

// Kept beside the engine so that it outlives every scene.
struct Accounts {
  std::shared_ptr<GamesServiceAccount> games;
  std::shared_ptr<SocialAccount> social;

  bool GamesSignedIn() const { return games && games->SignedIn(); }
  bool SocialLoggedIn() const { return social && social->LoggedIn(); }
};

// The engine's account slots, created empty on first use.
Accounts& AccountsOf(Engine& e);

// The service, or null after logging that WHAT needs it and this build has none.
GamesServiceAccount* GamesFor(Engine& e, std::string_view what);
SocialAccount* SocialFor(Engine& e, std::string_view what);

}  // namespace qv
