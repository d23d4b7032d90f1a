/*
 * Runs coroutine steps cooperatively: starting a step resumes it straight away, and each wait
 * files its state in a queue that one of the scheduler's phase methods drains later. Resumptions
 * go through Resume, which then finishes or destroys the step if it ended or was told to stop. The
 * shared StepState outlives the coroutine frame, so queues and handles may still hold it after the
 * frame is gone.
 */
#include "engine/step.h"

#include <algorithm>
#include <exception>

#include "engine/log.h"

namespace qv {

namespace {
// A resumed step's scheduler, found from the frame that awaits.
Scheduler& SchedulerOf(Step::Handle h) { return *h.promise().state->scheduler; }
}  // namespace

void Step::promise_type::unhandled_exception() {
  try {
    // Rethrows the exception in flight to learn its type. It goes no further: the step then counts
    // as ended, and steps awaiting it resume as usual.
    throw;
  } catch (const std::exception& e) {
    log::Error("timed step {} failed: {}", state->name, e.what());
  } catch (...) {
    log::Error("timed step {} failed", state->name);
  }
}

const std::string& Step::Name() const {
  static const std::string none;
  return h_ ? h_.promise().state->name : none;
}

bool Step::await_suspend(Handle parent) {
  auto& sched = SchedulerOf(parent);
  auto parentState = parent.promise().state;
  // Read before the move below, which empties this Step and with it the name.
  std::string own = Name().empty() ? "step" : Name();
  std::string name = parentState->name.empty() ? own : parentState->name + "/" + own;
  StepHandle child = sched.Start(std::move(*this), parentState->owner, std::move(name));
  // A child that has already ended has handed off its joiners, so a parent added now would never
  // be woken.
  if (!child.Running()) return false;  // ended at once: the parent carries straight on
  child.State()->joiners.push_back(parentState);
  return true;
}

void StepHandle::Stop() {
  if (state_ && !state_->done && state_->scheduler) state_->scheduler->Stop(state_);
}

void StepHandle::await_suspend(Step::Handle waiter) { state_->joiners.push_back(waiter.promise().state); }

void Wait::await_suspend(Step::Handle h) const {
  auto& s = SchedulerOf(h);
  s.AddTimer(s.Now(clock) + seconds, h.promise().state, clock);
}
void NextFrame::await_suspend(Step::Handle h) const { SchedulerOf(h).AddNextFrame(h.promise().state); }
void FixedUpdate::await_suspend(Step::Handle h) const { SchedulerOf(h).AddFixed(h.promise().state); }
void WaitUntil::await_suspend(Step::Handle h) { SchedulerOf(h).AddUntil(std::move(pred), h.promise().state); }

Scheduler::~Scheduler() { StopEverything(); }

StepHandle Scheduler::Start(Step step, const void* owner, std::string name) {
  auto h = step.Release();
  if (!h) return {};
  auto state = h.promise().state;
  state->handle = h;
  state->scheduler = this;
  state->owner = owner;
  if (!name.empty()) state->name = std::move(name);
  all_.push_back(state);
  Resume(state);
  return StepHandle(state);
}

void Scheduler::Resume(const std::shared_ptr<StepState>& s) {
  if (s->done || s->stopRequested || s->running) return;
  s->running = true;
  // Raised before the step runs, so waits it registers carry the new count. If a signal and a
  // timer were both filed at 4, whichever resumes the step makes it 5 and the other no longer
  // matches.
  ++s->epoch;
  s->handle.resume();
  s->running = false;
  if (s->handle.done())
    Finish(s);
  else if (s->stopRequested)
    Destroy(s);
}

void Scheduler::Finish(const std::shared_ptr<StepState>& s) {
  // Taken out first because Destroy clears the list. Joiners resume only after the child's locals
  // are gone.
  auto joiners = std::move(s->joiners);
  Destroy(s);
  for (auto& j : joiners) Resume(j);
}

void Scheduler::Destroy(const std::shared_ptr<StepState>& s) {
  if (s->done) return;
  // Set before the frame goes, so a local's destructor that calls Stop on this step returns early.
  s->done = true;
  s->joiners.clear();
  auto h = std::exchange(s->handle, {});
  if (h) h.destroy();  // runs the destructors of the step's locals
  // Searched only now, since those destructors may themselves change all_.
  auto it = std::find(all_.begin(), all_.end(), s);
  if (it != all_.end()) {
    *it = std::move(all_.back());
    all_.pop_back();
  }
}

void Scheduler::Stop(const std::shared_ptr<StepState>& s) {
  if (s->done) return;
  s->stopRequested = true;
  if (!s->running) Destroy(s);  // a step stopping itself is destroyed when it next suspends
}

void Scheduler::StopAll(const void* owner) {
  std::vector<std::shared_ptr<StepState>> victims;
  for (auto& s : all_)
    if (s->owner == owner) victims.push_back(s);
  for (auto& s : victims) Stop(s);
}

void Scheduler::StopEverything() {
  // A copy, because Destroy reorders and shrinks all_ during the loop.
  auto victims = all_;
  for (auto& s : victims) Stop(s);
  nextFrame_.clear();
  thisFrame_.clear();
  fixed_.clear();
  until_.clear();
  woken_.clear();
  for (auto& t : timers_) t = {};
}

void Scheduler::AddTimer(double wakeAt, std::shared_ptr<StepState> s, Clock c) {
  const uint64_t epoch = s->epoch;
  // Equal deadlines wake in order of registration through seq_.
  timers_[static_cast<int>(c)].push({wakeAt, seq_++, std::move(s), epoch});
}

void Scheduler::BeginFrame() {
  thisFrame_.clear();
  thisFrame_.swap(nextFrame_);
}

void Scheduler::RunFixedUpdate() {
  // Steps that wait again while resuming land in the emptied fixed_ and run at the next fixed
  // update, not in this loop.
  auto ready = std::move(fixed_);
  fixed_.clear();
  for (auto& s : ready) Resume(s);
}

void Scheduler::RunSignals() {
  auto ready = std::exchange(woken_, {});
  for (auto& w : ready)
    if (w.state->epoch == w.epoch) Resume(w.state);
}

void Scheduler::RunNextFrame() {
  auto ready = std::move(thisFrame_);
  thisFrame_.clear();
  for (auto& s : ready) Resume(s);
}

void Scheduler::RunTimers() {
  for (auto clock : {Clock::Game, Clock::Real}) {
    auto& timers = timers_[static_cast<int>(clock)];
    // Small slack so that sums of frame times that should meet a wait exactly do meet it.
    const double now = Now(clock) + 1e-9;
    while (!timers.empty() && timers.top().at <= now) {
      // Copied and popped before resuming, as the step may push new timers.
      auto t = timers.top();
      timers.pop();
      if (t.state->epoch == t.epoch) Resume(t.state);  // else the wait ended another way
    }
  }
}

void Scheduler::RunWaitUntil() {
  auto pending = std::move(until_);
  until_.clear();
  for (auto& u : pending) {
    // Skips the predicate too, which may refer to locals of the destroyed frame.
    if (u.state->done) continue;
    if (u.pred())
      Resume(u.state);
    else
      until_.push_back(std::move(u));
  }
}

size_t Scheduler::ActiveCount() const { return all_.size(); }

std::vector<std::string> Scheduler::Names() const {
  std::vector<std::string> out;
  for (auto& s : all_) out.push_back(s->name);
  return out;
}

}  // namespace qv
