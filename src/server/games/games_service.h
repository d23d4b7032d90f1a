#pragma once
// The games service of qorvane-server: device sign-in with session tokens, one saved game per
// player, leaderboards and achievements. It speaks JSON requests with request ids ("rid") on
// the room server's connections (docs/protocol.md, "The games service"); any frame whose op
// starts with "games." is its.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <chrono>
#include <string_view>

#include "server/games/store.h"
#include "server/games/store_pool.h"

namespace qv::games {

struct GamesConfig {
  std::string db;  // SQLite file or postgresql:// URL
  std::int64_t sessionMs = 24LL * 3600 * 1000;
  // crypto_pwhash cost for the stored credential hashes. Tests lower it.
  unsigned long long hashOps = 2;
  std::size_t hashMemBytes = 16u << 20;
  int hashThreads = 2;  // sign-ins are hashed here, off the I/O threads
  // Sign-ins waiting for a hashing thread or being hashed: in all, and for one connection.
  // Past either, a sign-in is answered 33 at once. Connections take turns.
  std::size_t signinQueue = 64, signinPerConnection = 2;
  // New accounts one address may make in an hour; 0: no limit.
  int newAccountsPerAddressPerHour = 20;
  // Storage work runs on these threads (0: on the caller's), at most STORE_QUEUE waiting.
  int storeThreads = 8;
  std::size_t storeQueue = 4096, storeQueuePerConnection = 64;
  StoreOptions store;
  // A request not answered in this time, waiting included, is answered 33: a database whose
  // processes are stopped never reaches its own statement limit. 0: twice that limit and 1 s.
  int answerWithinMs = 0;
  std::chrono::milliseconds AnswerWithin() const {
    return std::chrono::milliseconds(answerWithinMs > 0 ? answerWithinMs : 2 * store.statementTimeoutMs + 1000);
  }
  std::function<std::int64_t()> nowMs;  // wall clock in ms; empty: the system clock
};

// What the service knows of one connection: where it comes from, and whether it is still
// open, so that the sign-ins it left waiting are dropped when it goes.
struct GamesConnectionState;
class GamesConnection {
 public:
  explicit GamesConnection(std::string address = {});
  ~GamesConnection();
  GamesConnection(GamesConnection&&) noexcept;
  GamesConnection& operator=(GamesConnection&&) noexcept;
  // The connection went: its waiting sign-ins are dropped, unanswered.
  void Close();
  const std::shared_ptr<GamesConnectionState>& State() const { return state_; }

 private:
  std::shared_ptr<GamesConnectionState> state_;
};

// Shared with the social service, which signs in through this service's sessions.
std::string RandomHex(std::size_t bytes);  // libsodium random bytes as lower-case hex
bool IsHex(std::string_view s, std::size_t chars);
// Session tokens are stored only as this hash.
std::string SessionTokenHash(std::string_view token);
// No control characters, within MAX bytes.
bool IsCleanText(std::string_view s, std::size_t max);

class GamesService {
 public:
  using Reply = std::function<void(std::string frame)>;

  // Opens the store and runs its migrations; null after a log line when that fails.
  static std::unique_ptr<GamesService> Open(GamesConfig config);
  GamesService(GamesConfig config, std::unique_ptr<Store> store);
  ~GamesService();
  GamesService(const GamesService&) = delete;
  GamesService& operator=(const GamesService&) = delete;

  // A cheap look at the frame: may it be a games request? A frame that passes and then turns
  // out not to be one is handed back (Handle returns false) for the rooms to parse.
  static bool MaybeGamesFrame(std::string_view frame);

  // Handles one request. REPLY runs once, on this thread (a request refused at once) or on a
  // storage or hashing thread, never while a database is waited for here. False when the
  // frame is not a games request; nothing is replied then.
  bool Handle(GamesConnection& conn, std::string_view frame, Reply reply);

  Store& Storage() { return *store_; }
  const GamesConfig& Config() const;
  // Drops every waiting request unanswered and makes running statements give up (the server
  // stopping). Later requests are answered 33.
  void Shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Store> store_;
};

}  // namespace qv::games
