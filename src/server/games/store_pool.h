#pragma once
// The threads that run the games and social services' storage work, apart from the threads
// that serve rooms: a database that stalls fills this queue, never a room's. The queue has a
// cap, so a stalled store answers "unavailable" at once instead of piling up requests.
// Each connection's requests run one after another, in the order they came (a read after a
// write sees it); different connections' run side by side and take turns.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qv::games {

class StorePool {
 public:
  // THREADS 0 runs every job on the caller's thread (the in-process service of tests and the
  // driver, whose replies must come in order). At most MAX_QUEUED jobs wait in all, and at
  // most PER_CONNECTION of one connection.
  StorePool(int threads, std::size_t maxQueued, std::size_t perConnection);
  ~StorePool();  // queued jobs are dropped; running ones finish
  StorePool(const StorePool&) = delete;
  StorePool& operator=(const StorePool&) = delete;

  // CONNECTION orders the jobs of one connection; null: none. False when the queue is full
  // or the pool is stopping: the job was not taken.
  bool Post(const void* connection, std::function<void()> job);
  // Drops what is queued and takes no more; running jobs finish.
  void Stop();

 private:
  struct Lane {
    std::deque<std::function<void()>> jobs;
    bool running = false;
  };
  void Run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<std::uintptr_t, Lane> lanes_;
  std::deque<std::uintptr_t> ready_;  // lanes with a job and none running, in turn
  std::size_t queued_ = 0;
  std::uintptr_t loose_ = 0;  // keys for jobs of no connection
  const std::size_t max_, perConnection_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qv::games
