// The costly steps after the admixture estimate's loop, on simulated data of one process:
// writing the individual-by-locus admixture file (N x L rows), pairwise Fst between clusters, and
// the label standardisation against a reference report (reading the table, the similarity sums
// and the annealing over label swaps).
// Arguments: the individual-by-locus file: individuals, loci, K; pairwise Fst: K, OpenMP
// threads; label standardisation: individuals, K.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "admixture/admixture_finish_internal.h"
#include "admixture/finish_fixture.h"
#include "admixture/reference_report.h"
#include "common/admixture_result.h"
#include "common/genotype_store.h"
#include "common/parallel.h"
#include "freqmodel/fixture.h"

namespace grelvantor {
namespace {

// A fresh folder for the files of one benchmark, removed afterwards.
struct Folder {
  std::filesystem::path path;
  Folder() : path(std::filesystem::temp_directory_path() / "grelvantor_admixture_bench") {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

// SNP data of n individuals and L loci, K clusters, random proportions and cluster counts.
void prepare(int32_t n, int32_t L, int32_t K) {
  const freqtest::Dataset data = freqtest::random_snp(n, L, 0.05, 2026);
  options.FrePrior = 1;
  freqtest::install(data, 1, L);
  freqtest::setup_run(K, 0);
  genotypes.numallele2.resize(1, L, 2);
  genotypes.snploc.resize(1, L);
  for (int32_t l = 1; l <= L; ++l) genotypes.snploc(l) = l;
  testing::set_random_result(K, n, 5);
  std::mt19937 rng(3);
  admixture.allelefre.resize(1, K, 1, genotypes.nallallele);
  for (double& v : admixture.allelefre.vec()) v = 1.0 + static_cast<double>(rng() % 200);
  admixture.clusterorder.resize(1, K);
  for (int32_t k = 1; k <= K; ++k) admixture.clusterorder(k) = k;
  clusters.AlleleP.resize(1, K, 1, genotypes.nallallele);
  for (float& v : clusters.AlleleP.vec()) v = 1.0f + static_cast<float>(rng() % 200);
}

void BM_LocusAdmixtureFile(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0)), L = static_cast<int32_t>(state.range(1));
  const auto K = static_cast<int32_t>(state.range(2));
  prepare(n, L, K);
  Folder dir;
  context.croutfile = (dir.path / "run").string();
  int64_t bytes = 0;
  for (auto _ : state) {
    write_locus_admixture();
    bytes = static_cast<int64_t>(std::filesystem::file_size(context.croutfile + ".IndLocAdmix"));
  }
  state.SetItemsProcessed(state.iterations() * n * L);
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_LocusAdmixtureFile)->Args({500, 20000, 3})->Args({500, 20000, 12})->Unit(benchmark::kMillisecond);

void BM_PairwiseFst(benchmark::State& state) {
  const auto K = static_cast<int32_t>(state.range(0));
  prepare(100, 100000, K);
  partition.clustersize.resize(1, K, 10);
  layout.ompthd = static_cast<int32_t>(state.range(1));
  par_set_threads(layout.ompthd);
  for (auto _ : state) {
    pairwise_fst(-1.0f);  // one pass
    benchmark::DoNotOptimize(admixture.fstpop.data());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_PairwiseFst)->Args({4, 1})->Args({16, 1})->Args({16, 4})->Unit(benchmark::kMillisecond);

void BM_LabelStandardisation(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0)), K = static_cast<int32_t>(state.range(1));
  testing::set_random_result(K, n, 11);
  Folder dir;
  const std::string ref = (dir.path / "ref").string();
  std::ofstream(ref) << testing::admixture_report(admixture.indivq);
  Array1<int32_t> out(1, K);
  float score = 0.0f;
  for (auto _ : state) {
    labelstd(K, 2, ref, out, score);
    benchmark::DoNotOptimize(score);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LabelStandardisation)->Args({20000, 5})->Args({20000, 30})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace grelvantor

BENCHMARK_MAIN();
