// Drawing a busy table scene offscreen at 1280x720: time per frame with warm caches, time from
// a fresh engine and renderer to the first drawn frame, and the peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "engine/engine.h"
#include "engine/log.h"
#include "frontend/offscreen.h"

namespace {

qv::EngineOptions Options() {
  qv::EngineOptions o;
  o.assetsDir = QV_FRONTEND_ASSETS;
  return o;
}

double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_DrawBusyScene(benchmark::State& state) {
  qv::Engine engine(Options());
  std::string error;
  auto canvas = qv::frontend::OffscreenCanvas::Create(error);
  if (!canvas || !engine.LoadSceneNow("FrontendBusy")) {
    state.SkipWithError(canvas ? engine.LastError().c_str() : error.c_str());
    return;
  }
  auto timers = engine.CurrentScene()->FindAll("timer");
  canvas->Render(engine);  // warm the caches
  float t = 0;
  for (auto _ : state) {
    // The turn timers run down every frame, as in a match.
    t += 0.01f;
    for (auto* w : timers) w->image->fillAmount = 1.0f - (t - static_cast<int>(t));
    canvas->Render(engine);
  }
  state.counters["peak_rss_MB"] = PeakRssMb();
}
BENCHMARK(BM_DrawBusyScene)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    qv::Engine engine(Options());
    std::string error;
    auto canvas = qv::frontend::OffscreenCanvas::Create(error);
    if (!canvas || !engine.LoadSceneNow("FrontendBusy")) {
      state.SkipWithError("scene or canvas failed");
      return;
    }
    engine.Frame(1.0 / 60);
    canvas->Render(engine);
  }
  state.counters["peak_rss_MB"] = PeakRssMb();
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
