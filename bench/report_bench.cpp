// Cost of the large sections of the per-run report on synthetic runs (screen output off):
//  - the admixture table with its display order and the .Q file (N individuals, K clusters);
//  - the co-assignment matrix (N x N values);
//  - the allele-frequency blocks of L SNP loci of N individuals (missing copies counted on the
//    packed words);
//  - the locus F-statistics section, parsed from a part file of L loci and written twice.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "report/report_internal.h"
#include "run/labels.h"
#include "run/text.h"

namespace grelvantor {
namespace {

// Every report file these benchmarks commit goes under this folder of the system's temporary
// directory, because set_up_run points croutfile into it.
const std::string kFolder = (std::filesystem::temp_directory_path() / "grelvantor-report-bench").string();

// A finished run of N individuals, K clusters and L SNP loci with random genotypes (5 % missing),
// proportions and frequencies.
void set_up_run(int32_t N, int32_t K, int32_t L) {
  std::filesystem::create_directories(kFolder);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // Each benchmark calls set_up_run, which resets the shared layout, options and genotype store to
  // defaults, so no setting from an earlier benchmark in the same process carries over; thd0q
  // false keeps screen output off.
  layout = ParallelLayout{};
  layout.thd0q = false;
  options = RunOptions{};
  options.numindiv = N;
  options.cnumindiv = itod(N);
  options.NumLoci = L;
  options.cnumloci = itod(L);
  options.AllSNP = 1;
  options.DataForm = 5;
  options.outcoassign = 1;
  context.numpop = K;
  context.cnumpop = itod(K);
  context.croutfile = kFolder + "/bench_K_" + itod(K) + "_R_1";
  // mkl1..mkl3 span loci 1..L, so this single process holds the whole slice of loci.
  layout.mkl1 = 1;
  layout.mkl2 = layout.mkl3 = L;

  sample.maxcind = 99999;
  build_cind();
  sample.IndivID.clear();
  for (int32_t i = 1; i <= N; ++i) sample.IndivID.push_back("Sample" + itod(i));
  sample.maxlenindivid = static_cast<int32_t>(sample.IndivID.back().size());
  inbreeding.indgtype.resize(0, 2, 1, N, 3);
  inbreeding.anygtypemis = 1;
  partition.ClusterID.resize(1, N);
  admixture.indivq.resize(1, K, 1, N);
  for (int32_t i = 1; i <= N; ++i) {
    // The % K keeps the label within 1..K even if u * K rounds up to K; for example, K = 5 and u =
    // 0.43 give 2, so cluster 3.
    partition.ClusterID(i) = 1 + static_cast<int32_t>(u(rng) * static_cast<float>(K)) % K;
    float sum = 0.0f;
    // A product of two uniforms leans toward small values, so the proportions are uneven; the next
    // line divides by the sum so that each individual's K proportions sum to 1.
    for (int32_t k = 1; k <= K; ++k) sum += admixture.indivq(k, i) = u(rng) * u(rng);
    for (int32_t k = 1; k <= K; ++k) admixture.indivq(k, i) /= sum;
  }

  GenotypeStore& g = genotypes;
  g = GenotypeStore{};
  // Each packed word holds 16 loci at 2 bits each, in words 0..NW: L = 16 gives one word (NW = 0),
  // and L = 17 gives two.
  const int64_t NW = (L - 1) / 16;
  g.IndivGtype2.resize(0, NW, 1, N);
  for (int32_t i = 1; i <= N; ++i) {
    for (int64_t w = 0; w <= NW; ++w) {
      uint32_t word = 0;
      for (int t = 0; t < 16; ++t) {
        const float x = u(rng);
        // The code shares are 0 for 5 %, the missing share from the header, then 1 for 35 %, 3 for
        // 30 % and 2 for 30 %.
        const uint32_t code = x < 0.05f ? 0u : (x < 0.4f ? 1u : (x < 0.7f ? 3u : 2u));
        word |= code << (2 * t);
      }
      g.IndivGtype2(w, i) = static_cast<int32_t>(word);
    }
  }
  g.numallele2.resize(1, L, 2);
  g.snploc.resize(1, L);
  g.alleleloc.resize(0, L);
  for (int32_t l = 1; l <= L; ++l) {
    // Every locus has two alleles: alleleloc(l) = 2l puts locus l's alleles at 2l-1 and 2l, which
    // matches the allelefre rows below and nallallele = 2L.
    g.snploc(l) = l;
    g.alleleloc(l) = 2 * l;
  }
  g.nallallele = 2 * L;
  g.rawsnpid.resize(1, 2, AlleleName{' ', ' ', ' '});
  g.rawsnpid(1)[0] = '1';
  g.rawsnpid(2)[0] = '2';
  admixture.allelefre.resize(1, 2 * L, 1, K);
  for (int32_t l = 1; l <= L; ++l) {
    for (int32_t k = 1; k <= K; ++k) {
      const double p = static_cast<double>(u(rng));
      // The two frequencies of a locus in each cluster sum to 1.
      admixture.allelefre(2 * l - 1, k) = p;
      admixture.allelefre(2 * l, k) = 1.0 - p;
    }
  }
}

void BM_AdmixtureSection(benchmark::State& state) {
  // L is fixed at 16, one packed word per individual, so only N and K vary the cost.
  set_up_run(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), 16);
  const ReportedProportions q;
  for (auto _ : state) {
    OutputFile report(context.croutfile);
    write_admixture_section(report, 0, q);
    // The commit result goes to DoNotOptimize so that writing the file stays in the timed work;
    // each iteration rewrites the same file.
    benchmark::DoNotOptimize(report.commit());
  }
}
BENCHMARK(BM_AdmixtureSection)->Args({20000, 5})->Args({100000, 10})->Unit(benchmark::kMillisecond);

void BM_CoassignmentSection(benchmark::State& state) {
  set_up_run(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), 16);
  const ReportedProportions q;
  for (auto _ : state) {
    OutputFile report(context.croutfile);
    write_coassignment_section(report, q);
    benchmark::DoNotOptimize(report.commit());
  }
  // N * N values per iteration, scaled by the iterations and divided by the time: N = 5000 gives
  // 25,000,000 pairs per iteration.
  state.counters["pairs/s"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CoassignmentSection)->Args({5000, 5})->Unit(benchmark::kMillisecond);

void BM_FrequencyBlocks(benchmark::State& state) {
  // K is fixed at 3; the arguments are N and L, and L = 500000 packs into 31250 words per
  // individual.
  set_up_run(static_cast<int32_t>(state.range(0)), 3, static_cast<int32_t>(state.range(1)));
  for (auto _ : state) {
    OutputFile part(context.croutfile + ".Freq.0");
    write_frequency_blocks([&part](std::string_view text) { part.write(text); });
    benchmark::DoNotOptimize(part.commit());
  }
  state.counters["loci/s"] = benchmark::Counter(static_cast<double>(state.range(1)),
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FrequencyBlocks)->Args({2000, 500000})->Unit(benchmark::kMillisecond);

void BM_LocusFstSection(benchmark::State& state) {
  const int32_t L = static_cast<int32_t>(state.range(0));
  set_up_run(10, 3, L);
  std::string part;
  for (int32_t l = 1; l <= L; ++l) {
    part += itod(l) + " 2";
    // Six F8.4 values per locus, 0.001 times ((l * (v + 3)) mod 97), so 0 to 0.096: l = 1, v = 0
    // gives 0.003.
    for (int v = 0; v < 6; ++v) part += format_real(0.001 * ((l * (v + 3)) % 97), "(F8.4)");
    part += '\n';
  }
  for (auto _ : state) {
    // The .F.0 part file is written again before every pass with timing paused, so each pass reads
    // the same L loci and only parsing and writing the section is measured.
    state.PauseTiming();
    std::FILE* f = std::fopen((context.croutfile + ".F.0").c_str(), "wb");
    std::fwrite(part.data(), 1, part.size(), f);
    std::fclose(f);
    state.ResumeTiming();
    OutputFile report(context.croutfile);
    write_locus_fst_section(report);
    benchmark::DoNotOptimize(report.commit());
  }
  state.counters["loci/s"] =
      benchmark::Counter(static_cast<double>(L), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LocusFstSection)->Arg(500000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace grelvantor

BENCHMARK_MAIN();
