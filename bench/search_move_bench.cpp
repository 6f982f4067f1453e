// Cost of the two scans over the loci that every move of the clustering search makes, on SNP
// data of 1000 individuals at 20000 loci in 3 clusters with 2 % missing genotypes, in nanoseconds
// per locus ("ns/locus"), on 1, 2 and 4 threads:
//  - BM_ReassignScan: the reassignment scan of one individual (updateq's score-only pass, the
//    window of a late move: about 9500 loci), read from the packed words (arg 1) or through the
//    unpacked individual (arg 0, the general scan);
//  - BM_SingleMoveLikelihood: the two clusters' likelihood of a held-back single move (the
//    histogram kernel), from the packed codes and the stored counts (arg 1) or from the counts
//    after the move written out first (arg 0); the third argument: 0 the exact histogram kernel,
//    1 the estimate that the move evaluation decides from (scalar), 2 its AVX-512 variant.
#include <benchmark/benchmark.h>

#include <vector>

#include "anneal/anneal_fixture.h"
#include "anneal/anneal_internal.h"
#include "freqmodel/freqmodel.h"
#include "likelihood/kernels.h"

namespace grelvantor {
namespace {

testing::FixtureOptions large_sample() {
  testing::FixtureOptions o;
  o.kind = testing::DataKind::Snp;
  o.N = 1000;
  o.K = 3;
  o.NumLoci = 20000;
  o.missing = 0.02;
  o.separated = true;
  return o;
}

void per_locus(benchmark::State& state, int64_t loci) {
  state.counters["ns/locus"] = benchmark::Counter(
      static_cast<double>(loci) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReassignScan(benchmark::State& state) {
  static const testing::Fixture f = testing::build_fixture(large_sample());
  (void)f;
  updateqvar.allow_packed_scan = state.range(0) == 1;
  layout.ompthd = static_cast<int32_t>(state.range(1));
  par_set_threads(layout.ompthd);
  int32_t i = 1;
  for (auto _ : state) {
    updateq(i, 0.05, 0, -1.0);
    benchmark::DoNotOptimize(annealvar.q.data());
    i = i % options.numindiv + 1;
  }
  per_locus(state, updateqvar.window.loci());
  updateqvar.allow_packed_scan = true;
}
BENCHMARK(BM_ReassignScan)->ArgsProduct({{0, 1}, {1, 2, 4}})->Unit(benchmark::kMicrosecond);

void BM_SingleMoveLikelihood(benchmark::State& state) {
  static const testing::Fixture f = testing::build_fixture(large_sample());
  (void)f;
  const bool held_back = state.range(0) == 1;
  const int team = static_cast<int>(state.range(1));
  par_set_threads(team);
  const int32_t nall = genotypes.nallallele;
  // Individual 1 moves from its cluster A to B.
  const int32_t A = partition.ClusterID(1);
  const int32_t B = A % context.numpop + 1;
  moves.deferred_ind = 1;
  moves.deferred_from = A;
  moves.deferred_to = B;
  fill_deferred_trial_counts();
  std::vector<double> logn1, logn2, logn3;
  for (int i = 0; i <= 4 * options.numindiv + 8; ++i) {
    logn1.push_back(std::log(i + 1.0));
    logn2.push_back((i + 0.5) * std::log(2.0 * i + 1.0));
    logn3.push_back((i + 1) * std::log(2.0 * i + 2.0));
  }
  const int32_t k[2] = {std::min(A, B), std::max(A, B)};
  BiPairInput in;
  for (int c = 0; c < 2; ++c) {
    in.count[c] = held_back ? clusters.allelecnt.column(k[c]) : moves.moveallele.column(c + 1);
    in.total[c] = 2 * (partition.clustersize(k[c]) + (k[c] == B ? 1 : -1));
    if (held_back) in.sign[c] = k[c] == B ? 1 : -1;
  }
  if (held_back) in.words = genotypes.IndivGtype2.column(1);
  in.logn1 = logn1.data();
  in.logn2 = logn2.data();
  in.logn3 = logn3.data();
  in.threaded = team > 1;
  const std::vector<IndexBlock> ranges = pair_allele_ranges(nall, team);
  const int estimate = static_cast<int>(state.range(2));
  if (estimate > 0 && !held_back) {
    state.SkipWithError("the estimate reads a held-back move");
    return;
  }
  if (estimate == 2 && !wide_estimate_available()) {
    state.SkipWithError("no AVX-512 on this processor");
    return;
  }
  for (auto _ : state) {
    if (estimate == 1) {
      benchmark::DoNotOptimize(estimate_bi_move_tables_scalar(in, 0, nall));
    } else if (estimate == 2) {
      benchmark::DoNotOptimize(estimate_bi_move_tables_wide(in, 0, nall));
    } else {
      const std::vector<PairPartial> parts = run_bi_kernel(BiKernel::bi_move_hist, in, ranges, team > 1);
      benchmark::DoNotOptimize(parts.data());
    }
  }
  per_locus(state, nall / 2);
}
BENCHMARK(BM_SingleMoveLikelihood)
    ->ArgsProduct({{0, 1}, {1, 2, 4}, {0}})
    ->Args({1, 1, 1})
    ->Args({1, 1, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace grelvantor

BENCHMARK_MAIN();
