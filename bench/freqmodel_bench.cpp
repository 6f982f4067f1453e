// The cluster model's per-move kernels on a simulated sample of 2000 individuals x 20000 SNPs in
// K = 4 clusters: single-individual and group count updates, the exchange of two individuals,
// the log frequencies of one cluster, the restore from the cache and a full recount.
// Argument: OpenMP threads per process.
#include <benchmark/benchmark.h>

#include <random>

#include "common/parallel.h"
#include "freqmodel/fixture.h"
#include "freqmodel/freqmodel.h"
#include "freqmodel/search_model.h"

namespace grelvantor {
namespace {

constexpr int32_t kIndividuals = 2000, kLoci = 20000, kClusters = 4;

void prepare(int threads) {
  static const freqtest::Dataset data = freqtest::random_snp(kIndividuals, kLoci, 0.05, 2026);
  static bool installed = false;
  if (!installed) {
    options.FrePrior = 1;
    freqtest::install(data, 1, kLoci);
    installed = true;
  }
  par_set_threads(threads);
  layout.ompthd = threads;
  freqtest::setup_run(kClusters, 0);
  freqtest::random_partition(kClusters, 7);
  initialp(0);
  moves.id.resize(1, kIndividuals, 1, 2);
}

// Moves individual i (cycling over all) to the next cluster, as a single block move.
void single_move(benchmark::State& state, double ratio) {
  prepare(static_cast<int>(state.range(0)));
  int32_t i = 0;
  for (auto _ : state) {
    i = i % kIndividuals + 1;
    const int32_t from = partition.ClusterID(i), to = from % kClusters + 1;
    moves.indiv(1) = i;
    moves.id(1, 1) = from;
    moves.id(1, 2) = to;
    moves.moveindgtypeq = 0;
    updatep(1, 1, ratio, 1);
    if (moves.updateptype == 1) partition.clustersize(from) += 1, partition.clustersize(to) -= 1;
    else partition.ClusterID(i) = to;
    benchmark::DoNotOptimize(clusters.allelecnt.data());
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_UpdatepSingleInPlace(benchmark::State& state) { single_move(state, 0.9); }
void BM_UpdatepSingleDeferred(benchmark::State& state) { single_move(state, 0.1); }

// A group of g members of one cluster moved to another and back (two updates per iteration).
void BM_UpdatepGroup(benchmark::State& state) {
  prepare(static_cast<int>(state.range(0)));
  const auto g = static_cast<int32_t>(state.range(1));
  const auto in_one = freqtest::members_of(1);
  for (int32_t i = 1; i <= g; ++i) {
    moves.indiv(i) = in_one[static_cast<size_t>(i - 1)];
    moves.id(i, 1) = 1;
    moves.id(i, 2) = 2;
  }
  const int32_t blockmove = g <= 127 ? 1 : 0;
  for (auto _ : state) {
    moves.moveindgtypeq = 0;
    updatep(g, blockmove, 0.9, 1);
    moves.moveindgtypeq = 0;
    updatep(g, blockmove, 0.9, 2);
    benchmark::DoNotOptimize(clusters.allelecnt.data());
  }
  state.SetItemsProcessed(2 * state.iterations());
}

void BM_UpdatepExchange(benchmark::State& state) {
  prepare(static_cast<int>(state.range(0)));
  const auto a = freqtest::members_of(1), b = freqtest::members_of(2);
  size_t n = 0;
  for (auto _ : state) {
    moves.indiv(1) = a[n % a.size()];
    moves.indiv(2) = b[n % b.size()];
    moves.id(1, 1) = 1, moves.id(1, 2) = 2, moves.id(2, 1) = 2, moves.id(2, 2) = 1;
    moves.moveindgtypeq = 0;
    updatep(2, 0, 0.9, 1);
    updatep(2, 0, 0.9, 2);  // back, so the partition stays as it was
    ++n;
    benchmark::DoNotOptimize(clusters.allelecnt.data());
  }
  state.SetItemsProcessed(2 * state.iterations());
}

void BM_Updatefre(benchmark::State& state) {
  prepare(static_cast<int>(state.range(0)));
  int32_t k = 0;
  for (auto _ : state) {
    k = k % kClusters + 1;
    updatefre(k);
    benchmark::DoNotOptimize(clusters.AlleleP.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Updatefre2Copy(benchmark::State& state) {
  prepare(static_cast<int>(state.range(0)));
  freqtest::fill_cache({1, 2}, 1);
  const int32_t kdx[] = {2, 1};
  for (auto _ : state) {
    updatefre2(2, kdx);
    benchmark::DoNotOptimize(clusters.AlleleP.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_InitialpRecount(benchmark::State& state) {
  prepare(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    initialp(0);
    benchmark::DoNotOptimize(clusters.allelecnt.data());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_UpdatepSingleInPlace)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdatepSingleDeferred)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdatepGroup)
    ->ArgsProduct({{1, 4}, {2, 63, 100, 200}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdatepExchange)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Updatefre)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Updatefre2Copy)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InitialpRecount)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace grelvantor

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  grelvantor::layout.thd0q = false;  // no progress lines between the figures
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
