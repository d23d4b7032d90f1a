#include "server/games/store_pool.h"

#include <algorithm>

namespace qv::games {

StorePool::StorePool(int threads, std::size_t maxQueued, std::size_t perConnection)
    : max_(std::max<std::size_t>(1, maxQueued)), perConnection_(std::max<std::size_t>(1, perConnection)) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

StorePool::~StorePool() {
  Stop();
  for (auto& t : threads_) t.join();
}

void StorePool::Stop() {
  std::unordered_map<std::uintptr_t, Lane> dropped;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    dropped.swap(lanes_);
    ready_.clear();
    queued_ = 0;
  }
  cv_.notify_all();
  // Destroyed outside the lock: a job may hold what posts to this pool.
  dropped.clear();
}

bool StorePool::Post(const void* connection, std::function<void()> job) {
  if (threads_.empty()) {
    {
      std::lock_guard lock(mu_);
      if (stop_) return false;
    }
    job();
    return true;
  }
  {
    std::lock_guard lock(mu_);
    if (stop_ || queued_ >= max_) return false;
    // Jobs of no connection get lanes of their own, with keys no address can have (odd).
    std::uintptr_t key = connection ? reinterpret_cast<std::uintptr_t>(connection) : ((++loose_) << 1) | 1;
    Lane& lane = lanes_[key];
    if (lane.jobs.size() >= perConnection_) {
      if (lane.jobs.empty() && !lane.running) lanes_.erase(key);
      return false;
    }
    lane.jobs.push_back(std::move(job));
    ++queued_;
    if (!lane.running && lane.jobs.size() == 1) ready_.push_back(key);
  }
  cv_.notify_one();
  return true;
}

void StorePool::Run() {
  for (;;) {
    std::function<void()> job;
    std::uintptr_t key = 0;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !ready_.empty(); });
      if (stop_) return;
      key = ready_.front();
      ready_.pop_front();
      Lane& lane = lanes_[key];
      job = std::move(lane.jobs.front());
      lane.jobs.pop_front();
      lane.running = true;
      --queued_;
    }
    job();
    job = nullptr;
    std::lock_guard lock(mu_);
    auto it = lanes_.find(key);
    if (it == lanes_.end()) continue;  // dropped by Stop()
    it->second.running = false;
    if (it->second.jobs.empty()) {
      lanes_.erase(it);
    } else {
      ready_.push_back(key);
      cv_.notify_one();
    }
  }
}

}  // namespace qv::games
