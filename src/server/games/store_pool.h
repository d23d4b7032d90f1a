#pragma once
// The threads that run the games and social services' storage work, apart from the threads
// that serve rooms: a database that stalls fills this queue, never a room's. The queue has a
// cap, so a stalled store answers "unavailable" at once instead of piling up requests.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::games {

class StorePool {
 public:
  // THREADS 0 runs every job on the caller's thread (the in-process service of tests and the
  // driver, whose replies must come in order).
  StorePool(int threads, std::size_t maxQueued);
  ~StorePool();  // queued jobs are dropped; running ones finish
  StorePool(const StorePool&) = delete;
  StorePool& operator=(const StorePool&) = delete;

  // False when the queue is full or the pool is stopping: the job was not taken.
  bool Post(std::function<void()> job);
  // Drops what is queued and takes no more; running jobs finish.
  void Stop();
  std::size_t Queued() const;

 private:
  void Run();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  const std::size_t max_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qv::games
