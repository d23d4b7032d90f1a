#pragma once
// Timed steps: C++20 coroutines resumed by the scene's scheduler on the main thread.
//
//   Step ShowToast(std::string text) {
//     panel->SetActive(true);
//     co_await Wait(2.5);
//     panel->SetActive(false);
//   }
//   StepHandle h = StartStep(ShowToast("hi"));   // runs at once up to the first wait
//
// Awaiting into a local first is required with g++ 12 (see DESIGN.md); never co_await inside
// a braced initialiser.
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class Scheduler;

struct StepState {
  std::coroutine_handle<> handle;
  Scheduler* scheduler = nullptr;
  const void* owner = nullptr;
  std::string name;
  bool done = false;
  bool running = false;
  bool stopRequested = false;
  std::vector<std::shared_ptr<StepState>> joiners;  // steps awaiting this one
};

class Step {
 public:
  struct promise_type {
    std::shared_ptr<StepState> state = std::make_shared<StepState>();
    Step get_return_object() { return Step(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception();
  };
  using Handle = std::coroutine_handle<promise_type>;

  Step() = default;
  explicit Step(Handle h) : h_(h) {}
  Step(Step&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Step& operator=(Step&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  ~Step() { Reset(); }

  // Gives up ownership of the coroutine frame (to the scheduler).
  Handle Release() { return std::exchange(h_, {}); }
  bool Valid() const { return static_cast<bool>(h_); }

  // co_await SubStep(): runs the child step; the parent resumes when it ends.
  bool await_ready() const noexcept { return !h_; }
  bool await_suspend(Handle parent);
  void await_resume() const noexcept {}

 private:
  void Reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
  Handle h_;
};

// A handle to a started step. Copyable; a default handle is "no step".
class StepHandle {
 public:
  StepHandle() = default;
  explicit StepHandle(std::shared_ptr<StepState> s) : state_(std::move(s)) {}
  bool Running() const { return state_ && !state_->done && !state_->stopRequested; }
  explicit operator bool() const { return static_cast<bool>(state_); }
  // Stops the step; safe on a default, finished or already stopped handle.
  void Stop();
  const std::shared_ptr<StepState>& State() const { return state_; }

  // co_await handle: resumes when that step ends.
  bool await_ready() const noexcept { return !Running(); }
  void await_suspend(Step::Handle waiter);
  void await_resume() const noexcept {}

 private:
  std::shared_ptr<StepState> state_;
};

// ---- awaitables -----------------------------------------------------------------------------

// Waits SECONDS of scaled game time (a time scale of 0 holds it).
struct Wait {
  double seconds;
  explicit Wait(double s) : seconds(s) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(Step::Handle h) const;
  void await_resume() const noexcept {}
};

// Resumes in the next frame.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Step::Handle h) const;
  void await_resume() const noexcept {}
};

// Resumes after the next fixed-rate update (every 0.02 s of scaled time).
struct FixedUpdate {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Step::Handle h) const;
  void await_resume() const noexcept {}
};

// Resumes at the end of the first frame in which PRED holds (checked once a frame).
struct WaitUntil {
  std::function<bool()> pred;
  explicit WaitUntil(std::function<bool()> p) : pred(std::move(p)) {}
  bool await_ready() const { return pred(); }
  void await_suspend(Step::Handle h);
  void await_resume() const noexcept {}
};

// ---- scheduler --------------------------------------------------------------------------------

// One per scene: every step of a scene lives here and ends with it.
class Scheduler {
 public:
  explicit Scheduler(const double* scaledTime) : time_(scaledTime) {}
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts STEP at once (it runs up to its first wait) and returns its handle.
  StepHandle Start(Step step, const void* owner = nullptr, std::string name = {});
  void StopAll(const void* owner);
  void StopEverything();

  // Frame phases, called by the engine in this order.
  void BeginFrame();       // takes the next-frame list of this frame
  void RunFixedUpdate();   // once per fixed step
  void RunNextFrame();     // resumes what was waiting for this frame
  void RunTimers();        // resumes waits that have run out
  void RunWaitUntil();     // checks the conditions

  size_t ActiveCount() const;
  double Now() const { return *time_; }

  // Used by the awaitables.
  void AddTimer(double wakeAt, std::shared_ptr<StepState> s);
  void AddNextFrame(std::shared_ptr<StepState> s) { nextFrame_.push_back(std::move(s)); }
  void AddFixed(std::shared_ptr<StepState> s) { fixed_.push_back(std::move(s)); }
  void AddUntil(std::function<bool()> pred, std::shared_ptr<StepState> s) {
    until_.push_back({std::move(pred), std::move(s)});
  }
  void Resume(const std::shared_ptr<StepState>& s);
  void Stop(const std::shared_ptr<StepState>& s);

 private:
  struct Timer {
    double at;
    uint64_t seq;
    std::shared_ptr<StepState> state;
    bool operator>(const Timer& o) const { return at > o.at || (at == o.at && seq > o.seq); }
  };
  struct Until {
    std::function<bool()> pred;
    std::shared_ptr<StepState> state;
  };
  void Finish(const std::shared_ptr<StepState>& s);
  void Destroy(const std::shared_ptr<StepState>& s);

  const double* time_;
  uint64_t seq_ = 0;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
  std::vector<std::shared_ptr<StepState>> nextFrame_, thisFrame_, fixed_;
  std::vector<Until> until_;
  std::vector<std::shared_ptr<StepState>> all_;  // every live step, for StopAll
};

}  // namespace qv
