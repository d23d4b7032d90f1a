#pragma once
// The game's client of our games service (qorvane-server, docs/protocol.md "The games
// service"): sign-in with this device's credential, the player's saved game, leaderboard
// scores and achievements. Requests are sent at once and answered through callbacks that run
// on the main thread during Poll(); with no server reachable every callback reports failure
// and nothing local changes.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/net/client.h"
#include "services/net/request_channel.h"

namespace qv::games {

struct SaveMetadata {
  std::string name, description;
  std::int64_t updatedMs = 0;
  bool exists = false;
};

struct ScoreRow {
  std::int64_t rank = 0;
  std::string player, name;
  std::int64_t score = 0;
};

struct AchievementState {
  std::string id;
  int progress = 0;
  bool unlocked = false;
};

// This device's credential: the player id the server gave and the secret made here.
struct Credential {
  std::string player, secret;
};
// Reads PATH; nullopt when missing or damaged. Writes with owner-only permissions.
std::optional<Credential> LoadCredential(const std::string& path);
bool StoreCredential(const std::string& path, const Credential& c);
// Writes TEXT to PATH, owner-only from the first byte, then renamed over the old file
// (credentials and tokens).
bool WriteOwnerOnly(const std::string& path, const std::string& text);
// A new random secret (libsodium), 64 hex characters.
std::string NewSecret();

class GamesClient {
 public:
  using Done = std::function<void(bool ok)>;
  using Reply = std::function<void(bool ok, const nlohmann::json& reply)>;

  GamesClient();
  ~GamesClient();
  GamesClient(const GamesClient&) = delete;
  GamesClient& operator=(const GamesClient&) = delete;

  // Where the service is: host and port of qorvane-server, or an in-process one.
  void SetSettings(net::ClientSettings s) { settings_ = std::move(s); }
  const net::ClientSettings& Settings() const { return settings_; }
  void SetTransportFactory(net::TransportFactory f) { factory_ = std::move(f); }
  // The credential file (in the data folder); empty: the credential lives in memory only.
  void SetCredentialPath(std::string path) { credentialPath_ = std::move(path); }

  // Main thread, once a frame: delivers what arrived.
  void Poll();

  // Signs in with the stored credential, or makes one on the first sign-in. NAME is shown on
  // the boards.
  void Authenticate(const std::string& name, Done done);
  bool Authenticated() const { return !token_.empty(); }
  const std::string& PlayerId() const { return player_; }
  const std::string& DisplayName() const { return name_; }
  void SignOut();

  void OpenSave(const std::string& name, std::function<void(bool ok, const SaveMetadata&)> done);
  void ReadSave(const std::string& name, std::function<void(bool ok, const std::string& data)> done);
  void CommitSave(const std::string& name, const std::string& description, const std::string& data,
                  std::function<void(bool ok, const SaveMetadata&)> done);
  void SubmitScore(std::string_view board, std::int64_t score, Done done);
  void ReportProgress(std::string_view achievement, int progress, Done done);
  void LoadScores(std::string_view board, int count,
                  std::function<void(bool ok, const std::vector<ScoreRow>& top, const std::optional<ScoreRow>& me)> done);
  void LoadAchievements(std::function<void(bool ok, const std::vector<AchievementState>&)> done);

  // Drops the connection (the session stays valid on the server).
  void Disconnect();
  // Requests sent and not yet answered.
  std::size_t Pending() const { return channel_.Pending(); }

 private:
  void Send(nlohmann::json request, Reply reply);
  void Connect();
  void FailAll();

  net::ClientSettings settings_;
  net::TransportFactory factory_;
  std::string credentialPath_;
  std::string player_, name_, token_;
  std::optional<Credential> memoryCredential_;
  net::RequestChannel channel_{{"games.reply"}};
};

}  // namespace qv::games
