// The games service on a real qorvane-server over WebSocket: the game's client signs in and
// submits; bad frames get an error reply on a connection that stays; a flood cuts off only
// the flooding connection.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "games/raw_client.h"
#include "games/store_fixture.h"
#include "server/games/games_service.h"
#include "server/server.h"
#include "services/games/games_client.h"
#include "services/games/games_ids.h"
#include "services/net/transport.h"

namespace qv::games {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class GamesWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    dir_ = fs::temp_directory_path() / ("qv-games-wire-" + std::to_string(::getpid()));
    GamesConfig g;
    g.db = (dir_ / "games.sqlite").string();
    g.hashOps = crypto_pwhash_OPSLIMIT_MIN;
    g.hashMemBytes = crypto_pwhash_MEMLIMIT_MIN;
    server::ServerConfig cfg;
    cfg.port = 0;
    cfg.games = GamesService::Open(g);
    ASSERT_TRUE(cfg.games);
    server_ = std::make_unique<server::Server>(std::move(cfg));
    ASSERT_TRUE(server_->Start());
    server_->RunInBackground();
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }
  // Polls the client until it has no request in flight.
  static bool Settle(GamesClient& c) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < limit) {
      c.Poll();
      if (c.Pending() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  fs::path dir_;
  std::unique_ptr<server::Server> server_;
};

TEST_F(GamesWireTest, TheGamesClientSignsInSubmitsAndReadsTheBoard) {
  GamesClient c;
  net::ClientSettings s;
  s.port = server_->Port();
  c.SetSettings(s);
  c.SetCredentialPath((dir_ / "cred").string());
  bool signedIn = false, submitted = false;
  c.Authenticate("Ana", [&](bool ok) { signedIn = ok; });
  ASSERT_TRUE(Settle(c));
  ASSERT_TRUE(signedIn);
  c.SubmitScore(GPGSIds::leaderboard_best_scores, 1300, [&](bool ok) { submitted = ok; });
  std::vector<ScoreRow> rows;
  std::optional<ScoreRow> me;
  c.LoadScores(GPGSIds::leaderboard_best_scores, 5, [&](bool, const std::vector<ScoreRow>& t, const std::optional<ScoreRow>& m) {
    rows = t;
    me = m;
  });
  ASSERT_TRUE(Settle(c));
  EXPECT_TRUE(submitted);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Ana");
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(me->rank, 1);
}

TEST_F(GamesWireTest, BadFramesGetAnErrorAndTheConnectionStays) {
  Raw raw(server_->Port());
  ASSERT_TRUE(raw.Wait([&] { return raw.open; }));
  raw.t->Send(R"({"op":"games.ach.list"})");
  raw.t->Send(R"({"op":"games.save.commit","rid":2,"data":")" + std::string(8000, '1') + "\"}");
  raw.t->Send(R"({"op":"games.score.submit","rid":3,"board":"lb_best_scores","score":1.5})");
  raw.t->Send(R"({"op":"games.board.top","rid":4,"board":"lb_best_scores"})");
  ASSERT_TRUE(raw.Wait([&] { return raw.replies.size() >= 4; }));
  std::lock_guard lock(raw.mu);
  EXPECT_EQ(raw.replies[0]["code"], kGamesMalformed);
  EXPECT_EQ(raw.replies[1]["code"], kGamesTooLarge);
  EXPECT_EQ(raw.replies[2]["code"], kGamesNotSignedIn);
  EXPECT_EQ(raw.replies[3]["ok"], true);
  EXPECT_FALSE(raw.closed);
}

TEST_F(GamesWireTest, AFloodCutsOffOnlyItsConnection) {
  Raw flood(server_->Port()), calm(server_->Port());
  ASSERT_TRUE(flood.Wait([&] { return flood.open; }));
  ASSERT_TRUE(calm.Wait([&] { return calm.open; }));
  for (int i = 1; i <= 2000; ++i) flood.t->Send(json{{"op", "games.board.top"}, {"rid", i}, {"board", "lb_best_scores"}}.dump());
  ASSERT_TRUE(flood.Wait([&] { return flood.closed; }));
  {
    std::lock_guard lock(flood.mu);
    EXPECT_LT(flood.replies.size(), 1000u) << "the flood was not limited";
  }
  calm.t->Send(R"({"op":"games.board.top","rid":1,"board":"lb_best_scores"})");
  ASSERT_TRUE(calm.Wait([&] { return !calm.replies.empty(); }));
  EXPECT_FALSE(calm.closed);
}

// A games request is known by its parsed op, however it is written; refused requests carry
// their rid whenever it can be read; and however many of them come, they never close the
// connection (only the rate limit does).
TEST_F(GamesWireTest, RequestsRefusedForSizeOrDepthAreAnsweredWithTheirRid) {
  Raw raw(server_->Port());
  ASSERT_TRUE(raw.Wait([&] { return raw.open; }));
  const std::string big(5000, '1');
  const std::string deep = R"([[[[[[1]]]]]])";
  struct Case {
    const char* what;
    std::string frame;
    int rid, code;
  };
  const Case cases[] = {
      {"too large, spaced", R"({"op": "games.save.commit", "rid": 11, "data": ")" + big + "\"}", 11, kGamesTooLarge},
      {"too large, rid first", R"({"rid":12,"data":")" + big + R"(","op":"games.save.commit"})", 12, kGamesTooLarge},
      {"too large, no rid", R"({"op":"games.save.commit","data":")" + big + "\"}", 0, kGamesTooLarge},
      {"nested too deep", R"({"op":"games.board.top","rid":13,"x":)" + deep + "}", 13, kGamesMalformed},
      {"nested too deep, rid after", R"({"x":)" + deep + R"(,"op":"games.ach.list","rid":14})", 14, kGamesMalformed},
  };
  for (const Case& c : cases) raw.t->Send(c.frame);
  // More refused requests than the cap on malformed frames, then one that works.
  for (int i = 0; i < 30; ++i) raw.t->Send(R"({"op":"games.board.top","rid":)" + std::to_string(100 + i) + R"(,"x":)" + deep + "}");
  raw.t->Send(R"({"op":"games.board.top","rid":200,"board":"lb_best_scores"})");
  const std::size_t total = std::size(cases) + 31;
  ASSERT_TRUE(raw.Wait([&] { return raw.replies.size() >= total || raw.closed; }));
  std::lock_guard lock(raw.mu);
  ASSERT_EQ(raw.replies.size(), total);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(raw.replies[i]["op"], "games.reply");
    EXPECT_EQ(raw.replies[i]["rid"], cases[i].rid);
    EXPECT_EQ(raw.replies[i]["code"], cases[i].code);
  }
  EXPECT_EQ(raw.replies.back()["rid"], 200);
  EXPECT_EQ(raw.replies.back()["ok"], true);
  EXPECT_FALSE(raw.closed);
}

// A database that stalls (a lock held by another connection: a SQLite write lock, or a
// PostgreSQL session locking the scores table) costs the rooms nothing: pings and joins are
// answered while the games requests wait, those wait at most their statement time limit and
// are answered 33, and a full queue answers 33 at once.
class StalledStoreTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    GamesConfig g;
    store_.Prepare(g, GetParam(), "qv-games-stall", "games.sqlite", "w");
    if (IsSkipped()) return;
    g.store.statementTimeoutMs = 300;
    g.storeThreads = 2;
    g.storeQueue = 4;
    Tune(g);
    db_ = g.db;
    server::ServerConfig cfg;
    cfg.port = 0;
    cfg.threads = 1;
    cfg.games = GamesService::Open(g);
    ASSERT_TRUE(cfg.games);
    server_ = std::make_unique<server::Server>(std::move(cfg));
    ASSERT_TRUE(server_->Start());
    server_->RunInBackground();
  }
  void TearDown() override {
    Release();
    server_.reset();
    store_.Drop();
  }

  virtual void Tune(GamesConfig&) {}

  void Stall() {
    if (std::string(GetParam()) == "sqlite") {
      ASSERT_EQ(sqlite3_open(db_.c_str(), &lite_), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(lite_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    } else {
      pg_ = std::make_unique<pqxx::connection>(db_);
      pgTx_ = std::make_unique<pqxx::work>(*pg_);
      pgTx_->exec("LOCK TABLE scores IN ACCESS EXCLUSIVE MODE");
    }
  }
  void Release() {
    if (lite_) sqlite3_exec(lite_, "ROLLBACK", nullptr, nullptr, nullptr), sqlite3_close(lite_);
    lite_ = nullptr;
    pgTx_.reset();
    pg_.reset();
  }

  TestStore store_;
  std::string db_;
  std::unique_ptr<server::Server> server_;
  sqlite3* lite_ = nullptr;
  std::unique_ptr<pqxx::connection> pg_;
  std::unique_ptr<pqxx::work> pgTx_;
};

INSTANTIATE_TEST_SUITE_P(Stores, StalledStoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(StalledStoreTest, RoomsAreServedWhileGamesRequestsWaitTheirLimit) {
  Raw games(server_->Port()), room(server_->Port());
  ASSERT_TRUE(games.Wait([&] { return games.open; }));
  ASSERT_TRUE(room.Wait([&] { return room.open; }));
  games.t->Send(json{{"op", "games.signin"}, {"rid", 1}, {"secret", std::string(64, 'a')}, {"name", "s"}}.dump());
  ASSERT_TRUE(games.Wait([&] { return games.CountLocked("games.reply") == 1; }));
  const std::string token = games.First("games.reply").value("token", "");
  ASSERT_FALSE(token.empty());

  Stall();
  const int kSubmits = 12;
  for (int i = 0; i < kSubmits; ++i)
    games.t->Send(json{{"op", "games.score.submit"}, {"rid", 10 + i}, {"token", token}, {"board", "lb_best_scores"},
                       {"score", i}}.dump());
  room.t->Send(R"({"op":"hello","app":"qorvane-test","ver":"1"})");
  room.t->Send(R"({"op":"ping"})");
  room.t->Send(R"({"op":"joinOrCreate","room":"stall"})");
  ASSERT_TRUE(room.Wait([&] { return room.FirstLocked("pong") != nullptr && room.FirstLocked("joined") != nullptr; }));
  ASSERT_TRUE(games.Wait([&] { return games.CountLocked("games.reply") == 1 + kSubmits; }, std::chrono::seconds(20)))
      << "games requests were not all answered";

  int waited = 0, refusedAtOnce = 0, firstWaited = 1 << 30;
  {
    std::lock_guard lock(games.mu);
    for (auto& r : games.replies) {
      if (r.value("rid", 0) < 10) continue;
      EXPECT_EQ(r.value("code", 0), kGamesUnavailable) << r.dump();
      if (r.value("error", "") == "storage failed") {
        ++waited;
        firstWaited = std::min(firstWaited, r["_at"].get<int>());
      } else {
        ++refusedAtOnce;
      }
    }
  }
  // At most the two running and the four queued waited for the database; the rest did not.
  EXPECT_LE(waited, 6);
  EXPECT_GE(refusedAtOnce, kSubmits - 6);
  EXPECT_GT(waited, 0);
  EXPECT_LT(room.First("pong")["_at"].get<int>(), firstWaited) << "the ping waited for the database";
  EXPECT_LT(room.First("joined")["_at"].get<int>(), firstWaited) << "the join waited for the database";

  // Once the lock goes the store works again.
  Release();
  games.t->Send(json{{"op", "games.score.submit"}, {"rid", 99}, {"token", token}, {"board", "lb_best_scores"}, {"score", 7}}.dump());
  ASSERT_TRUE(games.Wait([&] { return games.CountLocked("games.reply") == 2 + kSubmits; }));
  std::lock_guard lock(games.mu);
  EXPECT_EQ(games.replies.back().value("best", -1), 7) << games.replies.back().dump();
}

// A database whose processes are stopped (not merely slow) never reaches its own statement
// limit: the request is still answered 33 within the service's deadline, and the store works
// again once the database wakes.
class FrozenStoreTest : public StalledStoreTest {
 protected:
  void Tune(GamesConfig& g) override {
    g.storeThreads = 1;
    g.store.connections = 1;
    g.answerWithinMs = 400;
    // Tests share the cluster's database: the service's own connection is told by its name.
    app_ = "qv-frozen-" + std::to_string(::getpid());
    g.db += "&application_name=" + app_;
  }

  // Stops the database process serving this test's service for SECONDS, and no other. A child
  // of its own wakes it, so a crash here cannot leave it stopped.
  bool Freeze(int seconds) {
    std::vector<int> pids;
    {
      pqxx::connection c(db_);
      pqxx::nontransaction tx(c);
      for (auto row : tx.exec_params("SELECT pid FROM pg_stat_activity WHERE application_name = $1 AND pid <> pg_backend_pid()", app_))
        pids.push_back(row[0].as<int>());
    }
    if (pids.empty()) return false;
    for (int pid : pids)
      if (::kill(pid, SIGSTOP) != 0) return false;
    pid_t waker = ::fork();
    if (waker == 0) {
      ::sleep(static_cast<unsigned>(seconds));
      for (int pid : pids) ::kill(pid, SIGCONT);
      ::_exit(0);
    }
    if (waker < 0) {
      for (int pid : pids) ::kill(pid, SIGCONT);
      return false;
    }
    waker_ = waker;
    return true;
  }
  void TearDown() override {
    if (waker_ > 0) ::waitpid(waker_, nullptr, 0);
    StalledStoreTest::TearDown();
  }

  std::string app_;
  pid_t waker_ = -1;
};

INSTANTIATE_TEST_SUITE_P(Stores, FrozenStoreTest, ::testing::Values("postgresql"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(FrozenStoreTest, AStoppedDatabaseIsAnsweredWithinTheDeadline) {
  Raw games(server_->Port());
  ASSERT_TRUE(games.Wait([&] { return games.open; }));
  games.t->Send(json{{"op", "games.signin"}, {"rid", 1}, {"secret", std::string(64, 'f')}, {"name", "f"}}.dump());
  ASSERT_TRUE(games.Wait([&] { return games.CountLocked("games.reply") == 1; }));
  const std::string token = games.First("games.reply").value("token", "");
  ASSERT_FALSE(token.empty());
  auto submit = [&](int rid, int score) {
    games.t->Send(json{{"op", "games.score.submit"}, {"rid", rid}, {"token", token}, {"board", "lb_best_scores"},
                       {"score", score}}.dump());
  };

  if (!Freeze(4)) GTEST_SKIP() << "cannot stop the database's processes here";
  submit(10, 5);
  ASSERT_TRUE(games.Wait([&] { return games.CountLocked("games.reply") == 2; }, std::chrono::seconds(20)));
  {
    std::lock_guard lock(games.mu);
    const json& late = games.replies.back();
    EXPECT_EQ(late.value("rid", 0), 10);
    EXPECT_EQ(late.value("code", 0), kGamesUnavailable) << late.dump();
    EXPECT_EQ(late.value("error", ""), "the storage did not answer in time; try again later") << late.dump();
  }

  // Awake again: the late request's own answer was dropped, and the next one is served.
  ::waitpid(waker_, nullptr, 0);
  waker_ = -1;
  submit(11, 9);
  ASSERT_TRUE(games.Wait([&] { return games.CountLocked("games.reply") == 3; }, std::chrono::seconds(20)));
  std::lock_guard lock(games.mu);
  EXPECT_EQ(games.replies.back().value("rid", 0), 11) << games.replies.back().dump();
  EXPECT_EQ(games.replies.back().value("best", -1), 9) << games.replies.back().dump();
}

}  // namespace
}  // namespace qv::games
