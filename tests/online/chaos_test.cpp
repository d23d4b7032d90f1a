// Seeded whole online matches on four devices in one process, on the hub's virtual clock,
// with faults at seeded moments: a device (the master too) cut off and back within the
// room's keep time, a device cut off for good, two devices deciding one step in one frame.
// For every seed the devices still in at the end agree on every level, their scores are those
// a fault-free replay of the same decisions gives, no level stalls and the match ends at its
// goal.
//
// QV_CHAOS_SEEDS lowers the seeds each shard plays (the sanitizer run); QV_CHAOS_SEED plays one
// seed alone: QV_CHAOS_SEED=417 build/tests/online/chaos_test --gtest_filter='Chaos/Seeds.Shard/0'
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "online_match/match_fixture.h"
#include "services/handoff/match_handoff.h"

namespace qv::test {
namespace {

using P = match::MatchFlow::Phase;
constexpr int kShards = 10;
constexpr int kSeedsPerShard = 100;
size_t U(int i) { return static_cast<size_t>(i); }

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// One match: the fixture's four devices, driven by a seed.
class Rig : public OnlineMatchTest {
 public:
  void TestBody() override {}

  enum class Fault { None, Back, Gone, Race };
  struct Plan {
    int mode = 3, value = 2;
    Fault fault = Fault::None;
    int device = 0;       // who is cut off
    double at = 0;        // seconds into the match
    double away = 0;      // how long, for a cut-off that comes back
    bool raceGuess = false;
    std::array<double, 4> silentShare{};  // by device: how often it lets its timer decide
  };

  static Plan PlanFor(std::mt19937& r) {
    Plan p;
    const int goal = static_cast<int>(r() % 3);
    if (goal == 0) {
      p.mode = 3, p.value = 2;
    } else if (goal == 1) {
      p.mode = 2, p.value = 200;
    } else {
      p.mode = 1, p.value = 2;
    }
    const int f = static_cast<int>(r() % 4);
    p.fault = static_cast<Fault>(f);
    p.device = static_cast<int>(r() % 4);
    p.at = 3 + static_cast<double>(r() % 400) / 10.0;
    p.away = 1 + static_cast<double>(r() % 200) / 10.0;  // up to 21 s: within the 30 s kept
    p.raceGuess = r() % 2 == 0;
    for (double& s : p.silentShare) s = (r() % 4 == 0) ? 0.3 : 0.0;
    return p;
  }

  // Plays the seed; returns what went wrong, or nothing.
  std::string Play(int seed) {
    std::mt19937 r(static_cast<std::mt19937::result_type>(seed) * 2654435761u + 17u);
    plan_ = PlanFor(r);
    Seat(plan_.mode, plan_.value, "chaos" + std::to_string(seed));
    if (::testing::Test::HasFatalFailure()) return "the room was not made";
    for (int d = 0; d < 4; ++d) Dev(d).Rand().Seed(static_cast<uint64_t>(seed) * 4 + static_cast<uint64_t>(d) + 1);
    SpinAndStart(200 + static_cast<int>(r() % 8));
    if (::testing::Test::HasFatalFailure()) return "the match did not start";
    games_ = Games();
    for (auto* g : games_)
      if (!g) return "a device has no match screen";
    start_ = games_[0]->flow.state();
    due_.fill(-1);
    double t = 0;
    bool faulted = false, back = false;
    std::array<bool, 4> gone{};
    const double limit = plan_.mode == 1 ? plan_.value * 60 + 60 : 900;
    while (t < limit) {
      if (!faulted && t >= plan_.at && plan_.fault != Fault::None && plan_.fault != Fault::Race) {
        faulted = true;
        Net(Dev(plan_.device)).DropConnection();
        paused_[U(plan_.device)] = true;
        if (plan_.fault == Fault::Gone) gone[U(plan_.device)] = true;
      }
      if (faulted && !back && plan_.fault == Fault::Back && t >= plan_.at + plan_.away) {
        back = true;
        paused_[U(plan_.device)] = false;
      }
      Act(r, t, plan_.fault == Fault::Race && t >= plan_.at && !raced_);
      Frames(1);
      Keep();
      t += kFrame;
      if (Ended(gone)) break;
    }
    if (std::getenv("QV_CHAOS_TRACE")) std::fprintf(stderr, "%s\n", Describe("played", t).c_str());
    if (!Ended(gone)) return Describe("the match did not reach its result screen", t);
    return Check(gone);
  }

 private:
  // Every device still playing acts on its own turn after a seeded pause, or lets its timer
  // decide; on the race, the master decides the same step in the same frame.
  void Act(std::mt19937& r, double t, bool race) {
    for (int d = 0; d < 4; ++d) {
      if (paused_[U(d)]) continue;
      auto* g = Game(Dev(d));
      if (!g || g->flow.Over()) continue;
      const P p = g->flow.phase();
      const bool mine = g->flow.CurrentSeat() == g->LocalSeat();
      const bool acting = mine && (p == P::Picking || p == P::PoliceTurn || p == P::Guessing);
      const int step = g->flow.progress();
      if (!acting) {
        due_[U(d)] = -1;
        continue;
      }
      if (stepOf_[U(d)] != step) {
        stepOf_[U(d)] = step;
        const bool silent = std::uniform_real_distribution<double>(0, 1)(r) < plan_.silentShare[U(d)];
        due_[U(d)] = silent ? 1e9 : t + 0.2 + static_cast<double>(r() % 30) / 10.0;
      }
      if (t < due_[U(d)]) continue;
      due_[U(d)] = 1e9;
      const bool raceHere = race && !Net(Dev(d)).IsMasterClient() && ((p == P::Guessing) == plan_.raceGuess);
      if (p == P::Picking) {
        g->ClickHereCondition();
        int first = -1, last = -1;
        for (int c = 0; c < 4; ++c)
          if (g->clickcard[U(c)]->Interactable()) {
            if (first < 0) first = c;
            last = c;
          }
        if (last >= 0) g->clickCard(last);
        if (raceHere && first >= 0 && first != last) Race("RPC_ChangeTurnDeleteCountValue", {g->flow.deleteCard() + 1, first, 0, g->flow.level()});
      } else if (p == P::PoliceTurn) {
        g->ClickHereCondition();
      } else {
        const int box = 1 + static_cast<int>(r() % 2);
        if (box == 1)
          g->Culprit1ImgClicked();
        else
          g->Culprit2ImgClicked();
        if (raceHere) Race("RPC_CulpritSelected", {0, 0, false, g->flow.level()});
      }
    }
  }

  // The master's timer deciding the same step in the same frame.
  void Race(const char* method, net::ValueList args) {
    for (int d = 0; d < 4; ++d)
      if (!paused_[U(d)] && Net(Dev(d)).IsMasterClient()) {
        Net(Dev(d)).Rpc("TurnBasedGamePlay", method, net::RpcTarget::All, std::move(args));
        raced_ = true;
        return;
      }
  }

  bool Ended(const std::array<bool, 4>& gone) {
    for (int d = 0; d < 4; ++d)
      if (!gone[U(d)] && SceneOf(Dev(d)) != "ResultActivityOnline") return false;
    return true;
  }

  std::string Describe(const std::string& what, double t) {
    std::ostringstream o;
    o << what;
    if (t >= 0) o << " after " << t << " s";
    o << " (goal " << plan_.mode << " " << plan_.value << ", fault "
      << static_cast<int>(plan_.fault) << " on device " << plan_.device << " at " << plan_.at << " s for " << plan_.away
      << " s)";
    for (int d = 0; d < 4; ++d) {
      o << "; device " << d << " " << SceneOf(Dev(d));
      if (auto* g = Game(Dev(d)))
        o << " level " << g->flow.level() << " phase " << static_cast<int>(g->flow.phase()) << " held "
          << g->flow.HeldCount();
    }
    return o.str();
  }

  // The devices still in agree, level by level, with each other and with a replay of the same
  // decisions by the rules alone; no level stalls; the match ended at its goal.
  std::string Check(const std::array<bool, 4>& gone) {
    // The match screens are gone by now: compare what each device handed to its result screen.
    std::array<std::optional<OnlineResult>, 4> results;
    for (int d = 0; d < 4; ++d)
      if (!gone[U(d)]) results[U(d)] = HandoffOf(Dev(d)).lastOnline;
    // A device back only after the end goes to the result screen straight from the room: it
    // has seen no end of the match, and reads the scores the master wrote.
    std::array<bool, 4> in{};
    int first = -1;
    for (int d = 0; d < 4; ++d) {
      in[U(d)] = !gone[U(d)] && results[U(d)].has_value();
      if (in[U(d)] && first < 0) first = d;
    }
    if (first < 0) return Describe("no device saw the match end", -1);
    for (int d = 0; d < 4; ++d) {
      if (!in[U(d)]) continue;
      if (histories_[U(d)] != histories_[U(first)])
        return Describe("device " + std::to_string(d) + " disagrees on the levels: " + histories_[U(d)] + " vs " +
                            histories_[U(first)],
                        -1);
      for (int s = 0; s < 4; ++s)
        if (results[U(d)]->seats[U(s)].score != results[U(first)]->seats[U(s)].score)
          return Describe("device " + std::to_string(d) + " disagrees on the score of seat " + std::to_string(s), -1);
    }
    // The replay: the same deals and guesses, booked by the rules.
    rules::RuleState st = start_;
    const auto& levels = levels_[U(first)];
    if (levels.empty()) return Describe("no level was played", -1);
    int bestBefore = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
      bestBefore = *std::max_element(st.scoresheet.begin(), st.scoresheet.end());
      const auto& lv = levels[i];
      if (lv.serial != st.serial) return Describe("level " + std::to_string(lv.level) + " was played in another order", -1);
      st.randomindexgen = lv.deal;
      for (int k = 0; k < 4; ++k) rules::RecordReveal(st, k);
      rules::AssignSuspectBoxes(st);
      st.box1 = lv.guess.box1;
      st.box2 = lv.guess.box2;
      rules::ApplyJudgement(st, rules::Judge(st));
      const auto pts = rules::LevelPoints(st);
      for (int k = 0; k < 4; ++k)
        if (!((lv.gone >> st.serial[U(k)]) & 1)) st.scoresheet[U(k)] += pts[U(k)];
      if (i + 1 < levels.size()) rules::sortSerialByScore(st);
      if (lv.took > 4 * 21 + 22 + 22 + 2 + 4 * 1.3 + 0.5 + 4 + 3)
        return Describe("level " + std::to_string(lv.level) + " took " + std::to_string(lv.took) + " s", -1);
    }
    for (int k = 0; k < 4; ++k)
      if (results[U(first)]->seats[U(st.serial[U(k)])].score != st.scoresheet[U(k)])
        return Describe("the scores differ from a replay of the same decisions", -1);
    // What the room holds, for the result screens, is the same.
    for (int d = 0; d < 4; ++d) {
      if (gone[U(d)]) continue;
      for (int k = 0; k < 4; ++k) {
        const net::Player p = Net(Dev(d)).CurrentRoom().GetPlayer(results[U(first)]->seats[U(st.serial[U(k)])].actor);
        if (p.IsValid() && p.GetScore() != st.scoresheet[U(k)])
          return Describe("device " + std::to_string(d) + " reads another score from the room", -1);
      }
    }
    // The goal.
    const int played = static_cast<int>(levels.size());
    if (plan_.mode == 3 && played != plan_.value)
      return Describe(std::to_string(played) + " levels played for a goal of " + std::to_string(plan_.value), -1);
    if (plan_.mode == 2 && (*std::max_element(st.scoresheet.begin(), st.scoresheet.end()) < plan_.value ||
                            bestBefore >= plan_.value))
      return Describe("a score match did not end at the level that reached its target", -1);
    if (plan_.mode == 1 && !Logged("From 1")) return Describe("a time match ended otherwise", -1);
    return {};
  }

 public:
  // Kept each frame from every match screen, since the screens end with the match.
  void Keep() {
    for (int d = 0; d < 4; ++d) {
      auto* g = Game(Dev(d));
      if (!g) continue;
      std::string h;
      std::vector<Level> lv;
      for (const auto& rec : g->flow.history()) {
        if (rec.level > g->flow.bookedLevel()) break;
        std::ostringstream o;
        o << rec.level << ":";
        for (const auto& role : rec.deal) o << role[0];
        for (int c : rec.cards) o << c;
        o << "/" << rec.guess.box1 << rec.guess.box2 << "/" << rec.gone << " ";
        h += o.str();
        lv.push_back({rec.level, rec.deal, rec.serial, rec.guess, rec.gone, rec.took});
      }
      if (h.size() >= histories_[U(d)].size()) {
        histories_[U(d)] = h;
        levels_[U(d)] = lv;
      }
    }
  }

 private:
  struct Level {
    int level;
    rules::Deal deal;
    std::array<int, 4> serial;
    match::Guess guess;
    int gone;
    double took;
  };
  Plan plan_;
  std::vector<TurnBasedGamePlay*> games_;
  rules::RuleState start_;
  std::array<double, 4> due_{};
  std::array<int, 4> stepOf_{-1, -1, -1, -1};
  bool raced_ = false;
  std::array<std::string, 4> histories_;
  std::array<std::vector<Level>, 4> levels_;
};

class Seeds : public ::testing::TestWithParam<int> {};

TEST_P(Seeds, Shard) {
  const int only = EnvInt("QV_CHAOS_SEED", -1);
  const int count = std::min(EnvInt("QV_CHAOS_SEEDS", kSeedsPerShard), kSeedsPerShard);
  std::vector<int> seeds;
  if (only >= 0) {
    if (GetParam() == 0) seeds.push_back(only);
  } else {
    for (int i = 0; i < count; ++i) seeds.push_back(GetParam() * kSeedsPerShard + i);
  }
  for (int seed : seeds) {
    Rig rig;
    const std::string why = rig.Play(seed);
    if (!why.empty() || ::testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << seed << ": " << why << "\n  replay it alone: QV_CHAOS_SEED=" << seed
                    << " tests/online/chaos_test --gtest_filter='Chaos/Seeds.Shard/0'";
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Chaos, Seeds, ::testing::Range(0, kShards));

}  // namespace
}  // namespace qv::test
