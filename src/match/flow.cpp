/*
 * Plays a match as one long step that takes each level through shuffle, four picks, the Police's
 * turn, the guess and the close. Taps, timers that run out, the deal and the clock's end become
 * Decisions, which Decide applies at once or, when a sink is set, sends out through it. Apply
 * queues them, Drain has Classify refuse, delay or accept each, and Take hands accepted moves to
 * the level step waiting in Next. Those checks rest on phase_, pick_ and level_. Configure must
 * come before Start, and Frame must keep being called to retry delayed decisions and notice the
 * clock's end.
 */
#include "match/flow.h"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

#include "engine/log.h"
#include "engine/random.h"

namespace qv::match {

namespace {
size_t U(int i) { return static_cast<size_t>(i); }
}  // namespace

int ComputerPlayer::TurnSeconds(Random& random) const { return random.Range(5, 15); }
int ComputerPlayer::GuessSeconds(Random& random) const { return random.Range(5, 15); }

// Alternates between the boxes: checker 0 gives box 1 and becomes 1, the next call gives box 2 and
// sets it back. The caller keeps checker, so the alternation carries on from level to level.
Guess ComputerPlayer::GuessOnTimeout(int& checker) const {
  if (checker == 0) {
    checker = 1;
    return {1, 0};
  }
  checker = 0;
  return {0, 1};
}

// Resumes the level step when Apply brings the decision it waits for.
struct MatchFlow::Await {
  MatchFlow& flow;
  // A decision accepted while the level step was in a timed wait is already here, and the step
  // goes on without suspending.
  bool await_ready() const noexcept { return flow.arrived_.has_value(); }
  // There is one slot for a waiting step, so only the level step may await Next.
  void await_suspend(Step::Handle h) { flow.waiting_ = h.promise().state; }
  Decision await_resume() {
    Decision d = *flow.arrived_;
    // Emptying the slot lets Drain look at the next decision and makes the following Next wait
    // afresh.
    flow.arrived_.reset();
    return d;
  }
};

MatchFlow::Await MatchFlow::Next() { return Await{*this}; }

void MatchFlow::Configure(Setup setup, Scheduler& steps, const void* owner, Random& random) {
  setup_ = std::move(setup);
  steps_ = &steps;
  owner_ = owner;
  random_ = &random;
  state_.serial = setup_.serial;
  state_.scoresheet = setup_.scoresheet;
  // The goal's value is loaded as minutes whatever the mode, but the clock is started for mode 1
  // alone. In the other modes a value above 0 stays put and keeps Frame's test for zero from
  // firing.
  min_ = setup_.goal.value;
  secs_ = 0;
  // The master deals the first level as soon as the match screen is there.
  if (!setup_.dealHere) dealJob_ = Run(DealWhenDue(level_), "deal");
}

// Steps are started under owner_, which is how StopAll ends them together when the match is over.
StepHandle MatchFlow::Run(Step step, const char* name) { return steps_->Start(std::move(step), owner_, name); }

// -1 from the opening of the suspect window until the level closes, 4 in the Police's turn,
// otherwise the 0-based pick.
int MatchFlow::turnCount() const {
  switch (phase_) {
    case Phase::Guessing:
    case Phase::Judged:
      return -1;
    case Phase::PoliceTurn:
      return 4;
    default:
      return pick_;
  }
}

// serial turns a turn position into a seat. During a reveal pick_ still names the seat whose card
// is being shown. The result is -1 in the remaining phases, so check the phase before passing it
// to Driver.
int MatchFlow::CurrentSeat() const {
  if (phase_ == Phase::Picking || phase_ == Phase::Revealing || phase_ == Phase::Shuffling) return state_.serial[U(pick_)];
  if (phase_ == Phase::PoliceTurn || phase_ == Phase::Guessing) return state_.serial[U(state_.police_indx)];
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Commands

void MatchFlow::Start() {
  if (phase_ != Phase::Waiting) return;
  // With clockAfterShuffle the clock waits for PlayLevel to start it. Otherwise PlayLevel's own
  // call finds it running and does nothing.
  if (setup_.goal.mode == 1 && !setup_.clockAfterShuffle) StartTimer();
  view_.ShowStarted(setup_.goal, levelCount_);
  Run(PlayLevel(), "level");
}

bool MatchFlow::DeckTapped() {
  if (phase_ != Phase::Picking && phase_ != Phase::PoliceTurn) return false;
  if (!mayAct_ || !Driver(CurrentSeat()).TakesTaps()) return false;
  // One tap a turn: a second one finds the deck gone.
  mayAct_ = false;
  view_.HideDeck();
  if (phase_ == Phase::Picking) {
    panelOpen_ = true;
    view_.OpenCardPanel(setup_.tutorial);
  } else {
    DecideTap({Decision::Kind::OpenWindow});
  }
  return true;
}

// card is 0-based. Closing the panel below makes a second tap fail until a later deck tap opens it
// again.
bool MatchFlow::CardTapped(int card) {
  if (phase_ != Phase::Picking || !panelOpen_ || card < 0 || card > 3 || !onTable_[U(card)]) return false;
  if (!Driver(CurrentSeat()).TakesTaps()) return false;
  // Online the deal must have come first, or the pick would wait behind it for ever.
  if (!setup_.dealHere && !dealt_) return false;
  panelOpen_ = false;
  // With a sink the pick counts only when it comes back, so until then the view shows it as
  // pending.
  if (sink_) view_.ShowPendingPick(card);
  DecideTap({Decision::Kind::Pick, card});
  return true;
}

bool MatchFlow::BoxTapped(int box) {
  if (phase_ != Phase::Guessing || (box != 1 && box != 2) || boxTapped_) return false;
  if (!Driver(CurrentSeat()).TakesTaps()) return false;
  // One guess a window: the box stays lit until the guess comes back.
  boxTapped_ = true;
  if (sink_) view_.ShowPendingBox(box);
  DecideTap({Decision::Kind::Guess, -1, box == 1 ? Guess{1, 0} : Guess{0, 1}});
  return true;
}

void MatchFlow::Decide(Decision d) {
  // Stamps the level and the 1-based pick, so pick_ 0 becomes turn 1. A copy that arrives late can
  // then be told from a move that is due now.
  if (d.level == 0) d.level = level_;
  if (d.kind == Decision::Kind::Pick && d.turn == 0) d.turn = pick_ + 1;
  if (!sink_) {
    Apply(d);
    return;
  }
  // What goes through the sink loses its local mark, so Classify judges it by its sender or the
  // master's mark.
  d.here = false;
  sink_(d);
}

void MatchFlow::DecideTap(Decision d) {
  // Read before Decide, because the decision may be accepted inside that call; the count then
  // differs and Resend stops at its first look.
  const int at = progress_;
  Decide(d);
  // A tap that does not come back (lost on a cut connection) is sent again.
  if (sink_) {
    // Decide stamped its own copy, so the one kept for sending again needs the same stamps.
    if (d.level == 0) d.level = level_;
    if (d.kind == Decision::Kind::Pick && d.turn == 0) d.turn = pick_ + 1;
    d.here = false;
    Run(Resend(d, at), "resend");
  }
}

namespace {
const char* KindName(Decision::Kind k) {
  switch (k) {
    case Decision::Kind::Pick: return "pick";
    case Decision::Kind::OpenWindow: return "suspect window";
    case Decision::Kind::Guess: return "guess";
    case Decision::Kind::CloseLevel: return "close";
    case Decision::Kind::TimeUp: return "clock's end";
    case Decision::Kind::Deal: return "deal";
  }
  return "?";
}
}  // namespace

// Never drops the decision and gives the reason in why, Later leaves it at the front of the queue,
// and Now lets Take have it. The order of the tests matters: the clock's end is settled before the
// level is compared, so it counts whichever level it was stamped with.
MatchFlow::Fit MatchFlow::Classify(const Decision& d, std::string& why) const {
  using K = Decision::Kind;
  if (phase_ == Phase::Over) {
    why = "the match is over";
    return Fit::Never;
  }
  const bool master = d.here || d.byMaster;
  if (d.kind == K::TimeUp) {
    if (!master) {
      why = "only the master ends the match";
      return Fit::Never;
    }
    return Fit::Now;
  }
  // Level 0 means unstamped and passes. Copies left over from a level that has closed stop here.
  if (d.level != 0 && d.level != level_) {
    why = fmt::format("it is for level {}, this is level {}", d.level, level_);
    return Fit::Never;
  }
  switch (d.kind) {
    case K::Deal: {
      if (!master) {
        why = "only the master deals";
        return Fit::Never;
      }
      // DealWhenDue may send several deals for a level; the first one accepted stands.
      if (dealt_) {
        why = "the level has its deal";
        return Fit::Never;
      }
      const bool beforeFirstCard =
          phase_ == Phase::Waiting || phase_ == Phase::Shuffling || (phase_ == Phase::Picking && pick_ == 0);
      if (!beforeFirstCard) {
        why = "the level's first card is taken";
        return Fit::Never;
      }
      // Sorts a copy, since the order of d.roles decides who gets which role. A deal with one role
      // twice and another missing differs from the sorted full set and is refused.
      auto roles = d.roles;
      std::sort(roles.begin(), roles.end());
      std::array<std::string, 4> all;
      for (size_t i = 0; i < 4; ++i) all[i] = std::string(rules::playerTypes[i]);
      std::sort(all.begin(), all.end());
      if (roles != all) {
        why = "not one of each role";
        return Fit::Never;
      }
      return Fit::Now;
    }
    case K::CloseLevel:
      if (!master) {
        why = "only the master closes a level";
        return Fit::Never;
      }
      // The phase is already Judged during the booking delay. A close that arrives then is
      // accepted and kept in arrived_ until the points are booked and the level step asks for it.
      if (phase_ != Phase::Judged) {
        why = "the level is not judged";
        return Fit::Never;
      }
      return Fit::Now;
    case K::Pick: {
      // The pick the level waits for next: in a shuffle or a reveal it is still coming.
      int next = pick_ + 1;
      bool ready = phase_ == Phase::Picking;
      // pick_ moves on only after the reveal. While the first card is revealed pick_ is 0 and pick
      // 2 is expected; during the fourth, next becomes 5 and the test below refuses further picks.
      if (phase_ == Phase::Revealing) next = pick_ + 2;
      if (phase_ != Phase::Waiting && phase_ != Phase::Shuffling && phase_ != Phase::Picking &&
          phase_ != Phase::Revealing)
        next = 0;
      const int turn = d.turn != 0 ? d.turn : next;
      if (next == 0 || turn != next || next > 4) {
        why = fmt::format("pick {} is not the pick the level waits for", turn);
        return Fit::Never;
      }
      // The sender and the card are checked only once the pick is due, because CurrentSeat still
      // names the previous seat during a reveal.
      if (!ready) return Fit::Later;
      if (!d.here && !d.byMaster && d.by != CurrentSeat()) {
        why = "not the turn of the sender";
        return Fit::Never;
      }
      if (!setup_.dealHere && !dealt_) {
        why = "the level has no deal yet";
        return Fit::Never;
      }
      if (d.card < 0 || d.card > 3 || !onTable_[U(d.card)]) {
        why = fmt::format("card {} is not on the table", d.card);
        return Fit::Never;
      }
      return Fit::Now;
    }
    case K::OpenWindow:
      // The Police's turn follows the fourth reveal, so a request to open the window can wait
      // there; during earlier reveals it is refused.
      if (phase_ == Phase::Revealing && pick_ == 3) return Fit::Later;
      if (phase_ != Phase::PoliceTurn) {
        why = "it is not the Police's turn";
        return Fit::Never;
      }
      if (!d.here && !d.byMaster && d.by != CurrentSeat()) {
        why = "not the turn of the sender";
        return Fit::Never;
      }
      return Fit::Now;
    case K::Guess: {
      if (phase_ != Phase::Guessing) {
        why = "the suspect window is not open";
        return Fit::Never;
      }
      if (!d.here && !d.byMaster && d.by != CurrentSeat()) {
        why = "only the police player names the culprit";
        return Fit::Never;
      }
      const Guess g = d.guess;
      // {0, 0}, neither box, is accepted as a guess; {1, 1} is not.
      const bool known = (g.box1 == 1 && g.box2 == 0) || (g.box1 == 0 && g.box2 == 1) || (g.box1 == 0 && g.box2 == 0);
      if (!known) {
        why = "no such choice";
        return Fit::Never;
      }
      return Fit::Now;
    }
    case K::TimeUp:
      break;
  }
  return Fit::Now;
}

void MatchFlow::Apply(const Decision& d) {
  inbox_.push_back(d);
  Drain();
}

void MatchFlow::Drain() {
  // Take may resume the level step, which can lead back to Apply. The nested call only queues its
  // decision and the loop already running picks it up, so decisions are handled one after another.
  if (draining_) return;
  draining_ = true;
  // One at a time: the level step takes what it waits for before the next is looked at.
  while (!inbox_.empty() && !arrived_) {
    std::string why;
    const Fit f = Classify(inbox_.front(), why);
    // A delayed decision also holds back those behind it, which keeps their order. Frame looks
    // again.
    if (f == Fit::Later) break;
    const Decision d = inbox_.front();
    inbox_.pop_front();
    if (f == Fit::Never) {
      log::Error("Match flow: {} (card {}, level {}, pick {}) from seat {} refused: {}", KindName(d.kind), d.card,
                 d.level, d.turn, d.by, why);
      continue;
    }
    Take(d);
  }
  draining_ = false;
}

void MatchFlow::Take(const Decision& d) {
  using K = Decision::Kind;
  // Counts accepted decisions; Resend compares it to learn that the match has moved on.
  ++progress_;
  if (d.kind == K::TimeUp) {
    view_.ShowTimeUp();
    // Set back so that the clock's test does not fire again.
    min_ = setup_.goal.value;
    goToResultActivity("time");
    return;
  }
  if (d.kind == K::Deal) {
    // The roles go by turn position: roles[0] belongs to whoever picks first, whichever card that
    // is.
    state_.randomindexgen = d.roles;
    gone_ = d.gone;
    dealt_ = true;
    dealJob_.Stop();
    log::Info("<{}_{}\n _{}_{}>", d.roles[0], d.roles[1], d.roles[2], d.roles[3]);
    return;
  }
  // Taken by the level step at once, or where it next waits for a decision.
  arrived_ = d;
  // The slot is cleared before the step resumes, because the step may reach its next wait inside
  // this call and store itself there again.
  if (auto level = std::exchange(waiting_, {})) steps_->Resume(level);
}

void MatchFlow::EndByClock() {
  // Frame finds the clock at zero again and again; endSent_ lets the end go out once.
  if (phase_ == Phase::Over || endSent_) return;
  endSent_ = true;
  Decide({Decision::Kind::TimeUp});
}

// Corrects a running clock to a given number of seconds, so 125 shows as 2:05. TOTAL_SECONDS_
// stays as it was, and the fill keeps measuring against the full time.
void MatchFlow::SyncClock(int secondsLeft) {
  if (!clockRunning_ || phase_ == Phase::Over) return;
  secondsLeft = std::max(0, secondsLeft);
  if (secondsLeft == min_ * 60 + secs_) return;
  min_ = secondsLeft / 60;
  secs_ = secondsLeft % 60;
  totalSeconds_ = secondsLeft;
  view_.ShowClock(min_, secs_);
}

// Lives as long as its level has no deal. A device that is not master looks again every quarter
// second, so one that becomes master later takes over the dealing.
Step MatchFlow::DealWhenDue(int level) {
  while (level_ == level && !dealt_) {
    if (Master()) {
      // Drawn into a scratch state: state_ takes its roles only from an accepted deal, and each
      // repeat here draws new ones.
      rules::RuleState draw;
      rules::randomlyValueAssignedPart(draw, *random_);
      Decision d{Decision::Kind::Deal};
      d.roles = draw.randomindexgen;
      Decide(d);
      co_await Wait(kResendSeconds);
    } else {
      co_await Wait(0.25);
    }
  }
}

Step MatchFlow::CloseWhenDue(int level) {
  co_await Wait(4);
  // Ends by itself once the level number or the phase has moved on, and passes to a new master as
  // the deal does.
  while (level_ == level && phase_ == Phase::Judged) {
    if (Master()) {
      Decide({Decision::Kind::CloseLevel});
      co_await Wait(kResendSeconds);
    } else {
      co_await Wait(0.25);
    }
  }
}

Step MatchFlow::Resend(Decision d, int at) {
  while (true) {
    co_await Wait(kResendSeconds);
    // Any accepted decision ends the resending, not just this one. Should both copies arrive,
    // Classify refuses the second by its turn or phase.
    if (progress_ != at || phase_ == Phase::Over) co_return;
    if (d.kind == Decision::Kind::Pick && !onTable_[U(d.card)]) co_return;
    log::Info("Match flow: the {} has not come back; sent again", KindName(d.kind));
    sink_(d);
  }
}


void MatchFlow::StartTimer() {
  if (clockRunning_) return;
  clockRunning_ = true;
  view_.ShowClock(min_, secs_);
  totalSeconds_ = min_ * 60 + secs_;
  // The full length is kept for the fill: a 3:00 clock gives 180, and after 45 seconds the fill is
  // 135 / 180 = 0.75.
  TOTAL_SECONDS_ = totalSeconds_;
  Run(second(), "second");
}

void MatchFlow::Frame() {
  // Comes first so that a decision that had to wait for a reveal or the shuffle is taken as soon
  // as the phase allows it.
  Drain();
  if (phase_ == Phase::Over || min_ != 0 || secs_ != 0 || !setup_.clockEndsHere || !Master()) return;
  EndByClock();
}

// ---------------------------------------------------------------------------------------------
// One level, top to bottom

Step MatchFlow::PlayLevel() {
  // Only the opening level announces the person's turn during the shuffle.
  bool first = true;
  while (true) {
    // Shuffle: 2 s in which no card can be taken.
    phase_ = Phase::Shuffling;
    levelBegan_ = steps_->Now();
    pick_ = 0;
    onTable_ = {true, true, true, true};
    panelOpen_ = false;
    view_.ShowShuffle(true);
    AnnounceFirstPicker(first);
    // Configure already started the first level's deal, hence the test for a running job; later
    // levels get theirs here.
    if (!setup_.dealHere && !dealt_ && !dealJob_.Running()) dealJob_ = Run(DealWhenDue(level_), "deal");
    co_await Wait(2);
    view_.ShowShuffle(false);
    if (setup_.goal.mode == 1) StartTimer();
    phase_ = Phase::Picking;
    AssignTurnTimerToPlayer(state_.serial[0]);
    if (setup_.tutorial) view_.ShowDeckHand();

    // Four picks: each waits for its seat's card, reveals it and hands the turn on.
    for (int k = 0; k < 4; ++k) {
      const int s = state_.serial[U(k)];
      const Decision pick = co_await Next();
      // Set before the waits below, so that an early pick by the next seat is held back rather
      // than refused.
      phase_ = Phase::Revealing;
      panelOpen_ = false;
      // The timer has to stop before pick_ moves on. It repeats its pick through Decide, which
      // stamps the current turn, and a survivor would play for the next seat.
      turnTimer_.Stop();
      if (timed_) view_.HideTurnTimer(s);
      view_.CloseCardPanel();
      onTable_[U(pick.card)] = false;
      // The level's record begins with its first pick. It keeps its own copy of serial, as the
      // order is sorted again between levels; cards go by turn position, points by seat.
      if (k == 0) history_.push_back({level_, {}, {-1, -1, -1, -1}, state_.serial, {}, {}, gone_});
      history_.back().cards[U(k)] = pick.card;
      view_.TakeCard(pick.card);
      deleteCard_ = k + 1;
      log::Info("Cards taken: {}", deleteCard_);
      if (k == 0 && setup_.dealHere) {
        if (setup_.tutorial)
          state_.randomindexgen = setup_.tutorialDeal;
        else
          rules::randomlyValueAssignedPart(state_, *random_);
      }
      // The role comes from the turn position k and not from the card: whoever picks first gets
      // role 0 even when taking card 3.
      const std::string role = state_.randomindexgen[U(k)];
      if (k == 0) history_.back().deal = state_.randomindexgen;
      view_.ShowTravel(s, true);
      rules::RecordReveal(state_, k);
      co_await Wait(1.3);
      view_.ShowTravel(s, false);
      const bool culprit = role == rules::kRobber || role == rules::kThief;
      // Only a Robber or Thief can stay face down, and only when the seat's driver does not show
      // its own culprit.
      view_.RevealCard(s, role, !culprit || Driver(s).SeesOwnCulprit());

      if (k < 3) {
        const int n = state_.serial[U(k + 1)];
        pick_ = k + 1;
        phase_ = Phase::Picking;
        const SeatDriver& next = Driver(n);
        mayAct_ = next.TakesTaps();
        if (next.OwnsDevice()) view_.ShowYourTurn();
        if (next.TakesTaps() && !next.OwnsDevice() && setup_.tutorial) view_.ShowDeckHand();
        view_.ShowTurn(n, false, state_.detect_culprit);
        for (int j = 0; j <= k; ++j) view_.ShowTurnLight(state_.serial[U(j)], false);
        view_.ShowTurnLight(n, true);
        AssignTurnTimerToPlayer(n);
      } else {
        const int p = state_.serial[U(state_.police_indx)];
        // Phase and pick_ change together with no wait between, so CurrentSeat never indexes
        // serial with 4. The phase must also be set before the timer starts, since the timer reads
        // it to choose between a pick and the suspect window.
        pick_ = 4;
        phase_ = Phase::PoliceTurn;
        mayAct_ = Driver(p).TakesTaps();
        if (Driver(p).OwnsDevice()) view_.ShowYourTurn();
        view_.HideTurnLights();
        if (setup_.tutorial) view_.ShowDeckHand();
        view_.ShowTurnLight(p, true);
        AssignTurnTimerToPlayer(p);
        view_.ShowTurn(p, true, state_.detect_culprit);
      }
      Run(DeckBack(), "deck");
    }

    // The Police's turn: the suspect window opens on a tap or when the turn time is up.
    const Decision open = co_await Next();
    (void)open;
    const int police = state_.serial[U(state_.police_indx)];
    turnTimer_.Stop();
    if (timed_) view_.HideTurnTimer(police);
    log::Info("Cards taken: {}", deleteCard_);
    deleteCard_ = 0;
    // Guesses are accepted from here on, so the phase is set before the window and its timer
    // start.
    phase_ = Phase::Guessing;
    boxTapped_ = false;
    FindTheCulpritWindow();
    levelCount_ += 1;
    Run(DeckBack(), "deck");

    // The guess, judged at once; the points a second later; the level closes 4 s after that.
    const Decision guess = co_await Next();
    guessTimer_.Stop();
    state_.box1 = guess.guess.box1;
    state_.box2 = guess.guess.box2;
    // Leaving Guessing makes any second guess, tapped or timed, count as too late.
    phase_ = Phase::Judged;
    const rules::Judgement j = rules::Judge(state_);
    rules::ApplyJudgement(state_, j);
    view_.ShowResult(j, state_.serial[U(state_.theif_indx)], state_.serial[U(state_.robber_indx)]);
    view_.HideSuspectWindow();
    co_await Wait(setup_.bookingDelay);
    // Every device books the level itself from the same decisions; a seat gone for good
    // scores nothing more.
    {
      const std::array<int, 4> points = rules::LevelPoints(state_);
      LevelRecord& r = history_.back();
      r.guess = guess.guess;
      for (int t = 0; t < 4; ++t) {
        const int seat = state_.serial[U(t)];
        // gone_ holds one bit a seat: with gone_ = 4, seat 2 gives (4 >> 2) & 1 = 1 and scores 0.
        // The scoresheet is indexed by turn position, the record by seat.
        const int p = (gone_ >> seat) & 1 ? 0 : points[U(t)];
        state_.scoresheet[U(t)] += p;
        r.points[U(seat)] = p;
      }
    }
    bookedLevel_ = level_;
    view_.ShowScores(state_);
    closeJob_ = Run(CloseWhenDue(level_), "close");
    const Decision close = co_await Next();
    (void)close;
    closeJob_.Stop();
    history_.back().took = steps_->Now() - levelBegan_;

    view_.ShowLevelClosed();
    pick_ = 0;
    // Raising the level shuts out late copies for the old one. A deal for the new level that
    // arrived before this was refused and has to be sent again.
    level_ += 1;
    dealt_ = false;
    gone_ = 0;
    // The finish is tested before the order is sorted, so the final scores go out in the order
    // they were booked.
    if (checkFinishingCodition()) co_return;
    rules::sortSerialByScore(state_);
    if (setup_.tutorial) {
      setup_.tutorial = false;
      view_.TutorialDone();
    }
    first = false;
  }
}

void MatchFlow::AnnounceFirstPicker(bool atStart) {
  const int s = state_.serial[0];
  // This runs during the shuffle, but DeckTapped still refuses taps until the phase becomes
  // Picking.
  mayAct_ = Driver(s).TakesTaps();
  if (Driver(s).OwnsDevice() && atStart) view_.ShowYourTurn();
  view_.ShowTurn(s, false, state_.detect_culprit);
  view_.HideTurnLights();
  view_.ShowTurnLight(s, true);
}

void MatchFlow::AssignTurnTimerToPlayer(int index) {
  const int v = Driver(index).TurnSeconds(*random_);
  // A driver that gives 0 seconds has no turn timer: the turn then lasts until a decision arrives.
  timed_ = v > 0;
  if (timed_) turnTimer_ = Run(StartTurnTimer(v, index), "StartTurnTimer");
}

void MatchFlow::FindTheCulpritWindow() {
  const int p = state_.serial[U(state_.police_indx)];
  const SeatDriver& police = Driver(p);
  // Drawn before the later draw in this method; swapping them would change the numbers both get.
  const int guessTime = police.GuessSeconds(*random_);
  rules::AssignSuspectBoxes(state_);
  // Turn positions in box order: first is whoever sits in box 1. They are turned into seats for
  // the view.
  const int first = state_.theif_is_in_first_indx == 1 ? state_.theif_indx : state_.robber_indx;
  const int other = state_.theif_is_in_first_indx == 1 ? state_.robber_indx : state_.theif_indx;
  view_.ShowSuspectWindow(p, police.IsComputer(), police.OwnsDevice(), state_.detect_culprit,
                          {state_.serial[U(first)], state_.serial[U(other)]});
  guessTimer_ = Run(PoliceTurnTimer(guessTime), "PoliceTurnTimer");
  // This draw once chose the tutorial hand's box; it is still drawn so that every later
  // number of the match is the same.
  random_->Range(5, 15);
  // The tutorial teaches the right answer: the hand points at the box of the culprit sought.
  const bool targetFirst =
      state_.detect_culprit ? state_.theif_is_in_first_indx == 1 : state_.robber_is_in_first_indx == 1;
  if (setup_.tutorial) view_.ShowSuspectHand(targetFirst ? 1 : 2);
  view_.TurnCardsDown();
}

bool MatchFlow::checkFinishingCodition() {
  if (setup_.goal.mode == 3) {
    view_.ShowLevelGoal(levelCount_);
    // The goal must be passed, not just reached: a value of 3 ends the match when levelCount_ is
    // 4.
    if (setup_.goal.value < levelCount_) {
      goToResultActivity("levels");
      return true;
    }
  } else if (setup_.goal.mode == 2) {
    for (int score : state_.scoresheet) {
      if (score >= setup_.goal.value) {
        goToResultActivity("score");
        return true;
      }
    }
  }
  return false;
}

void MatchFlow::goToResultActivity(const std::string& reason) {
  if (phase_ == Phase::Over) return;
  // Set before the steps stop and the view hears of it, so that decisions arriving from then on
  // are refused.
  phase_ = Phase::Over;
  steps_->StopAll(owner_);
  view_.MatchOver(reason, state_);
}

// ---------------------------------------------------------------------------------------------
// Timers

Step MatchFlow::StartTurnTimer(int v, int serial) {
  const int seat = serial;
  const SeatDriver& driver = Driver(seat);
  float f = 1;
  // Ticks once a second from T0; looks every quarter second whether the seat has gone, whose
  // turn then ends kDepartedSeconds later.
  const double t0 = steps_->Now();
  double end = t0 + (driver.Departed() ? std::min(v, kDepartedSeconds) : v);
  bool noted = driver.Departed();
  int i = 0;
  while (steps_->Now() < end - 1e-6) {
    // Ticks are measured from t0 rather than added up, so the short waits cause no drift. The
    // small tolerance absorbs rounding in the sums.
    if (i < v && steps_->Now() >= t0 + i - 1e-6) {
      // The fill drops at the start of each second: with v = 10 the first tick shows 0.9 and the
      // tenth about 0.
      f -= 1.0f / static_cast<float>(v);
      view_.ShowTurnTimer(seat, i + 1, f);
      // i counts from 0, so the warning starts with the 20th tick, 19 seconds into the turn. Turns
      // of 19 seconds or less never get it. From then on a person's taps on the deck and cards are
      // refused.
      if (i > 18) {
        if (!driver.IsComputer()) mayAct_ = false;
        panelOpen_ = false;
        view_.ShowTurnTimeWarning(seat, !driver.IsComputer());
      }
      ++i;
    }
    const double now = steps_->Now();
    const double wake = std::min(std::min(t0 + i, end), now + 0.25);
    co_await Wait(wake - now);
    if (!noted && driver.Departed()) {
      noted = true;
      // Can only shorten the turn; noted makes it happen once.
      end = std::min(end, steps_->Now() + kDepartedSeconds);
    }
  }
  view_.ShowTurnTimeUp(seat, driver.IsComputer(), phase_ == Phase::PoliceTurn);
  if (!driver.Departed()) co_await Wait(1);

  Decision d{Decision::Kind::OpenWindow};
  if (phase_ != Phase::PoliceTurn) {
    // The deal may still be on its way (a master who was cut off); the pick waits for it.
    while (!setup_.dealHere && !dealt_) co_await Wait(0.25);
    int card = -1;
    // The lowest free card is taken. A seat whose driver accepts no taps on this device is played
    // here by this path alone.
    if (!FirstFreeCard(card)) co_return;
    d = Decision{Decision::Kind::Pick, card};
  }
  // Played by its own device, or by whoever is master now, however late that becomes so;
  // the step ends when the decision comes back.
  while (true) {
    if (driver.DecidesOnTimeout() || Master()) {
      Decide(d);
      co_await Wait(kResendSeconds);
    } else {
      co_await Wait(0.25);
    }
  }
}

bool MatchFlow::FirstFreeCard(int& card) const {
  for (int i = 0; i < 4; ++i) {
    if (onTable_[U(i)]) {
      card = i;
      return true;
    }
  }
  return false;
}

Step MatchFlow::PoliceTurnTimer(int v) {
  const int p = state_.serial[U(state_.police_indx)];
  const SeatDriver& driver = Driver(p);
  const double t0 = steps_->Now();
  double end = t0 + (driver.Departed() ? std::min(v, kDepartedSeconds) : v);
  bool noted = driver.Departed();
  int i = 0;
  while (steps_->Now() < end - 1e-6) {
    if (i < v && steps_->Now() >= t0 + i - 1e-6) view_.ShowGuessTimer(++i);
    const double now = steps_->Now();
    const double wake = std::min(std::min(t0 + i, end), now + 0.25);
    co_await Wait(wake - now);
    if (!noted && driver.Departed()) {
      noted = true;
      end = std::min(end, steps_->Now() + kDepartedSeconds);
    }
  }
  view_.ShowGuessTimeUp();
  if (!driver.Departed()) co_await Wait(1);
  // Asked once, outside the loop, because a computer's answer flips checker1_; asking again for
  // each repeat would alternate the box.
  const Guess g = driver.GuessOnTimeout(checker1_);
  const Decision d{Decision::Kind::Guess, -1, g};
  while (true) {
    if (driver.DecidesOnTimeout() || Master()) {
      Decide(d);
      co_await Wait(kResendSeconds);
    } else {
      co_await Wait(0.25);
    }
  }
}

Step MatchFlow::second() {
  while (true) {
    co_await Wait(1);
    // Borrows a minute when the seconds are used up: 2:00 is followed by 1:59.
    if (secs_ > 0) {
      secs_ -= 1;
    } else if (min_ > 0) {
      min_ -= 1;
      secs_ = 59;
    }
    view_.ShowClock(min_, secs_);
    totalSeconds_ -= 1;
    view_.ShowClockFill(TOTAL_SECONDS_ > 0 ? static_cast<float>(totalSeconds_) / static_cast<float>(TOTAL_SECONDS_)
                                           : 0.0f);
  }
}

// Runs beside the level step, so the deck that a tap hid returns a second later without holding up
// the next turn.
Step MatchFlow::DeckBack() {
  co_await Wait(1);
  view_.ShowDeck();
  log::Info("None");
}

}  // namespace qv::match
