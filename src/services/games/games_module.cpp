#include "services/games/games_module.h"

#include <filesystem>

#include "services/accounts/accounts.h"
#include "services/net/room_service.h"

namespace qv::games {
namespace {

class GamesAccount final : public GamesServiceAccount {
 public:
  GamesAccount(Engine& e, GamesClient& c) : engine_(e), client_(c) {}
  bool SignedIn() const override { return client_.Authenticated(); }
  std::string DisplayName() const override { return client_.DisplayName(); }
  void SignOut() override { client_.SignOut(); }
  void ShowLeaderboards() override { engine_.LoadScene(kLeaderboardScene); }
  void ShowAchievements() override { engine_.LoadScene(kAchievementScene); }

 private:
  Engine& engine_;
  GamesClient& client_;
};

}  // namespace

GamesClient* GamesOf(Engine& e) { return e.Service<GamesClient>(); }

void FollowRoomServer(Engine& e) {
  auto* games = GamesOf(e);
  auto* rooms = e.Service<net::RoomClient>();
  if (!games || !rooms) return;
  net::ClientSettings s = games->Settings();
  s.host = rooms->Settings().host;
  s.port = rooms->Settings().port;
  games->SetSettings(std::move(s));
}

QV_REGISTER_ENGINE_MODULE("games", [](Engine& e) {
  auto& client = e.AddService<GamesClient>();
  const std::string& dir = e.Options().dataDir;
  if (!dir.empty()) client.SetCredentialPath((std::filesystem::path(dir) / kCredentialFile).string());
  AccountsOf(e).games = std::make_shared<GamesAccount>(e, client);
  e.AddFramePoller([&client] { client.Poll(); });
});

}  // namespace qv::games
