// Cost of one reassignment scan (the score-only pass the layout choice times): SNP data of 200
// individuals at 20000 loci in K clusters, in both layouts of the log-frequency table, on 1, 2
// and 4 threads. Arguments: layout (0 allele-first, 1 cluster-first), threads, K (10: checks for
// an early stop every 100 loci of a thread; 3: none).
#include <benchmark/benchmark.h>

#include "anneal/anneal_fixture.h"
#include "anneal/anneal_internal.h"

namespace grelvantor {
namespace {

void BM_UpdateqScoreOnly(benchmark::State& state) {
  testing::FixtureOptions o;
  o.kind = testing::DataKind::Snp;
  o.N = 200;
  o.K = static_cast<int32_t>(state.range(2));
  o.NumLoci = 20000;
  o.missing = 0.05;
  o.nprowcol = static_cast<int32_t>(state.range(0));
  const testing::Fixture f = testing::build_fixture(o);
  layout.ompthd = static_cast<int32_t>(state.range(1));
  int32_t i = 1;
  for (auto _ : state) {
    testing::load_snp_codes(f, i);
    updateq(i, 0.05, 0, -1.0);
    benchmark::DoNotOptimize(annealvar.q.data());
    i = i % o.N + 1;
  }
  state.counters["loci"] = static_cast<double>(updateqvar.window.loci());
}
BENCHMARK(BM_UpdateqScoreOnly)->ArgsProduct({{0, 1}, {1, 2, 4}, {3, 10}})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace grelvantor

BENCHMARK_MAIN();
