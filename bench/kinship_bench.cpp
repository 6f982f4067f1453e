// Time of one kinship matrix, file included: SNP data of 2000 individuals at 10000 loci (5 %
// missing) with a K = 3 admixture estimate, on one process with 1, 2, 4 and 8 OpenMP threads.
// Argument: threads. The file goes to a temporary folder; the screen lines of each call stay.
#include <benchmark/benchmark.h>

#include "common/parallel.h"
#include "relatedness/kinship_fixture.h"
#include "relatedness/relatedness.h"
#include "support/process.h"

namespace grelvantor {
namespace {

void BM_Kinship(benchmark::State& state) {
  const int32_t N = 2000, L = 10000, K = 3;
  static const testing::KinshipCase kase =
      testing::random_estimate(testing::simulate(true, N, L, 2, 41, 0.05), K, 42);
  testing::TempDir dir;
  testing::load_kinship_case(kase, 1, L, dir.path());
  const auto threads = static_cast<int32_t>(state.range(0));
  layout.ompthd = threads;
  par_set_threads(threads);
  for (auto _ : state) Kinship();
  state.counters["pairs"] = static_cast<double>(N) * (N + 1) / 2;
}
BENCHMARK(BM_Kinship)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace grelvantor

BENCHMARK_MAIN();
