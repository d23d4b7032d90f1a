#include "server/games/games_service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <thread>
#include <vector>

#include "engine/log.h"
#include "services/games/games_ids.h"
#include "services/net/protocol.h"
#include "services/net/service_request.h"

namespace qv::games {
namespace {

using nlohmann::json;

constexpr std::size_t kIdBytes = 16, kSecretBytes = 32, kTokenBytes = 32;

template <std::size_t N>
bool Known(const std::array<std::string_view, N>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A small pool for the deliberately slow credential hashes.
class Workers {
 public:
  explicit Workers(int n) {
    for (int i = 0; i < std::max(1, n); ++i) threads_.emplace_back([this] { Run(); });
  }
  ~Workers() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void Post(std::function<void()> f) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(f));
    }
    cv_.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

struct Request {
  std::int64_t rid = 0;
  json body;
  std::string Str(const char* key) const {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  bool Has(const char* key) const { return body.contains(key); }
};

std::string Ok(std::int64_t rid, json fields = json::object()) {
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
  std::string s(n * 2 + 1, '\0');
  sodium_bin2hex(s.data(), s.size(), p, n);
  s.pop_back();
  return s;
}

}  // namespace

std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> b(bytes);
  randombytes_buf(b.data(), b.size());
  return Hex(b.data(), b.size());
}

bool IsHex(std::string_view s, std::size_t chars) {
  return s.size() == chars && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Session tokens are 256-bit random values: a fast keyless hash is enough to keep a stolen
// table from being a list of live tokens.
std::string SessionTokenHash(std::string_view token) {
  unsigned char h[32];
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
  return Hex(h, sizeof h);
}

// No control characters, within MAX bytes (the JSON parser has already checked the UTF-8).
bool IsCleanText(std::string_view s, std::size_t max) {
  if (s.size() > max) return false;
  return std::none_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
  });
}

struct GamesService::Impl {
  GamesConfig cfg;
  Store* store = nullptr;
  Workers workers;

  explicit Impl(GamesConfig c) : cfg(std::move(c)), workers(cfg.hashThreads) {}

  std::int64_t Now() const {
    if (cfg.nowMs) return cfg.nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // The player behind the request's token, or an error reply in ERR.
  std::optional<std::string> Player(GamesConnection& conn, const Request& r, std::string& err) {
    std::string token = r.Str("token");
    if (!IsHex(token, kTokenBytes * 2)) {
      err = Err(r.rid, kGamesNotSignedIn, "sign in first");
      return std::nullopt;
    }
    std::string hash = SessionTokenHash(token);
    std::int64_t now = Now();
    if (hash == conn.tokenHash && now < conn.expiresMs) return conn.player;
    auto player = store->SessionPlayer(hash, now);
    if (!player) {
      err = Err(r.rid, kGamesNotSignedIn, "the session is unknown or has expired; sign in again");
      return std::nullopt;
    }
    conn.tokenHash = hash;
    conn.player = *player;
    // Remember it for a minute at most, so a sign-out elsewhere is seen soon.
    conn.expiresMs = now + 60000;
    return player;
  }

  void SignIn(Request r, Reply reply) {
    std::string secret = r.Str("secret"), player = r.Str("player"), name = r.Str("name");
    if (!IsHex(secret, kSecretBytes * 2)) return reply(Err(r.rid, kGamesBadValue, "the credential is malformed"));
    if (!player.empty() && !IsHex(player, kIdBytes * 2)) return reply(Err(r.rid, kGamesBadValue, "the player id is malformed"));
    if (!IsCleanText(name, kMaxDisplayNameBytes)) return reply(Err(r.rid, kGamesBadValue, "the display name is not acceptable"));
    workers.Post([this, r = std::move(r), reply = std::move(reply), secret, player, name]() mutable {
      reply(SignInNow(r.rid, secret, player, name));
      sodium_memzero(secret.data(), secret.size());
    });
  }

  std::string SignInNow(std::int64_t rid, const std::string& secret, std::string player, const std::string& name) {
    std::int64_t now = Now();
    if (player.empty()) {
      char hash[crypto_pwhash_STRBYTES];
      if (crypto_pwhash_str(hash, secret.data(), secret.size(), cfg.hashOps, cfg.hashMemBytes) != 0)
        return Err(rid, kGamesUnavailable, "the server is short of memory; try again");
      player = RandomHex(kIdBytes);
      if (!store->CreatePlayer(player, name, hash, now)) return Err(rid, kGamesUnavailable, "storage failed");
      log::Info("Games service: new player {}", player);
    } else {
      auto hash = store->SecretHash(player);
      if (!hash || crypto_pwhash_str_verify(hash->c_str(), secret.data(), secret.size()) != 0)
        return Err(rid, kGamesBadCredential, "unknown player or wrong credential");
      if (!name.empty()) store->SetPlayerName(player, name);
    }
    std::string token = RandomHex(kTokenBytes);
    std::int64_t expires = now + cfg.sessionMs;
    if (!store->PutSession(SessionTokenHash(token), player, expires)) return Err(rid, kGamesUnavailable, "storage failed");
    auto shown = store->PlayerName(player).value_or(name);
    return Ok(rid, {{"player", player}, {"name", shown}, {"token", token}, {"expires", expires}});
  }

  std::string Serve(GamesConnection& conn, const std::string& op, const Request& r) {
    std::string err;
    if (op == "games.board.top") {
      std::string board = r.Str("board");
      if (!Known(kLeaderboards, board)) return Err(r.rid, kGamesBadValue, "unknown leaderboard");
      int n = 10;
      if (r.Has("n")) {
        if (!r.body["n"].is_number_integer()) return Err(r.rid, kGamesBadValue, "n must be an integer");
        n = static_cast<int>(std::clamp<std::int64_t>(r.body["n"].get<std::int64_t>(), 1, kMaxTopRows));
      }
      bool ok = false;
      auto rows = store->Top(board, n, ok);
      if (!ok) return Err(r.rid, kGamesUnavailable, "storage failed");
      json out = json::array();
      for (auto& row : rows) out.push_back({{"rank", row.rank}, {"player", row.player}, {"name", row.name}, {"score", row.score}});
      json reply{{"rows", out}, {"me", nullptr}};
      if (r.Has("token")) {
        auto me = Player(conn, r, err);
        if (!me) return err;
        auto mine = store->RankOf(board, *me, ok);
        if (!ok) return Err(r.rid, kGamesUnavailable, "storage failed");
        if (mine) reply["me"] = {{"rank", mine->rank}, {"player", mine->player}, {"name", mine->name}, {"score", mine->score}};
      }
      return Ok(r.rid, std::move(reply));
    }

    auto player = Player(conn, r, err);
    if (!player) return err;

    if (op == "games.signout") {
      store->DropSession(conn.tokenHash);
      conn = {};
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
      SavedGame shown = g.value_or(SavedGame{});
      json reply{{"name", *player}, {"exists", g.has_value()}, {"description", shown.description}, {"updated", shown.updatedMs}};
      if (op == "games.save.read") reply["data"] = shown.data;
      return Ok(r.rid, std::move(reply));
    }
    if (op == "games.score.submit") {
      std::string board = r.Str("board");
      if (!Known(kLeaderboards, board)) return Err(r.rid, kGamesBadValue, "unknown leaderboard");
      if (r.Has("player") && r.Str("player") != *player)
        return Err(r.rid, kGamesForbidden, "a score can only be submitted by its own player");
      if (!r.Has("score") || !r.body["score"].is_number_integer()) return Err(r.rid, kGamesBadValue, "score must be an integer");
      std::int64_t score = r.body["score"].get<std::int64_t>();
      std::int64_t best = 0;
      if (!store->SubmitScore(board, *player, score, Now(), best)) return Err(r.rid, kGamesUnavailable, "storage failed");
      return Ok(r.rid, {{"best", best}});
    }
    if (op == "games.ach.report") {
      std::string id = r.Str("id");
      if (!Known(kAchievements, id)) return Err(r.rid, kGamesBadValue, "unknown achievement");
      if (!r.Has("progress") || !r.body["progress"].is_number_integer()) return Err(r.rid, kGamesBadValue, "progress must be an integer");
      auto progress = std::clamp<std::int64_t>(r.body["progress"].get<std::int64_t>(), 0, 100);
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
    return Err(r.rid, kGamesMalformed, "unknown games op");
  }
};

std::unique_ptr<GamesService> GamesService::Open(GamesConfig config) {
  if (sodium_init() < 0) {
    log::Error("Games service: libsodium did not start");
    return nullptr;
  }
  auto store = OpenStore(config.db);
  if (!store) return nullptr;
  return std::make_unique<GamesService>(std::move(config), std::move(store));
}

GamesService::GamesService(GamesConfig config, std::unique_ptr<Store> store)
    : impl_(std::make_unique<Impl>(std::move(config))), store_(std::move(store)) {
  impl_->store = store_.get();
}

// The workers go first: a hash still running uses the store.
GamesService::~GamesService() { impl_.reset(); }

bool GamesService::MaybeGamesFrame(std::string_view frame) {
  return frame.find("\"games.") != std::string_view::npos;
}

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
      reply(Err(0, kGamesMalformed, "a games request needs a positive integer rid"));
      return true;
    case Verdict::Ok:
      break;
  }
  const std::string& name = req.op;
  Request r{req.rid, std::move(req.body)};
  if (name == "games.signin") {
    impl_->SignIn(std::move(r), std::move(reply));
    return true;
  }
  reply(impl_->Serve(conn, name, r));
  return true;
}

}  // namespace qv::games
