#pragma once
// A bare WebSocket connection to a real server that records every reply it gets, in order,
// for the games tests.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "services/net/transport.h"

namespace qv::games {

using nlohmann::json;

// Arrivals on every connection of a test, in one order.
inline std::atomic<int> gArrival{0};

// A bare connection that records what arrives.
struct Raw {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<json> replies;  // each with "_at": its place in the order of arrivals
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
        for (auto& m : j.is_array() ? j : json::array({j})) {
          m["_at"] = ++gArrival;
          replies.push_back(m);
        }
      }
      cv.notify_all();
    });
  }
  template <class P>
  bool Wait(P pred, std::chrono::seconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, pred);
  }
  // The first reply with this op, or null; and how many came. Under the lock (Wait's
  // predicates run under it already).
  json FirstLocked(const std::string& op) const {
    for (auto& r : replies)
      if (r.value("op", "") == op) return r;
    return nullptr;
  }
  std::size_t CountLocked(const std::string& op) const {
    return std::count_if(replies.begin(), replies.end(), [&](const json& r) { return r.value("op", "") == op; });
  }
  json First(const std::string& op) {
    std::lock_guard lock(mu);
    return FirstLocked(op);
  }
};

}  // namespace qv::games
