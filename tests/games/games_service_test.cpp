// The games service against both stores: SQLite in a fresh file, PostgreSQL in a fresh schema
// of the cluster the environment points at (pg_virtualenv sets PGHOST and friends).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <random>
#include <sodium.h>

#include "server/games/games_service.h"
#include "services/games/games_ids.h"
#include "games/store_fixture.h"

namespace qv::games {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string Secret() {
  unsigned char b[32];
  randombytes_buf(b, sizeof b);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, b, sizeof b);
  return hex;
}

class GamesServiceTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    GamesConfig cfg;
    cfg.nowMs = [this] { return now_.load(); };
    store_.Prepare(cfg, GetParam(), "qv-games", fs::path("sub") / "games.sqlite", "t");
    if (IsSkipped()) return;
    config_ = cfg;
    service_ = GamesService::Open(cfg);
    ASSERT_TRUE(service_) << "the store did not open";
  }

  void TearDown() override {
    service_.reset();
    store_.Drop();
  }

  // One request, waited for.
  json Call(GamesConnection& conn, json req) {
    req["rid"] = ++rid_;
    auto got = std::make_shared<std::promise<std::string>>();
    auto fut = got->get_future();
    bool handled = service_->Handle(conn, req.dump(), [got](std::string r) { got->set_value(std::move(r)); });
    if (!handled) return json{{"handled", false}};
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply to " << req.dump();
      return json::object();
    }
    json reply = json::parse(fut.get());
    EXPECT_EQ(reply["rid"], rid_);
    return reply;
  }

  struct Device {
    GamesConnection conn;
    std::string player, secret, token;
  };

  Device SignIn(const std::string& name, std::string player = {}, std::string secret = {}) {
    Device d;
    d.secret = secret.empty() ? Secret() : secret;
    json req{{"op", "games.signin"}, {"secret", d.secret}, {"name", name}};
    if (!player.empty()) req["player"] = player;
    json r = Call(d.conn, req);
    EXPECT_TRUE(r["ok"]) << r.dump();
    if (r["ok"]) {
      d.player = r["player"];
      d.token = r["token"];
      EXPECT_EQ(r["name"], name);
    }
    return d;
  }

  json Req(Device& d, const std::string& op, json fields = json::object()) {
    fields["op"] = op;
    fields["token"] = d.token;
    return Call(d.conn, fields);
  }

  GamesConfig config_;
  std::unique_ptr<GamesService> service_;
  TestStore store_;
  std::int64_t rid_ = 0;
  std::atomic<std::int64_t> now_{1'700'000'000'000};
};

INSTANTIATE_TEST_SUITE_P(Stores, GamesServiceTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(GamesServiceTest, SecondDeviceRestoresTheSaveByCredential) {
  Device a = SignIn("ana");
  ASSERT_EQ(a.player.size(), 32u);
  json opened = Req(a, "games.save.open", {{"name", a.player}});
  ASSERT_TRUE(opened["ok"]) << opened.dump();
  EXPECT_FALSE(opened["exists"]);
  json read = Req(a, "games.save.read", {{"name", a.player}});
  EXPECT_EQ(read["data"], "");
  ASSERT_TRUE(Req(a, "games.save.commit", {{"name", a.player}, {"data", "1200|300|5|0|2"}, {"description", "Saved at: x"}})["ok"]);
  now_ += 1000;
  ASSERT_TRUE(Req(a, "games.save.commit", {{"name", a.player}, {"data", "1300|300|5|0|2"}, {"description", "Saved at: y"}})["ok"]);

  // A new device with the same credential is the same player and finds the last commit.
  Device b = SignIn("ana on a tablet", a.player, a.secret);
  EXPECT_EQ(b.player, a.player);
  EXPECT_NE(b.token, a.token);
  json onB = Req(b, "games.save.read", {{"name", b.player}});
  EXPECT_EQ(onB["data"], "1300|300|5|0|2");
  EXPECT_EQ(onB["description"], "Saved at: y");

  // A wrong secret or an unknown player signs nobody in.
  Device bad;
  json wrong = Call(bad.conn, {{"op", "games.signin"}, {"player", a.player}, {"secret", Secret()}, {"name", "x"}});
  EXPECT_FALSE(wrong["ok"]);
  EXPECT_EQ(wrong["code"], kGamesBadCredential);
  json unknown = Call(bad.conn, {{"op", "games.signin"}, {"player", std::string(32, 'a')}, {"secret", a.secret}, {"name", "x"}});
  EXPECT_EQ(unknown["code"], kGamesBadCredential);

  // Sign-out ends that session only.
  EXPECT_TRUE(Req(a, "games.signout")["ok"]);
  EXPECT_EQ(Req(a, "games.save.read", {{"name", a.player}})["code"], kGamesNotSignedIn);
  EXPECT_TRUE(Req(b, "games.save.read", {{"name", b.player}})["ok"]);
}

TEST_P(GamesServiceTest, OnlyTheOwnerOpensReadsWritesAndScores) {
  Device owner = SignIn("owner");
  Device other = SignIn("other");
  ASSERT_TRUE(Req(owner, "games.save.commit", {{"name", owner.player}, {"data", "1000|500|0|0|0"}, {"description", "d"}})["ok"]);

  for (const char* op : {"games.save.open", "games.save.read", "games.save.commit"}) {
    json r = Req(other, op, {{"name", owner.player}, {"data", "9|9|9|9|9"}, {"description", "stolen"}});
    EXPECT_FALSE(r["ok"]) << op;
    EXPECT_EQ(r["code"], kGamesForbidden) << op;
  }
  json forged = Req(other, "games.score.submit",
                    {{"board", GPGSIds::leaderboard_best_scores}, {"score", 99999}, {"player", owner.player}});
  EXPECT_EQ(forged["code"], kGamesForbidden);
  // Without a token, or with a made-up one, nothing is served.
  Device nobody;
  nobody.token = std::string(64, 'f');
  EXPECT_EQ(Req(nobody, "games.save.read", {{"name", owner.player}})["code"], kGamesNotSignedIn);
  nobody.token.clear();
  EXPECT_EQ(Req(nobody, "games.score.submit", {{"board", GPGSIds::leaderboard_best_scores}, {"score", 1}})["code"],
            kGamesNotSignedIn);

  EXPECT_EQ(Req(owner, "games.save.read", {{"name", owner.player}})["data"], "1000|500|0|0|0");
  json top = Call(nobody.conn, {{"op", "games.board.top"}, {"board", GPGSIds::leaderboard_best_scores}});
  EXPECT_TRUE(top["rows"].empty()) << top.dump();
}

TEST_P(GamesServiceTest, LeaderboardKeepsEachPlayersBestAndRanksTies) {
  const std::string board(GPGSIds::leaderboard_best_scores);
  std::vector<Device> d;
  for (const char* n : {"a", "b", "c", "d"}) d.push_back(SignIn(n));
  const std::int64_t scores[] = {260, 545, 80, 545};
  for (int i = 0; i < 4; ++i) {
    now_ += 10;
    EXPECT_EQ(Req(d[i], "games.score.submit", {{"board", board}, {"score", scores[i]}})["best"], scores[i]);
  }
  // A lower score later keeps the best; a 64-bit score is kept whole.
  EXPECT_EQ(Req(d[0], "games.score.submit", {{"board", board}, {"score", 10}})["best"], 260);
  const std::int64_t big = 5'000'000'000LL;
  EXPECT_EQ(Req(d[2], "games.score.submit", {{"board", GPGSIds::leaderboard_level_mode_best_player}, {"score", big}})["best"], big);

  json top = Req(d[2], "games.board.top", {{"board", board}, {"n", 3}});
  ASSERT_TRUE(top["ok"]) << top.dump();
  ASSERT_EQ(top["rows"].size(), 3u);
  // Equal scores share the rank; the one reached first is listed first.
  EXPECT_EQ(top["rows"][0]["name"], "b");
  EXPECT_EQ(top["rows"][1]["name"], "d");
  EXPECT_EQ(top["rows"][2]["name"], "a");
  for (int i : {0, 1}) EXPECT_EQ(top["rows"][i]["rank"], 1);
  EXPECT_EQ(top["rows"][2]["rank"], 3);
  EXPECT_EQ(top["me"]["rank"], 4);
  EXPECT_EQ(top["me"]["score"], 80);
  json other = Req(d[0], "games.board.top", {{"board", GPGSIds::leaderboard_level_mode_best_player}});
  ASSERT_EQ(other["rows"].size(), 1u);
  EXPECT_EQ(other["rows"][0]["score"], big);
  EXPECT_TRUE(other["me"].is_null());
}

TEST_P(GamesServiceTest, AchievementsUnlockOnceAndNeverGoBack) {
  Device a = SignIn("a");
  const std::string id(GPGSIds::achievement_high_score_100);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Req(a, "games.ach.report", {{"id", id}, {"progress", 100}})["unlocked"]);
  EXPECT_TRUE(Req(a, "games.ach.report", {{"id", id}, {"progress", 20}})["ok"]);
  EXPECT_TRUE(Req(a, "games.ach.report", {{"id", GPGSIds::achievement_time_medal}, {"progress", 40}})["ok"]);
  json list = Req(a, "games.ach.list");
  ASSERT_EQ(list["rows"].size(), 2u) << list.dump();
  std::map<std::string, int> got;
  for (auto& r : list["rows"]) got[r["id"]] = r["progress"];
  EXPECT_EQ(got[id], 100);
  EXPECT_EQ(got[std::string(GPGSIds::achievement_time_medal)], 40);
  EXPECT_EQ(Req(a, "games.ach.report", {{"id", "ach_made_up"}, {"progress", 100}})["code"], kGamesBadValue);
}

TEST_P(GamesServiceTest, BadRequestsGetAnErrorReply) {
  Device a = SignIn("a");
  const std::string board(GPGSIds::leaderboard_best_scores);
  struct Case {
    const char* what;
    json req;
    int code;
  } cases[] = {
      {"unknown op", {{"op", "games.explode"}}, kGamesMalformed},
      {"unknown board", {{"op", "games.score.submit"}, {"board", "nope"}, {"score", 1}}, kGamesBadValue},
      {"float score", {{"op", "games.score.submit"}, {"board", board}, {"score", 1.5}}, kGamesBadValue},
      {"text score", {{"op", "games.score.submit"}, {"board", board}, {"score", "12"}}, kGamesBadValue},
      {"save too large", {{"op", "games.save.commit"}, {"name", a.player}, {"data", std::string(1500, '1')}}, kGamesTooLarge},
      {"control character", {{"op", "games.save.commit"}, {"name", a.player}, {"data", "1|2\n"}}, kGamesBadValue},
      {"short secret", {{"op", "games.signin"}, {"secret", "abc"}, {"name", "x"}}, kGamesBadValue},
  };
  for (auto& c : cases) {
    c.req["token"] = a.token;
    json r = Call(a.conn, c.req);
    EXPECT_FALSE(r["ok"]) << c.what;
    EXPECT_EQ(r["code"], c.code) << c.what;
  }
  // Without a request id, or too big to parse: an error with rid 0.
  std::string reply;
  auto keep = [&](std::string r) { reply = std::move(r); };
  ASSERT_TRUE(service_->Handle(a.conn, R"({"op":"games.ach.list"})", keep));
  EXPECT_EQ(json::parse(reply)["code"], kGamesMalformed);
  ASSERT_TRUE(service_->Handle(a.conn, R"({"op":"games.save.commit","rid":1,"data":")" + std::string(5000, '1') + "\"}", keep));
  EXPECT_EQ(json::parse(reply)["code"], kGamesTooLarge);
  // Frames of the rooms are handed back untouched.
  EXPECT_FALSE(service_->Handle(a.conn, R"({"op":"rpc","name":"games.x"})", keep));
  EXPECT_FALSE(service_->Handle(a.conn, "{\"op\":", keep));
  // The session still works.
  EXPECT_TRUE(Req(a, "games.ach.list")["ok"]);
}

// Many connections at once run on the storage threads side by side (on PostgreSQL through
// several database connections): every request is answered, none fails, and each
// connection's requests keep their order (its reads see its writes).
TEST_P(GamesServiceTest, ManyConnectionsAtOnceAreAllServedInTheirOwnOrder) {
  const std::string board(GPGSIds::leaderboard_best_scores);
  std::vector<Device> devices;
  for (int i = 0; i < 8; ++i) devices.push_back(SignIn("p" + std::to_string(i)));
  struct Got {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, std::vector<json>> by;  // per player, in arrival order
    int n = 0;
  } got;
  const int kEach = 30;  // 240 in all: inside the queue's cap of 256
  std::vector<std::thread> senders;
  for (auto& d : devices)
    senders.emplace_back([&, d = &d] {
      for (int i = 1; i <= kEach; ++i) {
        json req = i % 2 ? json{{"op", "games.score.submit"}, {"board", board}, {"score", i}}
                         : json{{"op", "games.board.top"}, {"board", board}, {"n", 1}};
        req["token"] = d->token;
        req["rid"] = i;
        service_->Handle(d->conn, req.dump(), [&got, player = d->player](std::string r) {
          std::lock_guard lock(got.mu);
          got.by[player].push_back(json::parse(r));
          ++got.n;
          got.cv.notify_all();
        });
      }
    });
  for (auto& t : senders) t.join();
  std::unique_lock lock(got.mu);
  ASSERT_TRUE(got.cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.n == 8 * kEach; })) << got.n;
  for (auto& [player, replies] : got.by) {
    SCOPED_TRACE(player);
    for (int i = 0; i < kEach; ++i) {
      EXPECT_EQ(replies[i]["rid"], i + 1);
      EXPECT_TRUE(replies[i]["ok"]) << replies[i].dump();
      if (i % 2 == 0) {
        EXPECT_EQ(replies[i]["best"], i + 1);
      }
    }
  }
}

// A session that ends, by sign-out or by expiry, is refused at once on every connection that
// has used it, not only on the one that signed out.
TEST_P(GamesServiceTest, AnEndedSessionIsRefusedOnEveryConnectionAtOnce) {
  Device a = SignIn("a");
  Device elsewhere{GamesConnection{}, a.player, a.secret, a.token};
  const json save{{"name", a.player}, {"data", "1|2|3|4|5"}, {"description", "d"}};
  ASSERT_TRUE(Req(elsewhere, "games.save.commit", save)["ok"]);
  EXPECT_TRUE(Req(a, "games.signout")["ok"]);
  EXPECT_EQ(Req(elsewhere, "games.save.commit", save)["code"], kGamesNotSignedIn);
  EXPECT_EQ(Req(a, "games.ach.list")["code"], kGamesNotSignedIn);

  Device b = SignIn("b");
  ASSERT_TRUE(Req(b, "games.ach.list")["ok"]);
  now_ += config_.sessionMs + 1;
  EXPECT_EQ(Req(b, "games.save.commit", {{"name", b.player}, {"data", "1"}, {"description", "d"}})["code"],
            kGamesNotSignedIn);
}

// JSON numbers past the 64-bit range are refused, not wrapped round into other values.
TEST_P(GamesServiceTest, NumbersOutsideSixtyFourBitsAreRefused) {
  Device a = SignIn("a");
  const std::string board(GPGSIds::leaderboard_best_scores);
  const std::uint64_t two63 = std::uint64_t{1} << 63, max64 = ~std::uint64_t{0};
  struct Case {
    const char* what;
    json req;
  } cases[] = {
      {"score 2^63", {{"op", "games.score.submit"}, {"board", board}, {"score", two63}}},
      {"score 2^64-1", {{"op", "games.score.submit"}, {"board", board}, {"score", max64}}},
      {"progress 2^64-1", {{"op", "games.ach.report"}, {"id", GPGSIds::achievement_time_medal}, {"progress", max64}}},
      {"rows 2^64-1", {{"op", "games.board.top"}, {"board", board}, {"n", max64}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.req["token"] = a.token;
    json r = Call(a.conn, c.req);
    EXPECT_EQ(r["code"], kGamesBadValue) << r.dump();
  }
  // Nothing was stored by them; the largest 64-bit score itself is kept whole.
  EXPECT_TRUE(Req(a, "games.board.top", {{"board", board}})["rows"].empty());
  EXPECT_TRUE(Req(a, "games.ach.list")["rows"].empty());
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(Req(a, "games.score.submit", {{"board", board}, {"score", top}})["best"], top);
  EXPECT_EQ(Req(a, "games.score.submit", {{"board", board}, {"score", std::numeric_limits<std::int64_t>::min()}})["best"], top);
}

// A database that cannot be read is "unavailable" to a sign-in, never "wrong credential",
// which would make the device throw a good credential away.
TEST_P(GamesServiceTest, ASignInTheDatabaseCannotAnswerIsUnavailable) {
  Device a = SignIn("a");
  auto& db = service_->Storage();
  ASSERT_TRUE(db.Query("ALTER TABLE players RENAME TO players_away", {}, nullptr));
  Device again;
  json r = Call(again.conn, {{"op", "games.signin"}, {"player", a.player}, {"secret", a.secret}, {"name", "a"}});
  EXPECT_EQ(r["code"], kGamesUnavailable) << r.dump();
  // Nor is a session the database cannot look up "not signed in".
  ASSERT_TRUE(db.Query("ALTER TABLE sessions RENAME TO sessions_away", {}, nullptr));
  EXPECT_EQ(Req(a, "games.ach.list")["code"], kGamesUnavailable);
  ASSERT_TRUE(db.Query("ALTER TABLE sessions_away RENAME TO sessions", {}, nullptr));
  ASSERT_TRUE(db.Query("ALTER TABLE players_away RENAME TO players", {}, nullptr));
  EXPECT_TRUE(SignIn("a", a.player, a.secret).token.size());
}

TEST_P(GamesServiceTest, ReopeningKeepsDataAndSchemaVersion) {
  Device a = SignIn("a");
  ASSERT_TRUE(Req(a, "games.save.commit", {{"name", a.player}, {"data", "1|2|3|4|5"}, {"description", "d"}})["ok"]);
  service_.reset();
  service_ = GamesService::Open(config_);
  ASSERT_TRUE(service_);
  EXPECT_EQ(service_->Storage().SchemaVersion(), static_cast<int>(SchemaSteps().size()));
  Device again = SignIn("a", a.player, a.secret);
  EXPECT_EQ(Req(again, "games.save.read", {{"name", a.player}})["data"], "1|2|3|4|5");
}

}  // namespace
}  // namespace qv::games

namespace qv::games {
namespace {

// The sign-in hashing queue, on SQLite (it does not depend on the store). Hashes are made
// deliberately slow so that what waits, waits.
class SignInQueueTest : public ::testing::Test {
 protected:
  void Open(GamesConfig cfg) {
    ASSERT_GE(sodium_init(), 0);
    cfg.nowMs = [this] { return now_.load(); };
    store_.Prepare(cfg, "sqlite", "qv-signin", "games.sqlite", "q");
    cfg.hashOps = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    cfg.hashMemBytes = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    db_ = cfg.db;
    service_ = GamesService::Open(cfg);
    ASSERT_TRUE(service_);
  }
  void TearDown() override {
    service_.reset();
    store_.Drop();
  }

  // Replies land here in the order they come, tagged with the sender's label.
  struct Log {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, json>> got;
    std::size_t Count() {
      std::lock_guard lock(mu);
      return got.size();
    }
    bool WaitFor(std::size_t n) {
      std::unique_lock lock(mu);
      return cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= n; });
    }
  };
  // A new account's sign-in; true when it was answered before Handle returned.
  bool NewAccount(GamesConnection& conn, const std::string& label, Log& log, std::string player = {},
                  std::string secret = {}) {
    json req{{"op", "games.signin"}, {"rid", ++rid_}, {"secret", secret.empty() ? Secret() : secret}, {"name", label}};
    if (!player.empty()) req["player"] = player;
    auto inside = std::make_shared<std::atomic<bool>>(true), atOnce = std::make_shared<std::atomic<bool>>(false);
    service_->Handle(conn, req.dump(), [&log, inside, atOnce, label](std::string r) {
      if (*inside) *atOnce = true;
      std::lock_guard lock(log.mu);
      log.got.emplace_back(label, json::parse(r));
      log.cv.notify_all();
    });
    *inside = false;
    return *atOnce;
  }
  // Counted on a connection of its own: the service's may be shut down.
  int Players() {
    games::Store::Rows rows;
    auto db = OpenSqliteStore(db_);
    EXPECT_TRUE(db && db->Query("SELECT COUNT(*) FROM players", {}, &rows));
    return rows.empty() ? -1 : std::stoi(rows[0][0]);
  }

  TestStore store_;
  std::string db_;
  std::unique_ptr<GamesService> service_;
  std::int64_t rid_ = 0;
  std::atomic<std::int64_t> now_{1'700'000'000'000};
};

TEST_F(SignInQueueTest, ConnectionsTakeTurnsWithinTheirBoundsAndClosedOnesAreDropped) {
  GamesConfig cfg;
  cfg.hashThreads = 1;
  cfg.signinPerConnection = 2;
  cfg.signinQueue = 6;
  cfg.newAccountsPerAddressPerHour = 0;
  Open(cfg);
  Log log;
  GamesConnection z, x, y, v, w;
  EXPECT_FALSE(NewAccount(z, "z", log));  // hashing now
  EXPECT_FALSE(NewAccount(x, "x", log));
  EXPECT_FALSE(NewAccount(x, "x", log));
  x.Close();
  EXPECT_FALSE(NewAccount(y, "y", log));
  EXPECT_FALSE(NewAccount(y, "y", log));
  EXPECT_TRUE(NewAccount(y, "y-over", log)) << "a third sign-in on one connection waited";
  EXPECT_FALSE(NewAccount(v, "v", log));
  EXPECT_TRUE(NewAccount(w, "w-over", log)) << "a sign-in past the total waited";

  ASSERT_TRUE(log.WaitFor(6));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a wrong late reply
  std::lock_guard lock(log.mu);
  std::vector<std::string> order;
  for (auto& [label, r] : log.got) {
    if (label.ends_with("-over")) {
      EXPECT_EQ(r["code"], kGamesUnavailable) << label;
      continue;
    }
    EXPECT_TRUE(r["ok"]) << label << r.dump();
    order.push_back(label);
  }
  // The closed connection's two never ran; v's turn came before y's second.
  EXPECT_EQ(order, (std::vector<std::string>{"z", "y", "v", "y"}));
  EXPECT_EQ(Players(), 4);
}

TEST_F(SignInQueueTest, NewAccountsPerAddressAreLimitedEachHour) {
  GamesConfig cfg;
  cfg.newAccountsPerAddressPerHour = 2;
  Open(cfg);
  Log log;
  GamesConnection here("192.0.2.7"), there("198.51.100.9");
  const std::string secret = Secret();
  NewAccount(here, "a", log, {}, secret);
  ASSERT_TRUE(log.WaitFor(1));
  NewAccount(here, "b", log);
  ASSERT_TRUE(log.WaitFor(2));
  EXPECT_TRUE(NewAccount(here, "c", log)) << "refused without hashing";
  ASSERT_TRUE(log.WaitFor(3));
  {
    std::lock_guard lock(log.mu);
    EXPECT_TRUE(log.got[1].second["ok"]);
    EXPECT_EQ(log.got[2].second["code"], kGamesUnavailable);
  }
  // An existing player signs in from there all the same; another address is not affected.
  std::string first;
  {
    std::lock_guard lock(log.mu);
    first = log.got[0].second["player"];
  }
  NewAccount(here, "a again", log, first, secret);
  NewAccount(there, "d", log);
  ASSERT_TRUE(log.WaitFor(5));
  now_ += 3600 * 1000;
  NewAccount(here, "e", log);
  ASSERT_TRUE(log.WaitFor(6));
  std::lock_guard lock(log.mu);
  for (std::size_t i : {3u, 4u, 5u}) EXPECT_TRUE(log.got[i].second["ok"]) << log.got[i].first;
  EXPECT_EQ(Players(), 4);
}

TEST_F(SignInQueueTest, ShutdownDropsTheWaitingSignIns) {
  GamesConfig cfg;
  cfg.hashThreads = 1;
  cfg.newAccountsPerAddressPerHour = 0;
  Open(cfg);
  Log log;
  std::vector<GamesConnection> conns(4);
  for (auto& c : conns)
    for (int i = 0; i < 2; ++i) NewAccount(c, "n", log);
  service_->Shutdown();
  // At most the one being hashed finishes; the other seven are never made.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(log.Count(), 1u);
  EXPECT_LE(Players(), 1);
  service_.reset();  // before the log goes
}

// The database holds e-mail addresses: the file and its journals are the owner's only, also
// when the process's umask would let others read, and also for a file an older server made.
TEST(GamesStoreFiles, AreOwnerOnly) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qv-games-perm-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const mode_t old = ::umask(022);
  const fs::path made = dir / "new" / "games.sqlite", older = dir / "old.sqlite";
  fs::create_directories(dir);
  { std::ofstream(older.string()) << ""; }
  fs::permissions(older, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  for (const fs::path& p : {made, older}) {
    SCOPED_TRACE(p.string());
    auto db = OpenSqliteStore(p.string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->CreatePlayer("p", "n", "h", 1));  // the journals exist while it is open
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const fs::path f = p.string() + suffix;
      ASSERT_TRUE(fs::exists(f)) << suffix;
      EXPECT_EQ(fs::status(f).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << suffix;
    }
  }
  EXPECT_EQ(fs::status(made.parent_path()).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  ::umask(old);
  fs::remove_all(dir);
}

// Past its deadline every job is answered once, with its late reply: a running one first (its
// own answer, when it comes, is dropped) and a queued one without ever running.
TEST(StorePoolTest, PastTheDeadlineEveryJobIsAnsweredLateOnce) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> answers;
  bool release = false;
  int ran = 0;
  auto answer = [&](std::string a) {
    std::lock_guard lock(mu);
    answers.push_back(std::move(a));
    cv.notify_all();
  };
  auto answered = [&](std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() >= n; });
  };
  StorePool pool(1, 8, 8, std::chrono::seconds(1));
  const int connection = 0;
  ASSERT_TRUE(pool.Post(
      &connection,
      [&] {
        std::unique_lock lock(mu);
        ++ran;
        cv.wait(lock, [&] { return release; });
        return std::string("first");
      },
      answer, "first late"));
  ASSERT_TRUE(pool.Post(&connection, [&] { std::lock_guard lock(mu); ++ran; return std::string("second"); }, answer,
                        "second late"));
  ASSERT_TRUE(answered(2));
  {
    std::lock_guard lock(mu);
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"first late", "second late"}));
    EXPECT_EQ(ran, 1) << "the first job was still running";
    release = true;
  }
  cv.notify_all();

  ASSERT_TRUE(pool.Post(&connection, [] { return std::string("third"); }, answer, "third late"));
  ASSERT_TRUE(answered(3));
  std::lock_guard lock(mu);
  EXPECT_EQ(answers, (std::vector<std::string>{"first late", "second late", "third"}));
  EXPECT_EQ(ran, 1) << "the queued job ran after it had been answered";
}

}  // namespace
}  // namespace qv::games
