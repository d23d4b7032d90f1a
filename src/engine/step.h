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
// Waits name their clock: game time (scaled; a time scale of 0 holds it) by default, or real
// time (unscaled), which runs on while the game is paused. Steps wait for events through a
// Signal<T>, with or without a time limit. Every step has a name for logs and listings; a
// child step awaited by a step is called "parent/child".
//
// Awaiting into a local first is required with g++ 12 (see DESIGN.md); never co_await inside
// a braced initialiser.
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

class Scheduler;

// Game time is scaled (SetTimeScale(0) holds it); real time is the unscaled frame time.
enum class Clock { Game, Real };

struct StepState {
  std::coroutine_handle<> handle;
  Scheduler* scheduler = nullptr;
  const void* owner = nullptr;
  std::string name;
  bool done = false;
  bool running = false;
  bool stopRequested = false;
  // Counts resumptions. A wait that can end two ways (a signal or its time limit) registers
  // twice; the later wake-up finds the count moved on and is dropped.
  uint64_t epoch = 0;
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

  // The step's own name: started by a controller it is "Class.name", awaited by a step it is
  // "parent/name" ("parent/step" without one).
  Step Named(std::string name) && {
    if (h_) h_.promise().state->name = std::move(name);
    return std::move(*this);
  }
  const std::string& Name() const;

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

// Waits SECONDS of game time (a time scale of 0 holds it), or of real time.
struct Wait {
  double seconds;
  Clock clock;
  explicit Wait(double s, Clock c = Clock::Game) : seconds(s), clock(c) {}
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

// An event steps can wait for: a tap, a remote call, a report of the room client.
//
//   Signal<int> picked;                        // a field of the controller or service
//   int card = co_await picked;                // the next value emitted
//   auto guess = co_await picked.For(20);      // or std::nullopt after 20 s of game time
//   auto tap = co_await tapped.For(5, Clock::Real);
//   picked.Emit(2);                            // from a button, a message handler …
//
// Emit hands the value to every step waiting at that moment; they resume in the scheduler's
// signal phase (never inside Emit). A value emitted while no step waits is not kept. A step
// that is stopped, or whose scene ends, stops waiting. Signal<> carries no value.
template <class T = std::monostate>
class Signal {
  struct Waiter;

 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void Emit(T value = T{});
  // Steps waiting now.
  size_t Waiting() const;

  struct Next {
    Signal& signal;
    std::optional<T> got;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Step::Handle h) { signal.Add(h, &got); }
    T await_resume() { return std::move(*got); }
  };
  struct Timed {
    Signal& signal;
    double seconds;
    Clock clock;
    std::optional<T> got;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Step::Handle h);
    std::optional<T> await_resume() { return std::move(got); }
  };
  Next operator co_await() { return Next{*this, std::nullopt}; }
  // The next value, or std::nullopt once SECONDS of CLOCK have passed without one.
  Timed For(double seconds, Clock clock = Clock::Game) { return Timed{*this, seconds, clock, std::nullopt}; }

 private:
  struct Waiter {
    std::shared_ptr<StepState> state;
    uint64_t epoch;
    std::optional<T>* slot;  // in the waiting step's frame, alive while the wait is
    bool Live() const { return !state->done && !state->stopRequested && state->epoch == epoch; }
  };
  void Add(Step::Handle h, std::optional<T>* slot) {
    std::erase_if(waiters_, [](const Waiter& w) { return !w.Live(); });
    auto& st = h.promise().state;
    waiters_.push_back({st, st->epoch, slot});
  }
  std::vector<Waiter> waiters_;
};

// ---- scheduler --------------------------------------------------------------------------------

// One per scene: every step of a scene lives here and ends with it.
class Scheduler {
 public:
  // REAL_TIME is the unscaled clock; without one both clocks are SCALED_TIME.
  explicit Scheduler(const double* scaledTime, const double* realTime = nullptr)
      : time_{scaledTime, realTime ? realTime : scaledTime} {}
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
  void RunSignals();       // resumes the steps that signals have woken
  void RunNextFrame();     // resumes what was waiting for this frame
  void RunTimers();        // resumes waits that have run out
  void RunWaitUntil();     // checks the conditions

  size_t ActiveCount() const;
  // The names of the live steps, in no particular order (debugging).
  std::vector<std::string> Names() const;
  double Now(Clock c = Clock::Game) const { return *time_[static_cast<int>(c)]; }

  // Used by the awaitables.
  void AddTimer(double wakeAt, std::shared_ptr<StepState> s, Clock c = Clock::Game);
  // Queues S for the signal phase, unless it has moved on from the wait of EPOCH by then.
  void Wake(std::shared_ptr<StepState> s, uint64_t epoch) { woken_.push_back({std::move(s), epoch}); }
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
    uint64_t epoch;
    bool operator>(const Timer& o) const { return at > o.at || (at == o.at && seq > o.seq); }
  };
  struct Until {
    std::function<bool()> pred;
    std::shared_ptr<StepState> state;
  };
  void Finish(const std::shared_ptr<StepState>& s);
  void Destroy(const std::shared_ptr<StepState>& s);

  struct Woken {
    std::shared_ptr<StepState> state;
    uint64_t epoch;
  };
  const double* time_[2];  // by Clock
  uint64_t seq_ = 0;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_[2];
  std::vector<Woken> woken_;
  std::vector<std::shared_ptr<StepState>> nextFrame_, thisFrame_, fixed_;
  std::vector<Until> until_;
  std::vector<std::shared_ptr<StepState>> all_;  // every live step, for StopAll
};

template <class T>
void Signal<T>::Emit(T value) {
  auto waiting = std::exchange(waiters_, {});
  for (auto& w : waiting) {
    if (!w.Live()) continue;
    *w.slot = value;
    w.state->scheduler->Wake(w.state, w.epoch);
  }
}

template <class T>
size_t Signal<T>::Waiting() const {
  size_t n = 0;
  for (auto& w : waiters_) n += w.Live() ? 1 : 0;
  return n;
}

template <class T>
void Signal<T>::Timed::await_suspend(Step::Handle h) {
  signal.Add(h, &got);
  auto& st = h.promise().state;
  st->scheduler->AddTimer(st->scheduler->Now(clock) + seconds, st, clock);
}

}  // namespace qv
