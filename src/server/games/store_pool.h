#pragma once
// The threads that run the games and social services' storage work, apart from the threads
// that serve rooms: a database that stalls fills this queue, never a room's. The queue has a
// cap, so a stalled store answers "unavailable" at once instead of piling up requests.
// Each connection's requests run one after another, in the order they came (a read after a
// write sees it); different connections' run side by side and take turns.
//
// Every request is answered within the pool's deadline. A database whose processes are stopped
// never reaches its own statement time limit, so the pool keeps one of its own: past it, the
// request is answered with its late reply, a queued one is dropped unrun, and a running one's
// own answer, when it comes, is thrown away.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qv::games {

class StorePool {
 public:
  using Work = std::function<std::string()>;
  using Answer = std::function<void(std::string)>;

  // THREADS 0 runs every job on the caller's thread (the in-process service of tests and the
  // driver, whose replies must come in order), with no deadline. At most MAX_QUEUED jobs wait in
  // all, and at most PER_CONNECTION of one connection. ANSWER_WITHIN 0: no deadline.
  StorePool(int threads, std::size_t maxQueued, std::size_t perConnection,
            std::chrono::milliseconds answerWithin = std::chrono::milliseconds(0));
  ~StorePool();  // queued jobs are dropped; running ones finish
  StorePool(const StorePool&) = delete;
  StorePool& operator=(const StorePool&) = delete;

  // Runs WORK and hands what it returns to ANSWER, or hands LATE to ANSWER if the deadline
  // passes first; ANSWER is called once at most, on a pool thread. CONNECTION orders the jobs
  // of one connection; null: none. False when the queue is full or the pool is stopping: the
  // job was not taken and ANSWER is not called.
  bool Post(const void* connection, Work work, Answer answer, std::string late);
  // Drops what is queued and takes no more; running jobs finish.
  void Stop();

 private:
  struct Job;
  struct Lane {
    std::deque<std::shared_ptr<Job>> jobs;
    bool running = false;
  };
  void Run();
  void Watch();
  static void Settle(Job& job, std::string reply);

  std::mutex mu_;
  std::condition_variable cv_, watchCv_;
  std::unordered_map<std::uintptr_t, Lane> lanes_;
  std::deque<std::uintptr_t> ready_;  // lanes with a job and none running, in turn
  std::multimap<std::chrono::steady_clock::time_point, std::weak_ptr<Job>> deadlines_;
  std::size_t queued_ = 0;
  std::uintptr_t loose_ = 0;  // keys for jobs of no connection
  const std::size_t max_, perConnection_;
  const std::chrono::milliseconds answerWithin_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
  std::thread watcher_;
};

}  // namespace qv::games
