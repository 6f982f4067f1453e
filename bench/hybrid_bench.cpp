// Cost of the hybrid-class posteriors per individual: SNP data of 256 individuals at 20000 loci,
// each mostly of one cluster, K = 2 (6 enabled classes) and K = 4 (all 55), on 1, 2 and 4
// threads. Arguments: K, threads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "common/parallel.h"
#include "hybrid/hybrid_fixture.h"
#include "quiet_screen.h"

namespace grelvantor {
namespace {

constexpr int32_t kLoci = 20000;

void BM_HybridClassPerIndividual(benchmark::State& state) {
  const int32_t K = static_cast<int32_t>(state.range(0));
  const int32_t N = 256;
  testing::HybridData d = testing::random_sample(N, K, kLoci, true, 5);
  // Each individual mostly of one cluster, the others in a fixed order behind it, as in a
  // structured sample: K different candidate lists.
  for (int32_t i = 1; i <= N; ++i) {
    const int32_t own = 1 + i % K;
    float rest = 0.3f;
    for (int32_t k = 1; k <= K; ++k) {
      d.Q(k, i) = k == own ? 0.7f : (rest /= 2.0f);
    }
  }
  testing::install(d, 1, d.L, K);
  options.Model = 3;
  context.croutfile = (std::filesystem::temp_directory_path() / "hybrid_bench_K_2_R_1").string();
  layout.ompthd = static_cast<int32_t>(state.range(1));
  par_set_threads(layout.ompthd);
  {
    const QuietScreen quiet;
    for (auto _ : state) hybridclass(1);
  }
  state.SetItemsProcessed(state.iterations() * N);
  state.counters["ns_per_genotype"] = benchmark::Counter(
      static_cast<double>(N) * kLoci, benchmark::Counter::kIsIterationInvariantRate |
                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_HybridClassPerIndividual)->ArgsProduct({{2, 4}, {1, 2, 4}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace grelvantor

BENCHMARK_MAIN();
