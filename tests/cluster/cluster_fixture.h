#pragma once
// Three room servers sharing one Redis, all on loopback: a throwaway redis-server on a free
// port, nodes in this process (and one as a child process, to be killed), and real room
// clients over WebSocket pumped by the test thread.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "net/net_fixture.h"
#include "server/cluster/node.h"
#include "server/server.h"
#include "services/net/client.h"

namespace qv::cluster_test {

// A redis-server of the test's own: a fresh folder, no saving, loopback only.
class RedisServer {
 public:
  RedisServer();
  ~RedisServer();
  bool Start();  // on the same port as before, once it has one
  void Stop();
  int Port() const { return port_; }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// qorvane-server as a child process in the cluster, its log in a file.
class NodeProcess {
 public:
  NodeProcess(const std::string& dir, int redisPort);
  ~NodeProcess();
  int WaitForPort();
  void Kill();

 private:
  std::string log_;
  pid_t pid_ = -1;
};

struct InNode {
  std::shared_ptr<server::cluster::Node> node;
  std::unique_ptr<server::Server> server;
  int Port() const { return server->Port(); }
};

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  InNode& AddNode(std::chrono::milliseconds lobbyFlush = std::chrono::milliseconds(20));
  // A client of the node at PORT, connected to its master server.
  net::Client& Connect(int port, const std::string& nick);
  net::test::Recorder& Rec(net::Client& c);
  bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::milliseconds(15000));
  void PumpFor(std::chrono::milliseconds span);
  // True once the client's lobby list has shown NAME (listed, not removed) since INDEX.
  static bool Listed(const net::test::Recorder& r, const std::string& name, std::size_t from = 0);

  std::string dir_;
  std::unique_ptr<RedisServer> redis_;
  std::vector<std::unique_ptr<InNode>> nodes_;
  std::vector<std::unique_ptr<net::Client>> clients_;
  std::vector<std::unique_ptr<net::test::Recorder>> recorders_;
};

net::RoomOptions FourPlayers();

}  // namespace qv::cluster_test
