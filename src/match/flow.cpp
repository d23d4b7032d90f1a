#include "match/flow.h"

#include <utility>

#include "engine/log.h"
#include "engine/random.h"

namespace qv::match {

namespace {
size_t U(int i) { return static_cast<size_t>(i); }
}  // namespace

int ComputerPlayer::TurnSeconds(Random& random) const { return random.Range(5, 15); }
int ComputerPlayer::GuessSeconds(Random& random) const { return random.Range(5, 15); }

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
  bool await_ready() const noexcept { return flow.arrived_.has_value(); }
  void await_suspend(Step::Handle h) { flow.waiting_ = h.promise().state; }
  Decision await_resume() {
    Decision d = *flow.arrived_;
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
  min_ = setup_.goal.value;
  secs_ = 0;
}

StepHandle MatchFlow::Run(Step step, const char* name) { return steps_->Start(std::move(step), owner_, name); }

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

int MatchFlow::CurrentSeat() const {
  if (phase_ == Phase::Picking || phase_ == Phase::Revealing || phase_ == Phase::Shuffling) return state_.serial[U(pick_)];
  if (phase_ == Phase::PoliceTurn || phase_ == Phase::Guessing) return state_.serial[U(state_.police_indx)];
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Commands

void MatchFlow::Start() {
  if (phase_ != Phase::Waiting) return;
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
    Decide({Decision::Kind::OpenWindow});
  }
  return true;
}

bool MatchFlow::CardTapped(int card) {
  if (phase_ != Phase::Picking || !panelOpen_ || card < 0 || card > 3 || !onTable_[U(card)]) return false;
  if (!Driver(CurrentSeat()).TakesTaps()) return false;
  panelOpen_ = false;
  Decide({Decision::Kind::Pick, card});
  return true;
}

bool MatchFlow::BoxTapped(int box) {
  if (phase_ != Phase::Guessing || (box != 1 && box != 2)) return false;
  if (!Driver(CurrentSeat()).TakesTaps()) return false;
  Decide({Decision::Kind::Guess, -1, box == 1 ? Guess{1, 0} : Guess{0, 1}});
  return true;
}

void MatchFlow::Decide(const Decision& d) {
  if (sink_)
    sink_(d);
  else
    Apply(d);
}

void MatchFlow::Apply(const Decision& d) {
  if (d.kind == Decision::Kind::TimeUp) {
    if (phase_ == Phase::Over) return;
    view_.ShowTimeUp();
    // Set back so that the clock's test does not fire again.
    min_ = setup_.goal.value;
    goToResultActivity("time");
    return;
  }
  bool fits = false;
  switch (d.kind) {
    case Decision::Kind::Pick:
      fits = phase_ == Phase::Picking && d.card >= 0 && d.card <= 3 && onTable_[U(d.card)];
      break;
    case Decision::Kind::OpenWindow:
      fits = phase_ == Phase::PoliceTurn;
      break;
    case Decision::Kind::Guess:
      fits = phase_ == Phase::Guessing;
      break;
    case Decision::Kind::CloseLevel:
      fits = phase_ == Phase::Judged;
      break;
    case Decision::Kind::TimeUp:
      break;
  }
  if (!fits || arrived_) {
    // A second pick of the same turn, or a decision for a step the level is not at.
    log::Error("Match flow: decision {} (card {}) does not fit pick {} now; ignored", static_cast<int>(d.kind), d.card,
               turnCount());
    return;
  }
  // Taken by the level step at once, or where it next waits for a decision.
  arrived_ = d;
  if (auto level = std::exchange(waiting_, {})) steps_->Resume(level);
}

void MatchFlow::ChangeTurnDeleteCountValue(int /*dCard*/, int _index, int mod) {
  if (mod == 0)
    Apply({Decision::Kind::Pick, _index});
  else if (mod == 1)
    Apply({Decision::Kind::OpenWindow});
  else
    turnTimer_.Stop();
}

void MatchFlow::CulpritSelected(int b1, int b2, bool /*val1*/) { Apply({Decision::Kind::Guess, -1, {b1, b2}}); }

void MatchFlow::CloseTheResultDialog(bool /*off*/, int /*sec*/, int /*dCard*/) { Apply({Decision::Kind::CloseLevel}); }

void MatchFlow::SandTimeEndGoResult(const std::string& /*txt*/, int /*val1*/) { Apply({Decision::Kind::TimeUp}); }

void MatchFlow::SetDeal(const rules::Deal& deal) {
  const bool beforeFirstCard = phase_ == Phase::Waiting || phase_ == Phase::Shuffling || phase_ == Phase::Judged ||
                               (phase_ == Phase::Picking && pick_ == 0);
  if (!beforeFirstCard) {
    log::Error("Match flow: a deal after the level's first card is ignored");
    return;
  }
  state_.randomindexgen = deal;
}

void MatchFlow::SetTable(const std::array<int, 4>& serial, const std::array<int, 4>& scoresheet) {
  if (phase_ != Phase::Waiting && phase_ != Phase::Judged) {
    log::Error("Match flow: a turn order in the middle of a level is ignored");
    return;
  }
  state_.serial = serial;
  state_.scoresheet = scoresheet;
}

void MatchFlow::StartTimer() {
  if (clockRunning_) return;
  clockRunning_ = true;
  view_.ShowClock(min_, secs_);
  totalSeconds_ = min_ * 60 + secs_;
  TOTAL_SECONDS_ = totalSeconds_;
  Run(second(), "second");
}

void MatchFlow::Frame() {
  if (phase_ == Phase::Over || min_ != 0 || secs_ != 0 || !setup_.booksHere) return;
  Decide({Decision::Kind::TimeUp});
}

// ---------------------------------------------------------------------------------------------
// One level, top to bottom

Step MatchFlow::PlayLevel() {
  bool first = true;
  while (true) {
    // Shuffle: 2 s in which no card can be taken.
    phase_ = Phase::Shuffling;
    pick_ = 0;
    onTable_ = {true, true, true, true};
    panelOpen_ = false;
    view_.ShowShuffle(true);
    AnnounceFirstPicker(first);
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
      phase_ = Phase::Revealing;
      panelOpen_ = false;
      turnTimer_.Stop();
      if (timed_) view_.HideTurnTimer(s);
      view_.CloseCardPanel();
      onTable_[U(pick.card)] = false;
      view_.TakeCard(pick.card);
      deleteCard_ = k + 1;
      log::Info("Cards taken: {}", deleteCard_);
      if (k == 0 && setup_.dealHere) {
        if (setup_.tutorial)
          state_.randomindexgen = setup_.tutorialDeal;
        else
          rules::randomlyValueAssignedPart(state_, *random_);
      }
      const std::string role = state_.randomindexgen[U(k)];
      view_.ShowTravel(s, true);
      rules::RecordReveal(state_, k);
      co_await Wait(1.3);
      view_.ShowTravel(s, false);
      const bool culprit = role == rules::kRobber || role == rules::kThief;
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
    phase_ = Phase::Guessing;
    FindTheCulpritWindow();
    levelCount_ += 1;
    Run(DeckBack(), "deck");

    // The guess, judged at once; the points a second later; the level closes 4 s after that.
    const Decision guess = co_await Next();
    guessTimer_.Stop();
    state_.box1 = guess.guess.box1;
    state_.box2 = guess.guess.box2;
    phase_ = Phase::Judged;
    const rules::Judgement j = rules::Judge(state_);
    rules::ApplyJudgement(state_, j);
    view_.ShowResult(j, state_.serial[U(state_.theif_indx)], state_.serial[U(state_.robber_indx)]);
    view_.HideSuspectWindow();
    co_await Wait(setup_.bookingDelay);
    if (setup_.booksHere) {
      rules::BookPoints(state_);
      view_.ShowScores(state_);
      co_await Wait(4);
      Decide({Decision::Kind::CloseLevel});
    }
    const Decision close = co_await Next();
    (void)close;

    view_.ShowLevelClosed();
    pick_ = 0;
    if (checkFinishingCodition()) co_return;
    if (setup_.sortsHere) rules::sortSerialByScore(state_);
    if (setup_.tutorial) {
      setup_.tutorial = false;
      view_.TutorialDone();
    }
    first = false;
  }
}

void MatchFlow::AnnounceFirstPicker(bool atStart) {
  const int s = state_.serial[0];
  mayAct_ = Driver(s).TakesTaps();
  if (Driver(s).OwnsDevice() && atStart) view_.ShowYourTurn();
  view_.ShowTurn(s, false, state_.detect_culprit);
  view_.HideTurnLights();
  view_.ShowTurnLight(s, true);
}

void MatchFlow::AssignTurnTimerToPlayer(int index) {
  const int v = Driver(index).TurnSeconds(*random_);
  timed_ = v > 0;
  if (timed_) turnTimer_ = Run(StartTurnTimer(v, index), "StartTurnTimer");
}

void MatchFlow::FindTheCulpritWindow() {
  const int p = state_.serial[U(state_.police_indx)];
  const SeatDriver& police = Driver(p);
  const int guessTime = police.GuessSeconds(*random_);
  rules::AssignSuspectBoxes(state_);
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
  phase_ = Phase::Over;
  steps_->StopAll(owner_);
  view_.MatchOver(reason, state_);
}

// ---------------------------------------------------------------------------------------------
// Timers

Step MatchFlow::StartTurnTimer(int v, int serial) {
  const int seat = serial;
  const SeatDriver& driver = Driver(seat);
  int i = 0;
  float f = 1;
  while (i < v) {
    f -= 1.0f / static_cast<float>(v);
    view_.ShowTurnTimer(seat, i + 1, f);
    if (i > 18) {
      if (!driver.IsComputer()) mayAct_ = false;
      panelOpen_ = false;
      view_.ShowTurnTimeWarning(seat, !driver.IsComputer());
    }
    co_await Wait(1);
    ++i;
  }
  view_.ShowTurnTimeUp(seat, driver.IsComputer(), phase_ == Phase::PoliceTurn);
  co_await Wait(1);

  if (!driver.DecidesOnTimeout()) co_return;
  if (phase_ == Phase::PoliceTurn) {
    Decide({Decision::Kind::OpenWindow});
  } else {
    int card = -1;
    if (FirstFreeCard(card)) Decide({Decision::Kind::Pick, card});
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
  for (int i = 0; i < v; ++i) {
    view_.ShowGuessTimer(i + 1);
    co_await Wait(1);
  }
  view_.ShowGuessTimeUp();
  co_await Wait(1);
  const int p = state_.serial[U(state_.police_indx)];
  if (!Driver(p).DecidesOnTimeout()) co_return;
  const Guess g = Driver(p).GuessOnTimeout(checker1_);
  Decide({Decision::Kind::Guess, -1, g});
}

Step MatchFlow::second() {
  while (true) {
    co_await Wait(1);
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

Step MatchFlow::DeckBack() {
  co_await Wait(1);
  view_.ShowDeck();
  log::Info("None");
}

}  // namespace qv::match
