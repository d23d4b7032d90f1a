/*
 * Runs posted jobs on a fixed set of threads, one at a time within a connection's lane, and
 * answers those that pass their deadline. Post puts a job in its lane, and ready_ lists the lanes
 * that a worker in Run may take from next. Watch sleeps until the nearest deadline and sends the
 * late replies. Worker and watcher may both try to answer a job, and Settle lets the first one
 * through. The mutex guards the lanes and deadlines, while work and answers run outside it.
 */
#include "server/games/store_pool.h"

#include <algorithm>
#include <atomic>

namespace qv::games {

// Shared by its lane or worker and, briefly, the watcher. The deadline list holds it weakly, so an
// entry there does not keep a dropped job alive.
struct StorePool::Job {
  Work work;
  Answer answer;
  std::string late;
  std::atomic<bool> settled{false};
  // Its place among the deadlines, while it has one; under the pool's lock.
  std::multimap<std::chrono::steady_clock::time_point, std::weak_ptr<Job>>::iterator at;
  bool watched = false;
};

// Both caps are raised to at least 1. With no threads the deadline is forced to 0, so no watcher
// starts either.
StorePool::StorePool(int threads, std::size_t maxQueued, std::size_t perConnection, std::chrono::milliseconds answerWithin)
    : max_(std::max<std::size_t>(1, maxQueued)),
      perConnection_(std::max<std::size_t>(1, perConnection)),
      answerWithin_(threads > 0 ? answerWithin : std::chrono::milliseconds(0)) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
  if (answerWithin_.count() > 0) watcher_ = std::thread([this] { Watch(); });
}

StorePool::~StorePool() {
  Stop();
  for (auto& t : threads_) t.join();
  if (watcher_.joinable()) watcher_.join();
}

void StorePool::Stop() {
  std::unordered_map<std::uintptr_t, Lane> dropped;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    dropped.swap(lanes_);
    ready_.clear();
    // A running job still holds an iterator into the list about to be cleared. Dropping its flag
    // keeps Run from erasing through it.
    for (auto& [at, weak] : deadlines_)
      if (auto job = weak.lock()) job->watched = false;
    deadlines_.clear();
    queued_ = 0;
  }
  cv_.notify_all();
  watchCv_.notify_all();
  // Destroyed outside the lock: a job may hold what posts to this pool.
  dropped.clear();
}

void StorePool::Settle(Job& job, std::string reply) {
  // The exchange is atomic, so just one caller sees false and goes on to use the answer.
  if (job.settled.exchange(true)) return;
  Answer answer = std::move(job.answer);
  answer(std::move(reply));
}

bool StorePool::Post(const void* connection, Work work, Answer answer, std::string late) {
  if (threads_.empty()) {
    {
      std::lock_guard lock(mu_);
      if (stop_) return false;
    }
    answer(work());
    return true;
  }
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  job->answer = std::move(answer);
  job->late = std::move(late);
  bool earliest = false;
  {
    std::lock_guard lock(mu_);
    if (stop_ || queued_ >= max_) return false;
    // Jobs of no connection get lanes of their own, with keys no address can have (odd).
    std::uintptr_t key = connection ? reinterpret_cast<std::uintptr_t>(connection) : ((++loose_) << 1) | 1;
    Lane& lane = lanes_[key];
    // The running job has left the deque and does not count: with a cap of 2, one may run while
    // two wait, and the next is refused.
    if (lane.jobs.size() >= perConnection_) {
      if (lane.jobs.empty() && !lane.running) lanes_.erase(key);
      return false;
    }
    if (answerWithin_.count() > 0) {
      job->at = deadlines_.emplace(std::chrono::steady_clock::now() + answerWithin_, job);
      job->watched = true;
      // The watcher may be sleeping with no deadline to wake it, so it must be told of a new first
      // one.
      earliest = job->at == deadlines_.begin();
    }
    lane.jobs.push_back(std::move(job));
    ++queued_;
    // A lane that is running is put back by Run, and one with earlier jobs is already listed. This
    // keeps a key in ready_ at most once, and so a connection's jobs in order.
    if (!lane.running && lane.jobs.size() == 1) ready_.push_back(key);
  }
  cv_.notify_one();
  if (earliest) watchCv_.notify_one();
  return true;
}

void StorePool::Run() {
  for (;;) {
    std::shared_ptr<Job> job;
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
    // One already answered late waited its whole deadline in the queue: its client has moved on.
    if (!job->settled) Settle(*job, job->work());
    {
      std::lock_guard lock(mu_);
      // Still watched means that the entry is in the list; otherwise Watch or Stop has removed it
      // and the iterator is no longer valid.
      if (job->watched) {
        deadlines_.erase(job->at);
        job->watched = false;
      }
    }
    job.reset();  // outside the lock: what it holds may post here
    std::lock_guard lock(mu_);
    auto it = lanes_.find(key);
    if (it == lanes_.end()) continue;  // dropped by Stop()
    it->second.running = false;
    if (it->second.jobs.empty()) {
      lanes_.erase(it);
    } else {
      // The lane goes to the back, so connections take turns. With one worker, lanes A (three
      // jobs) and B (one) run as A, B, A, A.
      ready_.push_back(key);
      cv_.notify_one();
    }
  }
}

void StorePool::Watch() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (deadlines_.empty()) {
      watchCv_.wait(lock);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    // A copy: the node may go while this waits.
    const auto next = deadlines_.begin()->first;
    if (next > now) {
      watchCv_.wait_until(lock, next);
      continue;
    }
    // Late jobs are gathered under the lock but answered after it is released, since an answer may
    // post here. A late job still queued keeps its place until a worker takes it and skips its
    // work.
    std::vector<std::shared_ptr<Job>> late;
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      if (auto job = deadlines_.begin()->second.lock()) {
        job->watched = false;
        late.push_back(std::move(job));
      }
      deadlines_.erase(deadlines_.begin());
    }
    lock.unlock();
    for (auto& job : late) Settle(*job, job->late);
    late.clear();
    lock.lock();
  }
}

}  // namespace qv::games
