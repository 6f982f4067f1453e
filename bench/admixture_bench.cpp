// Time of one iteration of the admixture estimate (control, every individual's copy frequencies
// and update, the frequency re-estimate, the summaries) on an admixed SNP sample of 1000
// individuals at 20000 loci in K = 3 clusters (Dirichlet(0.5) proportions, Fst 0.05), on 1 and 4
// threads. The set-up (reading, first estimate) is outside the timing; each benchmark iteration
// runs the next iteration of the estimate, iterations 1 to 12 in all, so that every build and
// thread count is timed on the same iterations (the early ones cost the most).
// Argument: threads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "quiet_screen.h"
#include "admixture/admixture_internal.h"
#include "admixture/estimate_setup.h"
#include "common/admixture_result.h"

namespace grelvantor {
namespace {

const testing::SimSample& sample() {
  static const testing::SimSample s = [] {
    testing::AdmixSpec spec;
    spec.base.numindiv = 1000;
    spec.base.numloci = 20000;
    spec.base.numpops = 3;
    spec.base.fst = 0.05;
    spec.base.missing = 0.01;
    spec.base.monomorphic = 0.0;
    spec.base.seed = 3;
    spec.alpha = 0.5;
    return testing::simulate_admixed_sample(spec);
  }();
  return s;
}

void BM_AdmixtureIteration(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "admixture_bench";
  std::filesystem::create_directories(dir);
  QuietScreen quiet;
  layout.ompthd = static_cast<int32_t>(state.range(0));
  par_set_threads(layout.ompthd);
  testing::prepare_admixture_run(sample(), testing::EstimateSetup{}, dir);
  EstimateState estimate;
  Array1<double> R;
  start_estimate(1, estimate, R);
  int64_t iterations = 0;
  for (auto _ : state) {
    if (estimate.Iter > 40) {
      state.PauseTiming();
      start_estimate(1, estimate, R);
      state.ResumeTiming();
    }
    run_iteration(estimate, R);
    ++estimate.Iter;
    ++iterations;
  }
  readgtype(2, "bench");
  std::filesystem::remove_all(dir);
  state.counters["iterations"] = static_cast<double>(iterations);
}
BENCHMARK(BM_AdmixtureIteration)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace
}  // namespace grelvantor

BENCHMARK_MAIN();
