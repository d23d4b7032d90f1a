// The social layer as an engine service: one per engine, polled each frame, reaching the same
// qorvane-server as the room client, with its login kept in the data folder.
#include <fstream>
#include <sodium.h>

#include "engine/engine.h"
#include "engine/log.h"
#include "services/social/social_sdk.h"

namespace qv::social {
namespace {

constexpr const char* kTokenFile = "social_token";
// The games service's device credential, shared with its client: player id and secret, one a
// line, owner-only.
constexpr const char* kCredentialFile = "games_credential";

bool IsLowerHex(const std::string& s, std::size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Signs in to the games service with this device's credential (made on the first sign-in) and
// hands the session token on: the social login rides on that session.
void SignInToGames(Engine& e, Sdk& sdk, std::function<void(const std::string&)> done) {
  const std::string dir = e.Options().dataDir;
  const std::string path = dir.empty() ? std::string() : dir + "/" + kCredentialFile;
  std::string player, secret;
  if (!path.empty()) {
    std::ifstream in(path);
    if (!std::getline(in, player) || !std::getline(in, secret) || !IsLowerHex(player, 32) || !IsLowerHex(secret, 64))
      player.clear(), secret.clear();
  }
  const bool fresh = secret.empty();
  if (fresh) {
    if (sodium_init() < 0) return done({});
    unsigned char b[32];
    randombytes_buf(b, sizeof b);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, b, sizeof b);
    secret = hex;
    sodium_memzero(b, sizeof b);
  }
  std::string name = e.Store().GetString("QorNickName", "");
  nlohmann::json req{{"op", "games.signin"}, {"secret", secret}, {"name", name.empty() ? "qor" : name}};
  if (!fresh) req["player"] = player;
  sdk.Call(std::move(req), [path, secret, fresh, done = std::move(done)](bool ok, const nlohmann::json& r) mutable {
    if (!ok || !r.value("token", nlohmann::json()).is_string() || !r.value("player", nlohmann::json()).is_string()) {
      log::Info("Games sign-in for the social login refused: {}", r.value("error", std::string("no answer")));
      sodium_memzero(secret.data(), secret.size());
      return done({});
    }
    if (fresh && !path.empty() && !WriteOwnerOnly(path, r["player"].get<std::string>() + "\n" + secret + "\n"))
      log::Error("Cannot keep the games credential in the data folder");
    sodium_memzero(secret.data(), secret.size());
    done(r["token"].get<std::string>());
  });
}

QV_REGISTER_ENGINE_MODULE("social", [](Engine& e) {
  auto& sdk = e.AddService<Sdk>(e);
  if (!e.Options().dataDir.empty()) sdk.SetTokenPath(e.Options().dataDir + "/" + kTokenFile);
  sdk.SetGamesSession([&e, &sdk](std::function<void(const std::string&)> done) { SignInToGames(e, sdk, std::move(done)); });
  e.AddFramePoller([&sdk] { sdk.Poll(); });
});

}  // namespace
}  // namespace qv::social
