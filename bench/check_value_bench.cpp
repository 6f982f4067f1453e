// Cost of the genotypes' check value, computed once per start after the data are read: packed SNP
// data of 2000 individuals at 100000 loci (the size at which it is weighed against a whole run,
// see README.md), on 1, 2 and 4 threads. Argument: threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/genotype.h"
#include "genotype/packed.h"

namespace grelvantor {
namespace {

constexpr int32_t kIndividuals = 2000;
constexpr int32_t kLoci = 100000;

void BM_GenotypeCheckValue(benchmark::State& state) {
  options.numindiv = kIndividuals;
  options.NumLoci = kLoci;
  options.AllSNP = 1;
  layout.mkl1 = 1;
  layout.mkl2 = kLoci;
  GenotypeStore& g = genotypes;
  const int64_t NW = (kLoci - 1) / packed::kLociPerWord;
  g.IndivGtype2.resize(0, NW, 1, kIndividuals);
  std::mt19937 draw(7);
  for (int32_t i = 1; i <= kIndividuals; ++i) {
    for (int64_t w = 0; w <= NW; ++w) g.IndivGtype2(w, i) = static_cast<int32_t>(draw());
  }
  g.numallele.resize(1, kLoci);
  g.numallele.fill(2);
  layout.ompthd = static_cast<int32_t>(state.range(0));
  par_set_threads(layout.ompthd);
  for (auto _ : state) {
    set_genotype_check_values();
    benchmark::DoNotOptimize(genotypes.check_value);
  }
  state.counters["ns_per_genotype"] = benchmark::Counter(
      static_cast<double>(kIndividuals) * kLoci,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  par_set_threads(1);
}
BENCHMARK(BM_GenotypeCheckValue)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace grelvantor

BENCHMARK_MAIN();
