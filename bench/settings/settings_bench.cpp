// Building the text table, looking texts up, and a settings-store write.
// Run: BUILD/bench/settings/settings_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/settings_store.h"
#include "settings/localisation.h"

namespace {
namespace fs = std::filesystem;

// The whole Init: reading the packaged resource and both column passes.
void BM_BuildTable(benchmark::State& state) {
  for (auto _ : state) {
    // Clearing the table first makes each round do the full work of Init, not a repeat on a filled
    // table.
    qv::LocalisationSystem::Reset();
    qv::LocalisationSystem::Init();
    benchmark::DoNotOptimize(qv::LocalisationSystem::localisedBN.size());
  }
  // A table that failed to load would give a fine but meaningless time, so the run is marked as an
  // error below 235 entries.
  if (qv::LocalisationSystem::localisedEN.size() < 235) state.SkipWithError("the packaged table did not load");
}
BENCHMARK(BM_BuildTable)->Unit(benchmark::kMicrosecond);

void BM_Lookup(benchmark::State& state) {
  qv::LocalisationSystem::Reset();
  qv::LocalisationSystem::Init();
  // The argument selects the column: 0 for English, 1 for Bangla.
  qv::LocalisationSystem::language = state.range(0) ? qv::LocalisationSystem::Bangla : qv::LocalisationSystem::English;
  // A screen's worth of keys: short captions and long help paragraphs.
  const std::vector<std::string> keys = {"ofpgyes", "menuMulti", "htpText12", "gminfoText2", "raCom",
                                         "htpText172", "tbWowWin", "ofpgcolon", "menu_rmcof", "title"};
  size_t i = 0;
  for (auto _ : state) {
    auto text = qv::LocalisationSystem::GetLocalisedValue(keys[i]);
    benchmark::DoNotOptimize(text.data());
    // Walks the keys in a circle, so successive lookups differ.
    i = (i + 1) % keys.size();
  }
  // The language is shared static state, so it is put back for whatever runs next.
  qv::LocalisationSystem::language = qv::LocalisationSystem::English;
}
BENCHMARK(BM_Lookup)->Arg(0)->Arg(1);

void BM_SettingsStoreWrite(benchmark::State& state) {
  // The process id keeps two runs at the same time from sharing a directory.
  fs::path dir = fs::temp_directory_path() / ("qv-bench-store-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string err;
  {
    // The inner scope destroys the store before its directory is removed.
    auto store = qv::SqliteSettingsStore::Open((dir / "settings.db").string(), err);
    if (!store) {
      state.SkipWithError(err.c_str());
    } else {
      int v = 0;
      // The value rises each time, so no write repeats the one already stored.
      for (auto _ : state) store->SetInt("qor_coins", ++v);
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SettingsStoreWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
