#include "server/games/store_pool.h"

namespace qv::games {

StorePool::StorePool(int threads, std::size_t maxQueued) : max_(maxQueued) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

StorePool::~StorePool() {
  Stop();
  for (auto& t : threads_) t.join();
}

void StorePool::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    dropped.swap(jobs_);
  }
  cv_.notify_all();
  // Destroyed outside the lock: a job may hold what posts to this pool.
  dropped.clear();
}

bool StorePool::Post(std::function<void()> job) {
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
    if (stop_ || jobs_.size() >= max_) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

std::size_t StorePool::Queued() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

void StorePool::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace qv::games
