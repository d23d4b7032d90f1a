/*
 * Sets up a small cluster on loopback for tests: a Redis child process, room servers in this
 * process or as a child, and clients with a recorder each. SetUp starts Redis, AddNode joins a
 * server to it, and Connect attaches a client to a server's port. The servers run in the
 * background, but clients advance only while PumpUntil polls them, so a test has to wait through
 * the pump functions. Child processes are started by Spawn and ended by Reap.
 */
#include "cluster/cluster_fixture.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "server/cluster/redis.h"

namespace qv::cluster_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string MakeTempDir() {
  // mkdtemp replaces the X characters in place, so tmpl holds the real path afterwards. A failure
  // gives an empty string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qv-cluster-XXXXXX").string();
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// Tries a bind on loopback and releases it at once. The answer holds only for that moment, which
// is why RedisServer::Start picks again on a first start.
bool Bindable(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

// A free port below the kernel's ephemeral range. A port from that range can be handed to any
// outgoing connection or bind to port 0 of a test running alongside, between our pick and
// Redis binding it, or while Redis is stopped and is to come back on the same port.
int FreeFixedPort() {
  // This value stays in force when the file cannot be opened.
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  // At least 1000 ports remain to choose from: a low of 32768 gives 10000 to 32767, and a low of
  // 1024 gives 10000 to 10999.
  const int from = 10000, to = std::max(from + 1000, low);
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> in(from, to - 1);
  for (int i = 0; i < 100; ++i)
    if (const int port = in(pick); Bindable(port)) return port;
  // Zero means that none of the 100 picks could be bound.
  return 0;
}

pid_t Spawn(std::vector<std::string> args, const std::string& log) {
  // The pointers refer to the strings in args, which this function owns, so they stay valid until
  // execvp. The list must end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!log.empty()) {
      std::freopen(log.c_str(), "w", stdout);
      std::freopen(log.c_str(), "a", stderr);
    }
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stream buffers that the
    // child copied from the test process.
    _exit(127);
  }
  return pid;
}

// Signals the child, waits until it has ended so that no zombie remains, and clears pid so that a
// second call does nothing. The guard matters because kill treats 0 and negative numbers as groups
// of processes.
void Reap(pid_t& pid, int sig) {
  if (pid <= 0) return;
  kill(pid, sig);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

RedisServer::RedisServer() : dir_(MakeTempDir()) {}

RedisServer::~RedisServer() {
  // The server has to be gone before its folder is removed.
  Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool RedisServer::Start() {
  // A restart keeps its port, which the nodes know; a first start picks again if another
  // redis-server running alongside took the port first.
  const bool restart = port_ != 0;
  for (int attempt = 0; attempt < (restart ? 1 : 5); ++attempt) {
    if (!restart) port_ = FreeFixedPort();
    const std::string conf = dir_ + "/redis.conf";
    {
      // The inner block closes the file, and so flushes it, before Redis starts reading it.
      std::ofstream f(conf);
      f << "port " << port_ << "\nbind 127.0.0.1\nprotected-mode yes\nsave \"\"\nappendonly no\ndir " << dir_
        << "\nlogfile " << dir_ << "/redis.log\ndaemonize no\n";
    }
    pid_ = Spawn({QV_REDIS_SERVER, conf}, "");
    server::cluster::RedisConnection c({"127.0.0.1", port_}, 200ms);
    for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
      c.Reset();
      if (auto v = c.Command({"PING"}); v && v->str == "PONG") return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {  // it could not listen
        // waitpid has already collected the child, so the number is dropped; the Reap below must
        // not signal a pid that the system may have reused.
        pid_ = -1;
        break;
      }
    }
    Reap(pid_, SIGKILL);
  }
  return false;
}

// port_ is kept, so a later Start comes back where the nodes expect it.
void RedisServer::Stop() { Reap(pid_, SIGTERM); }

NodeProcess::NodeProcess(const std::string& dir, int redisPort) : log_(dir + "/node.log") {
  // Port 0 lets the system choose a free port; WaitForPort learns the choice from the log.
  pid_ = Spawn({QV_SERVER_EXE, "--listen", "127.0.0.1:0", "--threads", "1", "--db", dir + "/node-games.db",
                "--cluster", "redis://127.0.0.1:" + std::to_string(redisPort)},
               log_);
}

NodeProcess::~NodeProcess() { Kill(); }

void NodeProcess::Kill() { Reap(pid_, SIGKILL); }

int NodeProcess::WaitForPort() {
  const std::regex re(R"(listening on 127\.0\.0\.1:(\d+))");
  // Reads the whole log afresh every 20 ms, as the child may still be writing it, and gives 0
  // after 20 seconds without a match.
  for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
    std::ifstream f(log_);
    std::stringstream s;
    s << f.rdbuf();
    const std::string text = s.str();
    std::smatch m;
    if (std::regex_search(text, m, re)) return std::stoi(m[1]);
  }
  return 0;
}

net::RoomOptions FourPlayers() {
  net::RoomOptions o;
  o.maxPlayers = 4;
  o.playerTtlMs = 30000;
  o.emptyRoomTtlMs = 30000;
  o.publishUserId = true;
  return o;
}

void ClusterTest::SetUp() {
  dir_ = MakeTempDir();
  redis_ = std::make_unique<RedisServer>();
  ASSERT_TRUE(redis_->Start()) << "redis-server did not start";
}

void ClusterTest::TearDown() {
  // Users go before what they use: recorders refer to clients, clients talk to nodes, and nodes
  // talk to Redis.
  recorders_.clear();
  clients_.clear();
  nodes_.clear();
  redis_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

InNode& ClusterTest::AddNode(std::chrono::milliseconds lobbyFlush) {
  server::cluster::NodeConfig nc;
  nc.redis = {"127.0.0.1", redis_->Port()};
  auto n = std::make_unique<InNode>();
  n->node = std::make_shared<server::cluster::Node>(nc);
  server::ServerConfig sc;
  sc.port = 0;
  sc.threads = 2;
  sc.lobbyFlush = lobbyFlush;
  sc.directory = n->node;
  // The node's id goes in front of user ids, so node 3 uses "3." and equal numbers from two nodes
  // stay distinct.
  sc.userIdPrefix = std::to_string(n->node->Id()) + ".";
  n->server = std::make_unique<server::Server>(sc);
  EXPECT_TRUE(n->server->Start());
  n->server->RunInBackground();
  nodes_.push_back(std::move(n));
  // The reference stays valid when more nodes are added, because the vector moves only the owning
  // pointers.
  return *nodes_.back();
}

net::Client& ClusterTest::Connect(int port, const std::string& nick) {
  net::ClientSettings s;
  s.host = "127.0.0.1";
  s.port = static_cast<std::uint16_t>(port);
  s.appId = "qorvane-test";
  s.gameVersion = "0.0.3";
  clients_.push_back(std::make_unique<net::Client>(s));
  net::Client& c = *clients_.back();
  recorders_.push_back(std::make_unique<net::test::Recorder>(c));
  c.SetNickName(nick);
  c.ConnectUsingSettings();
  // A failed expectation does not stop the test, so the client is returned even if it never
  // connected.
  EXPECT_TRUE(PumpUntil([&] { return c.State() == net::ClientState::ConnectedToMaster; }));
  return c;
}

net::test::Recorder& ClusterTest::Rec(net::Client& c) {
  for (auto& r : recorders_)
    if (&r->client == &c) return *r;
  ADD_FAILURE() << "a client of another fixture";
  return *recorders_.front();
}

bool ClusterTest::PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  for (auto end = Clock::now() + limit; Clock::now() < end;) {
    for (auto& c : clients_) c->Poll();
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look, in case the condition came true during the final sleep.
  return pred();
}

void ClusterTest::PumpFor(std::chrono::milliseconds span) {
  // The condition is never true, so the clients are polled for the whole span.
  PumpUntil([] { return false; }, span);
}

bool ClusterTest::Listed(const net::test::Recorder& r, const std::string& name, std::size_t from) {
  // Passing the list's size from before an action as the start index leaves out older entries.
  for (std::size_t i = from; i < r.rooms.size(); ++i)
    if (r.rooms[i].name == name && !r.rooms[i].removedFromList) return true;
  return false;
}

}  // namespace qv::cluster_test
