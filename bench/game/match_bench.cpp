// A whole single-player match of 50 levels, headless, every wait skipped by one-second
// frames of the virtual clock. The person never taps, so the turn timers play for them.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/engine.h"
#include "engine/log.h"
#include "game/offline_match.h"
#include "settings/keys.h"

namespace {

void BM_SinglePlayerMatch50Levels(benchmark::State& st) {
  qv::log::SetSink([](bool, const std::string&) {});
  long frames = 0;
  for (auto _ : st) {
    qv::EngineOptions o;
    if (const char* a = std::getenv("QV_ASSETS")) o.assetsDir = a;
    o.seed = 42;
    qv::Engine engine(o);
    auto& s = engine.Store();
    s.SetInt(qv::keys::selected_mode2, qv::keys::goalLevels);
    s.SetInt(qv::keys::selected_value, 50);
    for (size_t k = 0; k < 4; ++k) s.SetInt(qv::keys::serial[k], static_cast<int>(k));
    s.SetInt(qv::keys::singleDemo1, 1);
    if (!engine.LoadSceneNow("OfflineSingleGamePlay")) {
      st.SkipWithError(engine.LastError().c_str());
      break;
    }
    auto* m = engine.CurrentScene()->Find<qv::OfflineSingleGamePlay>();
    engine.Frame(1.0);
    m->StartGameButton();
    while (!m->finishTime() && frames < 10'000'000) {
      engine.Frame(1.0);
      ++frames;
    }
    if (m->levelCount() != 51) st.SkipWithError("the match did not play 50 levels");
  }
  st.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
  qv::log::SetSink({});
}
BENCHMARK(BM_SinglePlayerMatch50Levels)->Unit(benchmark::kMillisecond);

}  // namespace
