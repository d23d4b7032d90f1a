#pragma once
// The social service of qorvane-server: accounts with a profile and a picture, login with read
// permissions giving an access token, the graph queries the game asks, friends made by
// accepted invitations, shared links shown to friends, invitations and logout. It keeps its
// data in the games service's database and logs in through that service's sessions: a player
// signed in to the games service may open (or create) its social account. Frames whose op
// starts with "social." are its (docs/protocol.md, "The social service").
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qv::games {
class GamesService;
}

namespace qv::social {

struct SocialConfig {
  std::int64_t tokenMs = 30LL * 24 * 3600 * 1000;  // an access token's life
  std::function<std::int64_t()> nowMs;             // wall clock in ms; empty: the system clock
};

class SocialService {
 public:
  using Reply = std::function<void(std::string frame)>;

  // GAMES gives the storage and the sessions; it must outlive this service.
  SocialService(SocialConfig config, std::shared_ptr<games::GamesService> games);
  ~SocialService();
  SocialService(const SocialService&) = delete;
  SocialService& operator=(const SocialService&) = delete;

  static bool MaybeSocialFrame(std::string_view frame);

  // Handles one request and replies once: on this thread when refused at once, else on a
  // storage thread of its own. False when the frame is not a social request; nothing is
  // replied then.
  bool Handle(std::string_view frame, const Reply& reply);
  // The same; requests of one CONNECTION (any address that stays the same while it is open)
  // are served in the order they came.
  bool Handle(const void* connection, std::string_view frame, const Reply& reply);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::social
