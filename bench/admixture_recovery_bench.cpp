// Recovery of known admixture by the whole estimate (ComputeQ from each individual's main
// cluster as the partition) on an admixed SNP sample of 500 individuals at 10000 loci in K = 3
// clusters (Dirichlet(0.5) proportions, Balding-Nichols Fst 0.05): the root mean squared error
// of the proportions after the best relabelling, the iteration count and the time of the whole
// estimate. One run per thread count (argument).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <vector>

#include "quiet_screen.h"
#include "admixture/admixture.h"
#include "admixture/estimate_setup.h"
#include "common/admixture_result.h"

namespace grelvantor {
namespace {

void BM_AdmixtureRecovery(benchmark::State& state) {
  testing::AdmixSpec spec;
  spec.base.numindiv = 500;
  spec.base.numloci = 10000;
  spec.base.numpops = 3;
  spec.base.fst = 0.05;
  spec.base.missing = 0.01;
  spec.base.monomorphic = 0.0;
  spec.base.seed = 11;
  spec.alpha = 0.5;
  const testing::SimSample s = testing::simulate_admixed_sample(spec);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "admixture_recovery";
  std::filesystem::create_directories(dir);
  double rmse = 0.0;
  int32_t iterations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      QuietScreen quiet;
      layout.ompthd = static_cast<int32_t>(state.range(0));
      par_set_threads(layout.ompthd);
      testing::prepare_admixture_run(s, testing::EstimateSetup{}, dir);
    }
    state.ResumeTiming();
    {
      QuietScreen quiet;
      ComputeQ(1);
    }
    state.PauseTiming();
    std::vector<double> est;
    for (int64_t i = 1; i <= s.numindiv; ++i) {
      for (int32_t k = 1; k <= 3; ++k) est.push_back(admixture.indivq(k, i));
    }
    rmse = testing::admixture_rmse_best_permutation(s, est);
    iterations = admixture.admixn;
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
  state.counters["rmse"] = rmse;
  state.counters["iterations"] = iterations;
}
BENCHMARK(BM_AdmixtureRecovery)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace grelvantor

BENCHMARK_MAIN();
