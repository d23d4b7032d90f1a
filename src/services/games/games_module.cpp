/*
 * Ties the games client to the engine and to the test driver. The module registration adds the
 * client as a service, gives it a credential path, puts a GamesAccount into the account slot and
 * polls the client each frame. GamesAccount only forwards: sign-in state comes from the client,
 * and its two screens are scene loads. The driver command depends on the same poller, since the
 * frames it runs are what bring pending answers in.
 */
#include "services/games/games_module.h"

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/driver.h"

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

// Copies the current settings and changes only host and port, so the other fields keep their
// values. Does nothing if either client is absent.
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
  // Without a data folder the path stays empty, and the client connects only if it has a transport
  // factory.
  if (!dir.empty()) client.SetCredentialPath((std::filesystem::path(dir) / kCredentialFile).string());
  AccountsOf(e).games = std::make_shared<GamesAccount>(e, client);
  e.AddFramePoller([&client] { client.Poll(); });
});

// `games await [SECONDS]`: frames run, in step with the wall clock, until every request to the
// games service has its answer (default at most 10 s). `games` prints the sign-in state.
namespace {
bool GamesCommand(Driver& d, Engine& e, const std::string& args, std::string& error) {
  auto* c = GamesOf(e);
  if (!c) {
    error = "this program has no games client";
    return false;
  }
  auto status = [&] {
    d.Print({{"games", c->Authenticated() ? "signed-in" : "signed-out"}, {"name", c->DisplayName()}, {"pending", c->Pending()}});
  };
  if (args.empty()) return status(), true;
  if (args.rfind("await", 0) != 0) {
    error = "games wants nothing or await [SECONDS]";
    return false;
  }
  double seconds = 10;
  // The rest keeps its leading space, which strtod skips: "await 2.5" leaves " 2.5" and gives 2.5
  // seconds.
  std::string rest = args.substr(5);
  if (!rest.empty()) {
    char* end = nullptr;
    seconds = std::strtod(rest.c_str(), &end);
    // Refuses text without a number, text after the number, and negative values; written as
    // !(seconds >= 0) it also refuses NaN, which would pass a test for seconds < 0.
    if (end == rest.c_str() || *end != '\0' || !(seconds >= 0)) {
      error = "games await takes a number of seconds";
      return false;
    }
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // With nothing pending the command succeeds at once and runs no frame.
  while (c->Pending() > 0) {
    if (std::chrono::steady_clock::now() >= until || d.QuitSeen()) {
      status();
      error = "games await: answers still missing";
      return false;
    }
    if (!d.RunLine("frames 1", 0)) return false;
    // Gives the service real time to answer; without the pause the loop would spin through frames
    // faster than replies can arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
}  // namespace

QV_REGISTER_DRIVER_COMMAND("games", "[await [SECONDS]]", "the games service: sign-in state, or run frames until every request has its answer",
                           GamesCommand);

}  // namespace qv::games
