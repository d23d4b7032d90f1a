/*
 * Answers JSON requests about accounts, sessions, saved games, scores and achievements, all kept
 * in a Store. Handle parses a frame and sends sign-ins to SignInQueue, whose threads do the slow
 * credential hash, and other operations to the store pool, where Serve finds the player behind the
 * session token and does the work. Replies go through a callback, often on another thread. A
 * connection's state is shared with its queued sign-ins, so closing it lets the queue drop them.
 * On destruction the queues end before the store does.
 */
#include "server/games/games_service.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/log.h"
#include "services/games/games_ids.h"
#include "services/net/protocol.h"
#include "services/net/service_request.h"

namespace qv::games {
namespace {

using nlohmann::json;

// Sizes in raw bytes; as hex text they double, so a player id has 32 characters and a secret or
// token 64.
constexpr std::size_t kIdBytes = 16, kSecretBytes = 32, kTokenBytes = 32;

template <std::size_t N>
bool Known(const std::array<std::string_view, N>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// Shared by the connection and its queued sign-ins, so it outlives the connection while work
// remains. The address is set once at construction; open only ever goes from true to false.
struct GamesConnectionState {
  std::string address;
  std::atomic<bool> open{true};
  std::size_t signins = 0;  // waiting or being hashed; under the queue's lock
};

namespace {

// The threads for the deliberately slow credential hashes. Every connection has a lane of its
// own and the lanes take turns, so a flood on some connections delays another's sign-in by at
// most one hash per flooding connection. The lanes of closed connections are dropped unhashed.
// The bounds count sign-ins waiting and being hashed.
class SignInQueue {
 public:
  // On every result but Taken the job is discarded unrun, and the caller decides whether to
  // answer.
  enum class Posted { Taken, Full, ConnectionFull, Closed };

  // Zero or negative thread counts and zero bounds are raised to 1, so that a sign-in can still
  // get through.
  SignInQueue(int threads, std::size_t total, std::size_t perConnection)
      : total_(std::max<std::size_t>(1, total)), perConnection_(std::max<std::size_t>(1, perConnection)) {
    for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { Run(); });
  }
  ~SignInQueue() {
    Stop();
    for (auto& t : threads_) t.join();
  }

  Posted Post(const std::shared_ptr<GamesConnectionState>& conn, std::function<void()> job) {
    std::lock_guard lock(mu_);
    // Tested under the same lock in which Stop empties the lanes, so no job can be queued after
    // that and left waiting for good.
    if (stop_ || !conn->open) return Posted::Closed;
    if (conn->signins >= perConnection_) return Posted::ConnectionFull;
    // Running hashes take up places too: with a total of 4, one running and three waiting are
    // enough to refuse the next.
    if (queued_ + running_ >= total_) return Posted::Full;
    ++conn->signins;
    ++queued_;
    // A lane is in the list only while it has waiting jobs. A connection whose single job is being
    // hashed therefore has none, and its next job opens a new lane at the back.
    auto lane = std::find_if(lanes_.begin(), lanes_.end(), [&](const Lane& l) { return l.conn == conn; });
    if (lane == lanes_.end()) lane = lanes_.insert(lanes_.end(), Lane{conn, {}});
    lane->jobs.push_back(std::move(job));
    cv_.notify_one();
    return Posted::Taken;
  }

  // Drops everything waiting; running hashes finish. Nothing more is taken.
  void Stop() {
    // Emptied under the lock but destroyed after it, because destroying a job also destroys the
    // reply it holds, and that may run arbitrary destructors.
    std::deque<Lane> dropped;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      dropped.swap(lanes_);
      queued_ = 0;
    }
    cv_.notify_all();
  }

 private:
  struct Lane {
    std::shared_ptr<GamesConnectionState> conn;
    std::deque<std::function<void()>> jobs;
  };

  void Run() {
    for (;;) {
      std::function<void()> job;
      std::shared_ptr<GamesConnectionState> conn;
      std::deque<Lane> closed;  // freed outside the lock
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stop_ || queued_ > 0; });
        if (stop_) return;
        // Takes one job from the front lane and puts the lane at the back if more remain. With one
        // thread, lane A holding three jobs and lane B holding one are hashed in the order A, B,
        // A, A.
        while (!lanes_.empty() && !job) {
          Lane lane = std::move(lanes_.front());
          lanes_.pop_front();
          if (!lane.conn->open) {
            // Both counts give up the whole lane at once; otherwise jobs that will not run would
            // go on taking places from other connections.
            queued_ -= lane.jobs.size();
            lane.conn->signins -= lane.jobs.size();
            closed.push_back(std::move(lane));
            continue;
          }
          job = std::move(lane.jobs.front());
          lane.jobs.pop_front();
          --queued_;
          ++running_;
          conn = lane.conn;
          if (!lane.jobs.empty()) lanes_.push_back(std::move(lane));
        }
      }
      closed.clear();
      // Only closed lanes were left, so nothing is waiting and the thread goes back to sleep.
      if (!job) continue;
      job();
      job = nullptr;  // its reply holds the connection: let go before counting it done
      // The places are given back only after the hash and its reply, which is what makes the
      // bounds cover running work.
      std::lock_guard lock(mu_);
      --conn->signins;
      --running_;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Lane> lanes_;
  std::size_t queued_ = 0, running_ = 0;
  const std::size_t total_, perConnection_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// New accounts per address in the current hour, kept in this server's memory.
class AccountLimiter {
 public:
  explicit AccountLimiter(int perHour) : perHour_(perHour) {}

  // May ADDRESS make one more now? TAKE counts it.
  bool Allow(const std::string& address, std::int64_t nowMs, bool take) {
    // A limit of zero or less turns the limiter off, and a connection without an address is not
    // counted.
    if (perHour_ <= 0 || address.empty()) return true;
    std::lock_guard lock(mu_);
    // Keeps the table from growing without end. Windows still running are kept, since dropping one
    // would give its address a fresh allowance.
    if (windows_.size() > 100000) Prune(nowMs);
    auto& w = windows_[address];
    // A new entry has startMs 0 and so, by a real clock, is long past its hour and starts here.
    // The hour runs from an address's first check, not from the clock's full hour: first seen at
    // 10:20, it starts over at 11:20 or later.
    if (nowMs - w.startMs >= kHourMs) w = Window{nowMs, 0, false};
    // With a limit of 3 the third account brings count to 3 and the fourth is refused. The logged
    // flag keeps this to one log line per window.
    if (w.count >= perHour_) {
      if (!w.logged) log::Info("Games service: {} reached its {} new accounts this hour; more are refused", address, perHour_);
      w.logged = true;
      return false;
    }
    if (take) ++w.count;
    return true;
  }

 private:
  static constexpr std::int64_t kHourMs = 3600 * 1000;
  struct Window {
    std::int64_t startMs = 0;
    int count = 0;
    bool logged = false;
  };
  void Prune(std::int64_t nowMs) {
    std::erase_if(windows_, [&](const auto& kv) { return nowMs - kv.second.startMs >= kHourMs; });
  }
  const int perHour_;
  std::mutex mu_;
  std::unordered_map<std::string, Window> windows_;
};

struct Request {
  std::int64_t rid = 0;
  json body;
  // A missing field and one that is not a string both read as empty, so a caller that must tell
  // them apart has to look at the body itself.
  std::string Str(const char* key) const {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  bool Has(const char* key) const { return body.contains(key); }
};

std::string Ok(std::int64_t rid, json fields = json::object()) {
  // Set after the caller's fields, so these three win over any field of the same name.
  fields["op"] = "games.reply";
  fields["rid"] = rid;
  fields["ok"] = true;
  return net::proto::Dump(fields);
}

std::string Err(std::int64_t rid, int code, std::string_view msg) {
  return net::proto::Dump({{"op", "games.reply"}, {"rid", rid}, {"ok", false}, {"code", code}, {"error", msg}});
}

}  // namespace

namespace {
std::string Hex(const unsigned char* p, std::size_t n) {
  // sodium_bin2hex also writes a terminating zero, hence one character more, removed again below:
  // 16 bytes need 33 characters and return 32.
  std::string s(n * 2 + 1, '\0');
  sodium_bin2hex(s.data(), s.size(), p, n);
  s.pop_back();
  return s;
}

}  // namespace

// Draws from libsodium's cryptographic generator, as session tokens must not be guessable; the
// result has twice BYTES characters.
std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> b(bytes);
  randombytes_buf(b.data(), b.size());
  return Hex(b.data(), b.size());
}

// Upper case is refused, so a value has just one spelling, the one Hex writes. Session tokens are
// hashed as text, where another spelling would give another hash.
bool IsHex(std::string_view s, std::size_t chars) {
  return s.size() == chars && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Session tokens are 256-bit random values: a fast keyless hash is enough to keep a stolen
// table from being a list of live tokens.
std::string SessionTokenHash(std::string_view token) {
  unsigned char h[32];
  // Hashes the hex text of the token, not the bytes it stands for. Storing, finding and dropping a
  // session all have to use this same form.
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
  return Hex(h, sizeof h);
}

// No control characters, within MAX bytes (the JSON parser has already checked the UTF-8).
bool IsCleanText(std::string_view s, std::size_t max) {
  if (s.size() > max) return false;
  return std::none_of(s.begin(), s.end(), [](char ch) {
    // Without the cast, where char is signed, bytes from 0x80 up would be negative and count as
    // below 0x20, so any text beyond ASCII would be refused.
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
  });
}

GamesConnection::GamesConnection(std::string address) : state_(std::make_shared<GamesConnectionState>()) {
  state_->address = std::move(address);
}
GamesConnection::~GamesConnection() { Close(); }
GamesConnection::GamesConnection(GamesConnection&&) noexcept = default;
GamesConnection& GamesConnection::operator=(GamesConnection&& o) noexcept {
  if (this != &o) {
    // The state being replaced is closed first, so sign-ins still waiting on it are dropped
    // instead of hashed.
    Close();
    state_ = std::move(o.state_);
  }
  return *this;
}
void GamesConnection::Close() {
  // The state is null after a move. Closing does not stop a hash already running; it only keeps
  // waiting ones from starting.
  if (state_) state_->open = false;
}

namespace {

// A 64-bit signed integer field, refused when the JSON number is outside that range rather
// than wrapped round (2^63 is not -2^63).
std::optional<std::int64_t> Int64Field(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  // The JSON library keeps large positive numbers as unsigned: 9223372036854775807 passes and
  // 9223372036854775808 is refused. Fractions, and integers too big for 64 bits, are parsed as
  // floating point and already fail the test above.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return it->get<std::int64_t>();
}

}  // namespace

// The member order matters. The later members are built from cfg, and on destruction signins goes
// first and joins its threads, whose jobs may still be using accounts and cfg.
struct GamesService::Impl {
  GamesConfig cfg;
  // Owned by GamesService, which sets it right after construction; no request may be handled
  // before that.
  Store* store = nullptr;
  AccountLimiter accounts;
  StorePool pool;
  SignInQueue signins;

  explicit Impl(GamesConfig c)
      : cfg(std::move(c)),
        accounts(cfg.newAccountsPerAddressPerHour),
        pool(cfg.storeThreads, cfg.storeQueue, cfg.storeQueuePerConnection, cfg.AnswerWithin()),
        signins(cfg.hashThreads, cfg.signinQueue, cfg.signinPerConnection) {}

  std::int64_t Now() const {
    if (cfg.nowMs) return cfg.nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // The player behind the request's token, or an error reply in ERR. Asked of the database
  // every time: a session signed out or expired is refused from that moment, on every
  // connection and every server sharing the database.
  std::optional<std::string> Player(const Request& r, std::string& err) {
    std::string token = r.Str("token");
    // A malformed token is turned away before any hashing or database query.
    if (!IsHex(token, kTokenBytes * 2)) {
      err = Err(r.rid, kGamesNotSignedIn, "sign in first");
      return std::nullopt;
    }
    bool ok = false;
    auto player = store->SessionPlayer(SessionTokenHash(token), Now(), ok);
    // Tells a query that failed from one that found nobody, since both come back without a player.
    if (!ok) {
      err = Err(r.rid, kGamesUnavailable, "storage failed");
      return std::nullopt;
    }
    if (!player) {
      err = Err(r.rid, kGamesNotSignedIn, "the session is unknown or has expired; sign in again");
      return std::nullopt;
    }
    return player;
  }

  // Checks the fields on the caller's thread and leaves the hashing to the queue; the answer comes
  // from a hashing thread, or at once when the request is refused. An empty player asks for a new
  // account.
  void SignIn(GamesConnection& conn, Request r, Reply reply) {
    std::string secret = r.Str("secret"), player = r.Str("player"), name = r.Str("name");
    if (!IsHex(secret, kSecretBytes * 2)) return reply(Err(r.rid, kGamesBadValue, "the credential is malformed"));
    if (!player.empty() && !IsHex(player, kIdBytes * 2)) return reply(Err(r.rid, kGamesBadValue, "the player id is malformed"));
    if (!IsCleanText(name, kMaxDisplayNameBytes)) return reply(Err(r.rid, kGamesBadValue, "the display name is not acceptable"));
    const auto state = conn.State();
    const std::int64_t rid = r.rid;
    // Only looks, without counting, so an address over its limit takes no place in the queue.
    // SignInNow checks again and counts, because other sign-ins may have used up the allowance in
    // between.
    if (player.empty() && !accounts.Allow(state->address, Now(), false))
      return reply(Err(rid, kGamesUnavailable, "too many new accounts from this address; try again later"));
    // Shared between the job and the refusals below: a reply moved into the job would be lost when
    // Post turns the job down.
    auto shared = std::make_shared<Reply>(std::move(reply));
    // Captures copies, as this call's locals may be gone when a hashing thread gets to the job;
    // mutable lets the job overwrite its secret afterwards.
    auto posted = signins.Post(state, [this, shared, state, rid, secret, player, name]() mutable {
      (*shared)(SignInNow(rid, state->address, secret, player, name));
      sodium_memzero(secret.data(), secret.size());
    });
    sodium_memzero(secret.data(), secret.size());
    switch (posted) {
      case SignInQueue::Posted::Taken:
      case SignInQueue::Posted::Closed:  // gone, or the server stopping: nobody to answer
        return;
      case SignInQueue::Posted::ConnectionFull:
        return (*shared)(Err(rid, kGamesUnavailable, "a sign-in is already waiting on this connection; try again later"));
      case SignInQueue::Posted::Full:
        return (*shared)(Err(rid, kGamesUnavailable, "the server is busy signing players in; try again later"));
    }
  }

  // Runs on a hashing thread. Without a player id it creates an account, with one it checks the
  // credential against the stored hash, and either way it ends by issuing a new session.
  std::string SignInNow(std::int64_t rid, const std::string& address, const std::string& secret, std::string player,
                        const std::string& name) {
    std::int64_t now = Now();
    if (player.empty()) {
      // Counted before the hash, so a flood of new accounts costs no hashing past the limit.
      if (!accounts.Allow(address, now, true))
        return Err(rid, kGamesUnavailable, "too many new accounts from this address; try again later");
      char hash[crypto_pwhash_STRBYTES];
      // The resulting string carries its random salt and cost settings, so checking it later needs
      // nothing else, and accounts hashed at one cost still verify after the configured cost
      // changes.
      if (crypto_pwhash_str(hash, secret.data(), secret.size(), cfg.hashOps, cfg.hashMemBytes) != 0)
        return Err(rid, kGamesUnavailable, "the server is short of memory; try again");
      player = RandomHex(kIdBytes);
      if (!store->CreatePlayer(player, name, hash, now)) return Err(rid, kGamesUnavailable, "storage failed");
      log::Info("Games service: new player {}", player);
    } else {
      bool ok = false;
      auto hash = store->SecretHash(player, ok);
      // A database that cannot answer is no reason for the device to drop its credential.
      if (!ok) return Err(rid, kGamesUnavailable, "storage failed");
      // An unknown id and a wrong credential share one answer, whose text does not tell which ids
      // exist.
      if (!hash || crypto_pwhash_str_verify(hash->c_str(), secret.data(), secret.size()) != 0)
        return Err(rid, kGamesBadCredential, "unknown player or wrong credential");
      // An empty name keeps the stored one. The result is not looked at, so a failed rename does
      // not fail the sign-in.
      if (!name.empty()) store->SetPlayerName(player, name);
    }
    std::string token = RandomHex(kTokenBytes);
    std::int64_t expires = now + cfg.sessionMs;
    // The store is given only the hash; the token itself leaves in the reply below and cannot be
    // looked up again.
    if (!store->PutSession(SessionTokenHash(token), player, expires)) return Err(rid, kGamesUnavailable, "storage failed");
    // Read back because a returning player may have sent no name; the name from the request is the
    // fallback.
    auto shown = store->PlayerName(player).value_or(name);
    return Ok(rid, {{"player", player}, {"name", shown}, {"token", token}, {"expires", expires}});
  }

  // Does every operation except sign-in and returns the finished reply. The leaderboard comes
  // first because it can be read without a session; everything after the Player check below acts
  // for the player that the token proves, not for one the request names.
  std::string Serve(const std::string& op, const Request& r) {
    std::string err;
    if (op == "games.board.top") {
      std::string board = r.Str("board");
      if (!Known(kLeaderboards, board)) return Err(r.rid, kGamesBadValue, "unknown leaderboard");
      int n = 10;
      if (r.Has("n")) {
        auto asked = Int64Field(r.body, "n");
        if (!asked) return Err(r.rid, kGamesBadValue, "n must be a 64-bit integer");
        // 0 and -5 become 1, and large values become kMaxTopRows. Clamping comes before the cast,
        // which would otherwise turn 4294967297 into 1.
        n = static_cast<int>(std::clamp<std::int64_t>(*asked, 1, kMaxTopRows));
      }
      bool ok = false;
      auto rows = store->Top(board, n, ok);
      if (!ok) return Err(r.rid, kGamesUnavailable, "storage failed");
      json out = json::array();
      for (auto& row : rows) out.push_back({{"rank", row.rank}, {"player", row.player}, {"name", row.name}, {"score", row.score}});
      json reply{{"rows", out}, {"me", nullptr}};
      // Without a token "me" stays null, but a token that is sent and not valid fails the whole
      // request instead of being passed over.
      if (r.Has("token")) {
        auto me = Player(r, err);
        if (!me) return err;
        auto mine = store->RankOf(board, *me, ok);
        if (!ok) return Err(r.rid, kGamesUnavailable, "storage failed");
        // A player without a rank on this board is no error and leaves "me" null.
        if (mine) reply["me"] = {{"rank", mine->rank}, {"player", mine->player}, {"name", mine->name}, {"score", mine->score}};
      }
      return Ok(r.rid, std::move(reply));
    }

    auto player = Player(r, err);
    if (!player) return err;

    if (op == "games.signout") {
      if (!store->DropSession(SessionTokenHash(r.Str("token")))) return Err(r.rid, kGamesUnavailable, "storage failed");
      return Ok(r.rid);
    }
    if (op == "games.rename") {
      std::string name = r.Str("name");
      if (!IsCleanText(name, kMaxDisplayNameBytes)) return Err(r.rid, kGamesBadValue, "the display name is not acceptable");
      if (!store->SetPlayerName(*player, name)) return Err(r.rid, kGamesUnavailable, "storage failed");
      return Ok(r.rid, {{"name", name}});
    }
    if (op == "games.save.open" || op == "games.save.read" || op == "games.save.commit") {
      // One saved game per player, named after the player's id: nobody else's can be named.
      if (r.Str("name") != *player) return Err(r.rid, kGamesForbidden, "this saved game belongs to another player");
      if (op == "games.save.commit") {
        std::string data = r.Str("data"), description = r.Str("description");
        // Str reads a missing or wrongly typed field as empty, and empty data is allowed. Without
        // this check such a request would overwrite the saved game with nothing.
        if (!r.body.contains("data") || !r.body["data"].is_string()) return Err(r.rid, kGamesBadValue, "data must be a string");
        if (data.size() > kMaxSaveBytes) return Err(r.rid, kGamesTooLarge, "the saved game is too large");
        if (!IsCleanText(data, kMaxSaveBytes) || !IsCleanText(description, kMaxDescriptionBytes))
          return Err(r.rid, kGamesBadValue, "the saved game holds characters it may not");
        // Play time is never set, so of two devices' commits the last one wins.
        SavedGame g{data, description, Now()};
        if (!store->WriteSave(*player, *player, g)) return Err(r.rid, kGamesUnavailable, "storage failed");
        return Ok(r.rid, {{"name", *player}, {"description", description}, {"updated", g.updatedMs}});
      }
      bool ok = false;
      auto g = store->ReadSave(*player, *player, ok);
      if (!ok) return Err(r.rid, kGamesUnavailable, "storage failed");
      // Having no saved game yet is no error: the reply says exists is false and shows the fields
      // of a default SavedGame.
      SavedGame shown = g.value_or(SavedGame{});
      json reply{{"name", *player}, {"exists", g.has_value()}, {"description", shown.description}, {"updated", shown.updatedMs}};
      // The one difference between open and read: open describes the saved game without sending
      // its data.
      if (op == "games.save.read") reply["data"] = shown.data;
      return Ok(r.rid, std::move(reply));
    }
    if (op == "games.score.submit") {
      std::string board = r.Str("board");
      if (!Known(kLeaderboards, board)) return Err(r.rid, kGamesBadValue, "unknown leaderboard");
      // The player field is optional, and the score goes to the token's player in any case. A
      // different id is refused, so that a score is not credited to someone the client did not
      // mean.
      if (r.Has("player") && r.Str("player") != *player)
        return Err(r.rid, kGamesForbidden, "a score can only be submitted by its own player");
      auto given = Int64Field(r.body, "score");
      if (!given) return Err(r.rid, kGamesBadValue, "score must be a 64-bit integer");
      std::int64_t score = *given;
      std::int64_t best = 0;
      if (!store->SubmitScore(board, *player, score, Now(), best)) return Err(r.rid, kGamesUnavailable, "storage failed");
      return Ok(r.rid, {{"best", best}});
    }
    if (op == "games.ach.report") {
      std::string id = r.Str("id");
      if (!Known(kAchievements, id)) return Err(r.rid, kGamesBadValue, "unknown achievement");
      auto given = Int64Field(r.body, "progress");
      if (!given) return Err(r.rid, kGamesBadValue, "progress must be a 64-bit integer");
      // 150 is stored as 100 and counts as unlocked, -3 as 0; after clamping, the narrowing to int
      // below cannot lose anything.
      auto progress = std::clamp<std::int64_t>(*given, 0, 100);
      if (!store->ReportAchievement(*player, id, static_cast<int>(progress), Now()))
        return Err(r.rid, kGamesUnavailable, "storage failed");
      return Ok(r.rid, {{"unlocked", progress >= 100}});
    }
    if (op == "games.ach.list") {
      bool ok = false;
      auto rows = store->Achievements(*player, ok);
      if (!ok) return Err(r.rid, kGamesUnavailable, "storage failed");
      json out = json::array();
      for (auto& a : rows) out.push_back({{"id", a.id}, {"progress", a.progress}, {"unlocked", a.progress >= 100}});
      return Ok(r.rid, {{"rows", out}});
    }
    // Reached only with a valid session; without one, an unknown op is answered as not signed in.
    return Err(r.rid, kGamesMalformed, "unknown games op");
  }
};

std::unique_ptr<GamesService> GamesService::Open(GamesConfig config) {
  // Has to come before any hashing or random ids. It returns 1 when libsodium was already started,
  // so only a negative result is a failure.
  if (sodium_init() < 0) {
    log::Error("Games service: libsodium did not start");
    return nullptr;
  }
  auto store = OpenStore(config.db, config.store);
  if (!store) return nullptr;
  return std::make_unique<GamesService>(std::move(config), std::move(store));
}

GamesService::GamesService(GamesConfig config, std::unique_ptr<Store> store)
    : impl_(std::make_unique<Impl>(std::move(config))), store_(std::move(store)) {
  // The sign-in threads are already running but have no jobs, so the pointer is in place before
  // one can need it.
  impl_->store = store_.get();
}

// The threads go first: a hash or a statement still running uses the store.
GamesService::~GamesService() {
  Shutdown();
  // Done by hand so that the hashing threads are joined while store_ still exists, whatever the
  // order of the members.
  impl_.reset();
}

const GamesConfig& GamesService::Config() const { return impl_->cfg; }

void GamesService::Shutdown() {
  // Stopping the queue first keeps waiting sign-ins from starting new statements after the
  // interrupt; a hash already running still finishes. The destructor calls Shutdown again, so each
  // step must bear being repeated.
  impl_->signins.Stop();
  impl_->pool.Stop();
  store_->Interrupt();
}

bool GamesService::MaybeGamesFrame(std::string_view frame) {
  // A cheap text search that gives only a hint: a frame with this text in some other field matches
  // too, so Handle still decides after parsing.
  return frame.find("\"games.") != std::string_view::npos;
}

// Returns false, leaving the reply uncalled, only for a frame that is not a games request. True
// means it was dealt with, even if refused, and the reply may come before or after this returns.
bool GamesService::Handle(GamesConnection& conn, std::string_view frame, Reply reply) {
  using Verdict = net::proto::ServiceRequest::Verdict;
  auto req = net::proto::ReadServiceRequest(frame, "games.", kMaxRequestBytes);
  switch (req.verdict) {
    case Verdict::NotOurs:
      return false;
    case Verdict::TooLarge:
      reply(Err(req.rid, kGamesTooLarge, "a games request may hold at most 4 KiB"));
      return true;
    case Verdict::TooDeep:
      reply(Err(req.rid, kGamesMalformed, "a games request may be nested at most 5 levels deep"));
      return true;
    case Verdict::BadRid:
      // There is no usable rid to send back, so the answer carries 0, which no accepted request
      // can have.
      reply(Err(0, kGamesMalformed, "a games request needs a positive integer rid"));
      return true;
    case Verdict::Ok:
      break;
  }
  Request r{req.rid, std::move(req.body)};
  if (req.op == "games.signin") {
    // Sign-ins stay out of the store pool, where their slow hashes would hold up every other
    // request.
    impl_->SignIn(conn, std::move(r), std::move(reply));
    return true;
  }
  // Copied out because r is moved into the job below, while both refusals still need the number.
  const std::int64_t rid = r.rid;
  auto shared = std::make_shared<Reply>(std::move(reply));
  Impl* impl = impl_.get();
  if (!impl->pool.Post(
          conn.State().get(), [impl, op = std::move(req.op), r = std::move(r)] { return impl->Serve(op, r); },
          [shared](std::string answer) { (*shared)(std::move(answer)); },
          Err(rid, kGamesUnavailable, "the storage did not answer in time; try again later")))
    (*shared)(Err(rid, kGamesUnavailable, "the service is busy; try again later"));
  return true;
}

}  // namespace qv::games
