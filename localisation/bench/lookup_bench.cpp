// Cost of one lookup: TRA is called for every displayed text and keeps no cache.
#include <localisation/jvi18n.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// JV_LANG must be set before the first lookup, since the choice is made once. Stepping through all
// keys averages the cost over shallow and deep search positions.
void BM_TraHit(benchmark::State& state) {
  setenv("JV_LANG", "en", 1);
  const jvi18n_gen::LocaleRec& en = jvi18n_gen::kLocales[1];
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TRA(en.pack[i].key));
    i = (i + 1) % en.count;
  }
}
BENCHMARK(BM_TraHit);

void BM_TraMiss(benchmark::State& state) {
  setenv("JV_LANG", "en", 1);
  for (auto _ : state) benchmark::DoNotOptimize(TRA("없는 글"));
}
BENCHMARK(BM_TraMiss);

void BM_TrafClock(benchmark::State& state) {
  setenv("JV_LANG", "en", 1);
  long long s = 0;
  for (auto _ : state) {
    ++s;
    benchmark::DoNotOptimize(TRAF("%lld분 %lld초", s / 60, s % 60));
  }
}
BENCHMARK(BM_TrafClock);

// The wide cache goes by address, so a static key lets the iterations after a successful first
// lookup measure only the cache path.
void BM_TrCached(benchmark::State& state) {
  setenv("JV_LANG", "en", 1);
  static const wchar_t key[] = L"확인";
  for (auto _ : state) benchmark::DoNotOptimize(TR(key));
}
BENCHMARK(BM_TrCached);

}  // namespace
