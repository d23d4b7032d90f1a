// Load tool for the games service on a real qorvane-server (in this process, on its own I/O
// threads), over real WebSockets. Prints one JSON line per measurement.
//
//   --mode direct  the store's own limit: sign-in, then the statements of a score submission
//                  (session lookup, submit) run straight on the store from --clients threads
//   --mode wire    --clients connections each submitting scores at --rate a second (0: as fast
//                  as answers come), through the server's storage pool
//   --mode stall   rooms of four pinging and raising events to all every --period ms, beside
//                  games clients submitting scores; first as they are, then while another
//                  connection holds the database (a SQLite write lock, or a PostgreSQL session
//                  locking the scores table): p50/p99 of a ping and of an event between members
//
//   qorvane-storebench --mode wire --db postgresql:// --clients 100 --rate 120 --seconds 10
//   (under pg_virtualenv -t for a throwaway cluster)
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fmt/format.h>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <sodium.h>
#include <sqlite3.h>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/games/games_service.h"
#include "server/server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Readings mean something only as differences. All connections live in this process and share the
// clock, so a time stamped by one can be subtracted on another.
double NowUs() { return std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count(); }

// 32 random bytes become 64 hex digits plus the closing zero, hence the 65. Direct also cuts
// player ids from it.
std::string Secret() {
  unsigned char b[32];
  randombytes_buf(b, sizeof b);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, b, sizeof b);
  return hex;
}

// Latencies in microseconds, from any thread.
struct Samples {
  std::mutex mu;
  std::vector<double> us;
  void Add(double v) {
    std::lock_guard lock(mu);
    us.push_back(v);
  }
  // Sorts the samples in place under the lock, so an Add from another thread waits meanwhile.
  // SECONDS is the nominal window the rate is divided by, not a measured one.
  json Summary(double seconds) {
    std::lock_guard lock(mu);
    std::sort(us.begin(), us.end());
    // Nearest lower rank, turned from microseconds into milliseconds: of 200 samples p99 is index
    // 0.99 * 199 = 197.01, cut to 197. Without samples it gives 0, which also avoids size() - 1
    // wrapping round.
    auto pct = [&](double p) { return us.empty() ? 0.0 : us[static_cast<std::size_t>(p * (us.size() - 1))] / 1000.0; };
    return {{"n", us.size()},
            {"per_second", std::lround(us.size() / seconds)},
            {"p50_ms", pct(0.50)},
            {"p99_ms", pct(0.99)},
            {"max_ms", us.empty() ? 0.0 : us.back() / 1000.0}};
  }
  // Starts a new window. A request sent before this call but answered after it still counts in the
  // new one.
  void Clear() {
    std::lock_guard lock(mu);
    us.clear();
  }
};

// One WebSocket client; every object it receives goes to ON_MESSAGE, on its strand.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // Each connection gets its own strand, so its handlers don't overlap although several threads
  // run the io_context. That is why the members below need no lock.
  Conn(asio::io_context& io, std::function<void(Conn&, const json&)> onMessage)
      : ws_(asio::make_strand(io)), timer_(ws_.get_executor()), onMessage_(std::move(onMessage)) {}

  // Each pending operation holds a shared_ptr to the connection, so it must be owned by one before
  // Start. A failed connect or handshake just ends the chain without calling onOpen; the caller
  // notices by its WaitFor running out.
  void Start(const tcp::endpoint& ep, std::function<void(Conn&)> onOpen) {
    beast::get_lowest_layer(ws_).async_connect(ep, [self = shared_from_this(), onOpen](beast::error_code ec) {
      if (ec) return;
      self->ws_.async_handshake("127.0.0.1", "/", [self, onOpen](beast::error_code ec) {
        if (ec) return;
        self->ws_.text(true);
        self->Read();
        onOpen(*self);
      });
    });
  }
  // The way onto the strand from another thread, needed before calling Send or Every.
  void Post(std::function<void(Conn&)> f) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), f = std::move(f)] { f(*self); });
  }
  // From the strand only.
  void Send(std::string frame) {
    // A WebSocket stream allows one write at a time, so frames queue here and Write takes them in
    // order. While one is under way its completion handler picks up the next.
    out_.push_back(std::move(frame));
    if (!writing_) Write();
  }
  // Runs F on the strand every PERIOD until stopped.
  void Every(std::chrono::microseconds period, std::function<void(Conn&)> f) {
    // There is one timer per connection, and setting its expiry cancels a wait still pending, so a
    // second Every would end the first.
    timer_.expires_after(period);
    timer_.async_wait([self = shared_from_this(), period, f](beast::error_code ec) {
      if (ec || self->stopped_) return;
      f(*self);
      // The next wait is set after F has run, so a slow call delays the following ones instead of
      // making them bunch up.
      self->Every(period, f);
    });
  }
  void Stop() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      // Set before the cancel, because a timer handler already queued with success would otherwise
      // arm the timer again.
      self->stopped_ = true;
      self->timer_.cancel();
      beast::error_code ignored;
      // Closing the socket makes the pending read fail, which ends the Read chain and lets go of
      // its reference to the connection.
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }
  std::string token;
  std::int64_t rid = 0;
  // Used on the strand only. An entry lives from Submit until its answer arrives.
  std::unordered_map<std::int64_t, double> sent;  // rid -> send time, us

 private:
  void Read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      // Exceptions are off: text that is not JSON gives a discarded value, which is neither array
      // nor object and so is skipped.
      json j = json::parse(beast::buffers_to_string(self->in_.data()), nullptr, false);
      // The next read appends to the same buffer, so this message has to be taken out first.
      self->in_.consume(self->in_.size());
      if (j.is_array())
        for (auto& m : j) self->onMessage_(*self, m);
      else if (j.is_object())
        self->onMessage_(*self, j);
      self->Read();
    });
  }
  void Write() {
    if (out_.empty() || stopped_) return;
    // The frame moves to a member because async_write does not copy it, and the text must stay in
    // place until the write completes.
    current_ = std::move(out_.front());
    out_.pop_front();
    writing_ = true;
    ws_.async_write(asio::buffer(current_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (!ec) self->Write();
    });
  }

  // Must stay declared before timer_, which takes its executor from ws_ in the constructor.
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer timer_;
  std::function<void(Conn&, const json&)> onMessage_;
  beast::flat_buffer in_;
  std::deque<std::string> out_;
  std::string current_;
  bool writing_ = false, stopped_ = false;
};

struct Options {
  std::string mode = "wire", db;
  int clients = 100, seconds = 10, threads = 1, toolThreads = 4, rooms = 25, periodMs = 100, gamesClients = 20;
  double rate = 120;
  qv::games::GamesConfig games;
};

// Call it on the connection's strand, as it changes rid and sent. The time is taken before the
// frame is built and queued, so waiting behind other frames in out_ is part of the latency.
std::string Submit(Conn& c, std::int64_t score) {
  c.sent[++c.rid] = NowUs();
  return json{{"op", "games.score.submit"}, {"rid", c.rid}, {"token", c.token}, {"board", "lb_best_scores"}, {"score", score}}
      .dump();
}

// Games clients: each signs in, then submits scores at RATE a second, or (RATE 0) one after
// another as the answers come.
struct GamesLoad {
  // The message handlers keep a pointer to this object, so it has to outlive the threads that run
  // the connections.
  std::vector<std::shared_ptr<Conn>> conns;
  std::atomic<int> ready{0}, refused{0};
  std::atomic<bool> running{false};
  Samples samples;
  double rate = 0;

  void Open(asio::io_context& io, const tcp::endpoint& ep, int n, double perSecond) {
    rate = perSecond;
    for (int i = 0; i < n; ++i) {
      auto c = std::make_shared<Conn>(io, [this](Conn& c, const json& m) {
        if (m.value("op", "") != "games.reply") return;
        const std::int64_t rid = m.value("rid", std::int64_t{0});
        // Rid 1 is kept for the sign-in. Submit raises rid before using it, so submissions start
        // at 2.
        if (rid == 1) {
          c.token = m.value("token", "");
          ready++;
          return;
        }
        // Answers are matched by rid and so may come in any order. Refused ones are counted but
        // leave no latency sample.
        auto it = c.sent.find(rid);
        if (it == c.sent.end()) return;
        if (m.value("ok", false))
          samples.Add(NowUs() - it->second);
        else
          refused++;
        c.sent.erase(it);
        // With RATE 0 each client has one request in flight. The score is the rid just answered:
        // the answer to 2 sends score 2 under rid 3, so scores keep rising.
        if (rate <= 0 && running) c.Send(Submit(c, rid));
      });
      c->Start(ep, [](Conn& c) {
        c.rid = 1;
        c.Send(json{{"op", "games.signin"}, {"rid", 1}, {"secret", Secret()}, {"name", "bench"}}.dump());
      });
      conns.push_back(c);
    }
  }
  void Go() {
    // Comes before the first submission, since an answer that finds running false sends no
    // follow-up and the client would fall silent.
    running = true;
    for (auto& c : conns) {
      if (rate <= 0)
        c->Post([](Conn& c) { c.Send(Submit(c, 1)); });
      else
        c->Post([this](Conn& c) {
          // The period is cut to whole microseconds: 120 a second gives 1e6 / 120 = 8333.
          c.Every(std::chrono::microseconds(static_cast<long>(1e6 / rate)), [](Conn& c) { c.Send(Submit(c, c.rid)); });
        });
    }
  }
};

// Checks DONE every 10 ms on the calling thread, so DONE should read only what other threads may
// change meanwhile, such as atomics.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(10)))
    if (done()) return true;
  return false;
}

// The statements a score submission runs, straight on the store: what the store can do.
int Direct(const Options& o) {
  auto store = qv::games::OpenStore(o.db, o.games.store);
  if (!store) return 1;
  std::vector<std::string> hashes;
  for (int i = 0; i < o.clients; ++i) {
    // The session is stored and later looked up under this hash, so the hash is what the threads
    // keep.
    std::string player = Secret().substr(0, 32), token = qv::games::SessionTokenHash(Secret());
    if (!store->CreatePlayer(player, "bench", "x", 1) || !store->PutSession(token, player, INT64_MAX)) return 1;
    hashes.push_back(token);
  }
  Samples s;
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < o.clients; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own player and counts its scores up, so each submission is higher than
      // that player's last.
      std::int64_t n = 0;
      while (!stop) {
        const double t0 = NowUs();
        bool ok = false;
        auto player = store->SessionPlayer(hashes[t], 2, ok);
        std::int64_t best = 0;
        // A failed lookup skips the submission. The time is sampled either way, so failures are
        // part of the percentiles here.
        if (!ok || !player || !store->SubmitScore("lb_best_scores", *player, ++n, 2, best)) failed++;
        s.Add(NowUs() - t0);
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
  stop = true;
  // Each thread finishes the submission it is in before it sees stop. Joining first means the
  // summary misses none of them.
  for (auto& t : threads) t.join();
  json out = s.Summary(o.seconds);
  out["mode"] = "direct";
  out["threads"] = o.clients;
  out["failed"] = failed.load();
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

// Holds the database the way a stalled one is held: a write lock on SQLite, a lock on the
// scores table in an open transaction on PostgreSQL.
class Staller {
 public:
  explicit Staller(const std::string& db) {
    if (db.rfind("postgres", 0) == 0) {
      pg_ = std::make_unique<pqxx::connection>(db);
      tx_ = std::make_unique<pqxx::work>(*pg_);
      // This mode conflicts with every other table lock, so even plain reads of scores wait until
      // the transaction ends.
      tx_->exec("LOCK TABLE scores IN ACCESS EXCLUSIVE MODE");
    } else {
      // Another process on the file would do the same.
      sqlite3_open(db.c_str(), &lite_);
      sqlite3_busy_timeout(lite_, 10000);  // the server writes all the time: wait for a gap
      // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write, and
      // none is made here.
      if (sqlite3_exec(lite_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "could not take the write lock: %s\n", sqlite3_errmsg(lite_));
    }
  }
  ~Staller() {
    // The transaction must go before its connection. It was not committed, so destroying it rolls
    // back and frees the table.
    tx_.reset();
    pg_.reset();
    if (lite_) {
      sqlite3_exec(lite_, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(lite_);
    }
  }

 private:
  std::unique_ptr<pqxx::connection> pg_;
  std::unique_ptr<pqxx::work> tx_;
  sqlite3* lite_ = nullptr;
};

}  // namespace

// Direct mode leaves before any server exists. The other two start the server and the client
// threads, sign in the games clients, and then measure either those alone or the rooms beside
// them.
int main(int argc, char** argv) {
  CLI::App app{"qorvane-storebench: the games store on a real server, over WebSockets"};
  Options o;
  app.add_option("--mode", o.mode, "direct, wire or stall")->capture_default_str();
  app.add_option("--db", o.db, "SQLite file (removed first) or postgresql:// URL")->required();
  app.add_option("--clients", o.clients, "games connections (direct: threads)")->capture_default_str();
  app.add_option("--rate", o.rate, "requests a second per games client; 0: each waits for its answer")->capture_default_str();
  app.add_option("--seconds", o.seconds, "length of each measured window")->capture_default_str();
  app.add_option("--threads", o.threads, "the server's I/O threads")->capture_default_str();
  app.add_option("--tool-threads", o.toolThreads, "threads of the clients")->capture_default_str();
  app.add_option("--store-threads", o.games.storeThreads, "the server's storage threads")->capture_default_str();
  app.add_option("--db-connections", o.games.store.connections, "PostgreSQL connections")->capture_default_str();
  app.add_option("--statement-timeout", o.games.store.statementTimeoutMs, "ms")->capture_default_str();
  app.add_option("--rooms", o.rooms, "stall: rooms of four")->capture_default_str();
  app.add_option("--period", o.periodMs, "stall: ms between a member's pings, and between its events")->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  if (sodium_init() < 0) return 1;
  const bool pg = o.db.rfind("postgres", 0) == 0;
  if (!pg)
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(o.db + end);
  o.games.db = o.db;
  if (o.mode == "direct") return Direct(o);

  o.games.hashOps = crypto_pwhash_OPSLIMIT_MIN;  // sign-in cost is not what is measured
  o.games.hashMemBytes = crypto_pwhash_MEMLIMIT_MIN;
  o.games.newAccountsPerAddressPerHour = 0;
  o.games.signinQueue = 100000;
  qv::server::ServerConfig cfg;
  // Port 0 lets the system pick a free port, so the real one is asked for after Start.
  cfg.port = 0;
  cfg.threads = o.threads;
  // Set far above what the clients send, so that the server's message limit does not shape the
  // results.
  cfg.rateMessagesPerSecond = 1e9;
  cfg.rateBurst = 1e9;
  cfg.games = qv::games::GamesService::Open(o.games);
  if (!cfg.games) return 1;
  qv::server::Server server(std::move(cfg));
  if (!server.Start()) return 1;
  server.RunInBackground();
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), server.Port());

  asio::io_context io;
  // Keeps io.run() from returning while there is nothing to do yet, before the first connect.
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> tool;
  for (int i = 0; i < o.toolThreads; ++i) tool.emplace_back([&] { io.run(); });
  std::vector<std::shared_ptr<Conn>> all;  // every client, closed before the loops end
  // Every return after the client threads start goes through here, because destroying a thread
  // that was not joined ends the process. The clients stop before the server does.
  auto finish = [&](int rc) {
    for (auto& c : all) c->Stop();
    // Stop only posts its work, so the strands get a moment to close the sockets before io.stop()
    // drops what is left.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    work.reset();
    io.stop();
    for (auto& t : tool) t.join();
    server.Stop();
    return rc;
  };

  GamesLoad games;
  const int gamesClients = o.mode == "stall" ? std::max(1, o.clients) : o.clients;
  // Stall mode ignores --rate: each client waits for its answer, so a held database leaves at most
  // one request per client waiting.
  games.Open(io, ep, gamesClients, o.mode == "stall" ? 0 : o.rate);
  all.insert(all.end(), games.conns.begin(), games.conns.end());
  if (!WaitFor([&] { return games.ready == gamesClients; }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "only %d of %d games clients signed in\n", games.ready.load(), gamesClients);
    return finish(1);
  }

  if (o.mode == "wire") {
    games.Go();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // warm up
    games.samples.Clear();
    games.refused = 0;
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    json out = games.samples.Summary(o.seconds);
    out["mode"] = "wire";
    out["store"] = pg ? "postgresql" : "sqlite";
    out["clients"] = o.clients;
    // The load asked for, to compare with per_second: 120 a second from 100 clients is 12000. It
    // is 0 when the answers set the pace.
    out["offered_per_second"] = o.rate > 0 ? std::lround(o.rate * o.clients) : 0;
    out["refused"] = games.refused.load();
    out["server_threads"] = o.threads;
    out["store_threads"] = o.games.storeThreads;
    std::printf("%s\n", out.dump().c_str());
    return finish(0);
  }

  // Rooms of four: every member pings and raises an event to all every period.
  Samples pings, events;
  std::atomic<int> joined{0};
  std::vector<std::shared_ptr<Conn>> members;
  // Send times of pings not yet answered, oldest first. A pong is paired with the front one, which
  // relies on pongs coming back in order. The member's timer and its message handler share it,
  // both on that member's strand.
  struct PingLog {
    std::deque<double> sent;
  };
  std::vector<std::shared_ptr<PingLog>> pingLogs;
  for (int i = 0; i < o.rooms * 4; ++i) {
    auto log = std::make_shared<PingLog>();
    pingLogs.push_back(log);
    auto c = std::make_shared<Conn>(io, [&, log](Conn&, const json& m) {
      const std::string op = m.value("op", "");
      if (op == "pong" && !log->sent.empty()) {
        pings.Add(NowUs() - log->sent.front());
        log->sent.pop_front();
      } else if (op == "ev" && m.contains("data") && m["data"].is_array() && !m["data"].empty() && m["data"][0].is_string()) {
        // The event carries its send time as text. Each member that receives it adds a sample of
        // its own, so one event can give several.
        events.Add(NowUs() - std::stod(m["data"][0].get<std::string>()));
      } else if (op == "joined") {
        joined++;
      }
    });
    c->Start(ep, [i](Conn& c) {
      c.Send(R"({"op":"hello","app":"qorvane-bench","ver":"1"})");
      // Four members in a row share a room: 0 to 3 join stall-0 and 4 to 7 join stall-1.
      c.Send(json{{"op", "joinOrCreate"}, {"room", "stall-" + std::to_string(i / 4)}, {"opts", {{"max", 4}}}}.dump());
    });
    members.push_back(c);
    all.push_back(c);
  }
  if (!WaitFor([&] { return joined == o.rooms * 4; }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "only %d members joined\n", joined.load());
    return finish(1);
  }
  for (std::size_t i = 0; i < members.size(); ++i)
    members[i]->Post([&, log = pingLogs[i], period = o.periodMs](Conn& c) {
      c.Every(std::chrono::milliseconds(period), [log](Conn& c) {
        // Logged before the ping is sent, so the pong finds its entry.
        log->sent.push_back(NowUs());
        c.Send(R"({"op":"ping"})");
        c.Send(json{{"op", "ev"}, {"code", 1}, {"to", "all"}, {"data", {fmt::format("{:.1f}", NowUs())}}}.dump());
      });
    });
  games.Go();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  json out{{"mode", "stall"}, {"store", pg ? "postgresql" : "sqlite"}, {"rooms", o.rooms}, {"period_ms", o.periodMs},
           {"games_clients", gamesClients}, {"server_threads", o.threads}, {"statement_timeout_ms", o.games.store.statementTimeoutMs}};
  for (const char* phase : {"free", "stalled"}) {
    // The ping logs are left alone: pongs still on their way need their entries, and dropping
    // those would pair later pongs with the wrong times.
    pings.Clear();
    events.Clear();
    games.samples.Clear();
    games.refused = 0;
    // Lives for one pass of the loop, so the lock is still held while the figures are taken and is
    // freed at the end of the pass.
    std::unique_ptr<Staller> hold;
    if (std::string(phase) == "stalled") hold = std::make_unique<Staller>(o.db);
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    out[phase] = {{"ping", pings.Summary(o.seconds)}, {"event", events.Summary(o.seconds)},
                  {"games_ok", games.samples.Summary(o.seconds)["n"]}, {"games_refused", games.refused.load()}};
  }
  std::printf("%s\n", out.dump().c_str());
  return finish(0);
}
