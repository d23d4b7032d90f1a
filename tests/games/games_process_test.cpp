// The qorvane-server executable under a flood of new-account sign-ins, hashed at the real
// cost: a legitimate sign-in is still answered soon, the accounts made stay within the
// address's hourly limit, and SIGTERM stops the server at once without hashing what waits.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sodium.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "games/raw_client.h"
#include "server/games/store.h"
#include "services/games/games_ids.h"

namespace qv::games {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Secret() {
  unsigned char b[32];
  randombytes_buf(b, sizeof b);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, b, sizeof b);
  return hex;
}

class Server {
 public:
  Server(const fs::path& dir, std::vector<std::string> extra) : log_(dir / "server.log"), db_(dir / "games.sqlite") {
    std::vector<std::string> args{QV_SERVER_EXE, "--listen", "127.0.0.1:0", "--db", db_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      std::freopen(log_.c_str(), "w", stdout);
      dup2(fileno(stdout), fileno(stderr));
      execv(QV_SERVER_EXE, argv.data());
      _exit(127);
    }
  }
  ~Server() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::uint16_t WaitForPort() {
    const std::regex re(R"(listening on 127\.0\.0\.1:(\d+))");
    for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
      std::ifstream f(log_);
      std::stringstream s;
      s << f.rdbuf();
      std::smatch m;
      const std::string text = s.str();
      if (std::regex_search(text, m, re)) return static_cast<std::uint16_t>(std::stoi(m[1]));
    }
    return 0;
  }
  // How long SIGTERM took to end it; a minute when it did not.
  Clock::duration Terminate() {
    const auto start = Clock::now();
    kill(pid_, SIGTERM);
    for (auto end = start + 60s; Clock::now() < end; std::this_thread::sleep_for(2ms)) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        reaped_ = true;
        return Clock::now() - start;
      }
    }
    return 60s;
  }
  int Players() const {
    auto store = OpenSqliteStore(db_.string());
    Store::Rows rows;
    if (!store || !store->Query("SELECT COUNT(*) FROM players", {}, &rows) || rows.empty()) return -1;
    return std::stoi(rows[0][0]);
  }

 private:
  fs::path log_, db_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

class GamesProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    dir_ = fs::temp_directory_path() / ("qv-games-process-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Twenty connections, each sending NEW new-account sign-ins at once (inside the burst the
  // message rate allows).
  std::vector<std::unique_ptr<Raw>> Flood(std::uint16_t port, int each) {
    std::vector<std::unique_ptr<Raw>> conns;
    for (int c = 0; c < 20; ++c) conns.push_back(std::make_unique<Raw>(port));
    for (auto& c : conns) EXPECT_TRUE(c->Wait([&] { return c->open; }));
    for (auto& c : conns)
      for (int i = 1; i <= each; ++i)
        c->t->Send(json{{"op", "games.signin"}, {"rid", i}, {"secret", Secret()}, {"name", "flood"}}.dump());
    return conns;
  }

  fs::path dir_;
};

TEST_F(GamesProcessTest, ALegitimateSignInIsAnsweredDuringAFlood) {
  Server server(dir_, {"--accounts-per-hour", "20"});
  const std::uint16_t port = server.WaitForPort();
  ASSERT_NE(port, 0);
  // The legitimate player exists before the flood.
  Raw me(port);
  ASSERT_TRUE(me.Wait([&] { return me.open; }));
  const std::string secret = Secret();
  me.t->Send(json{{"op", "games.signin"}, {"rid", 1}, {"secret", secret}, {"name", "me"}}.dump());
  ASSERT_TRUE(me.Wait([&] { return me.CountLocked("games.reply") == 1; }, 10s));
  const std::string player = me.First("games.reply").value("player", "");
  ASSERT_FALSE(player.empty());

  auto flood = Flood(port, 30);
  // The flood is in the server once its first answer comes back.
  ASSERT_TRUE(flood[0]->Wait([&] { return flood[0]->CountLocked("games.reply") > 0; }, 30s));
  std::this_thread::sleep_for(100ms);
  const auto asked = Clock::now();
  me.t->Send(json{{"op", "games.signin"}, {"rid", 2}, {"secret", secret}, {"player", player}, {"name", "me"}}.dump());
  ASSERT_TRUE(me.Wait([&] { return me.CountLocked("games.reply") == 2; }, 60s));
  const auto took = Clock::now() - asked;
  {
    std::lock_guard lock(me.mu);
    EXPECT_TRUE(me.replies.back().value("ok", false)) << me.replies.back().dump();
  }
  // Behind 600 hashes it would wait many seconds; taking turns with 20 connections, it waits
  // for at most one hash of each.
  EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  for (auto& c : flood) EXPECT_TRUE(c->Wait([&] { return c->CountLocked("games.reply") == 30; }, 30s));
  EXPECT_LE(server.Players(), 1 + 20) << "new accounts past the address's limit";
}

TEST_F(GamesProcessTest, SigtermDropsTheSignInsStillWaiting) {
  Server server(dir_, {"--accounts-per-hour", "0"});
  const std::uint16_t port = server.WaitForPort();
  ASSERT_NE(port, 0);
  auto flood = Flood(port, 30);
  std::this_thread::sleep_for(100ms);  // the frames are in
  const auto took = server.Terminate();
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // What was hashing when the signal came may finish; nothing that waited is made.
  EXPECT_LE(server.Players(), 40);
  EXPECT_GE(server.Players(), 0);
}

}  // namespace
}  // namespace qv::games
