// The games service on a real qorvane-server over WebSocket: the game's client signs in and
// submits; bad frames get an error reply on a connection that stays; a flood cuts off only
// the flooding connection.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <thread>

#include "server/games/games_service.h"
#include "server/server.h"
#include "services/games/games_client.h"
#include "services/games/games_ids.h"
#include "services/net/transport.h"

namespace qv::games {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A bare connection that records what arrives.
struct Raw {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<json> replies;
  bool open = false, closed = false;
  std::unique_ptr<net::Transport> t;

  explicit Raw(std::uint16_t port) {
    net::ClientSettings s;
    s.port = port;
    t = net::MakeWebSocketTransport(s, [this](net::TransportEvent ev) {
      std::lock_guard lock(mu);
      if (ev.kind == net::TransportEvent::Kind::Open) open = true;
      if (ev.kind == net::TransportEvent::Kind::Closed) closed = true;
      if (ev.kind == net::TransportEvent::Kind::Frame) {
        json j = json::parse(ev.data, nullptr, false);
        for (auto& m : j.is_array() ? j : json::array({j})) replies.push_back(m);
      }
      cv.notify_all();
    });
  }
  template <class P>
  bool Wait(P pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), pred);
  }
};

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

}  // namespace
}  // namespace qv::games
