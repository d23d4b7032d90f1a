// The social layer as an engine service: one per engine, polled each frame, reaching the same
// qorvane-server as the room client, with its login kept in the data folder.
#include <sodium.h>

#include "engine/engine.h"
#include "engine/log.h"
#include "services/games/games_client.h"
#include "services/games/games_module.h"
#include "services/social/social_sdk.h"

namespace qv::social {
namespace {

constexpr const char* kTokenFile = "social_token";

// Signs in to the games service with this device's credential (made on the first sign-in) and
// hands the session token on: the social login rides on that session.
void SignInToGames(Engine& e, Sdk& sdk, std::function<void(const std::string&)> done) {
  const std::string dir = e.Options().dataDir;
  const std::string path = dir.empty() ? std::string() : dir + "/" + games::kCredentialFile;
  std::string player, secret;
  if (auto c = path.empty() ? std::nullopt : games::LoadCredential(path)) player = c->player, secret = c->secret;
  const bool fresh = secret.empty();
  if (fresh && (secret = games::NewSecret()).empty()) return done({});
  std::string name = e.Store().GetString("QorNickName", "");
  nlohmann::json req{{"op", "games.signin"}, {"secret", secret}, {"name", name.empty() ? "qor" : name}};
  if (!fresh) req["player"] = player;
  sdk.Call(std::move(req), [path, secret, fresh, done = std::move(done)](bool ok, const nlohmann::json& r) mutable {
    if (!ok || !r.value("token", nlohmann::json()).is_string() || !r.value("player", nlohmann::json()).is_string()) {
      log::Info("Games sign-in for the social login refused: {}", r.value("error", std::string("no answer")));
      sodium_memzero(secret.data(), secret.size());
      return done({});
    }
    if (fresh && !path.empty() && !games::StoreCredential(path, {r["player"].get<std::string>(), secret}))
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
