// Speed of the likelihood kernels, in nanoseconds per allele ("ns/allele" = the inverse rate of
// alleles), at 1 and 4 threads. Two clusters of 100 members over 100000 SNP loci (200000 alleles);
// allele-coded data: 40000 loci of 5 alleles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/parallel.h"
#include "likelihood/kernels.h"

namespace grelvantor {
namespace {

// Each cluster holds kSize members, so a SNP locus carries 2 * kSize = 200 allele copies; the
// tables and counts below are sized from this.
constexpr int32_t kSize = 100;           // members per cluster
// Two alleles per locus give 200000 allele columns per cluster, the figure that set_rate divides
// by.
constexpr int64_t kSnpLoci = 100000;
// 40000 loci of 5 alleles also give 200000 allele columns, so the coded and SNP rates compare
// directly.
constexpr int64_t kCodedLoci = 40000;
constexpr int32_t kCodedAlleles = 5;

// The log tables are built once by tables() and shared by every kernel benchmark. logn1[i] = log(i
// + 1) runs to index 100 * 201 + 200 = 20300. logn2[m] = (m + 0.5) log(2m + 1) and logn3[n] = (n +
// 1) log(2n + 2) both run to 4 * kSize = 400.
struct Tables {
  std::vector<double> logn1, logn2, logn3;
  Tables() {
    for (int i = 0; i <= 100 * (2 * kSize + 1) + 200; ++i) logn1.push_back(std::log(i + 1.0));
    for (int m = 0; m <= 4 * kSize; ++m) logn2.push_back((m + 0.5) * std::log(2.0 * m + 1.0));
    for (int n = 0; n <= 4 * kSize; ++n) logn3.push_back((n + 1) * std::log(2.0 * n + 2.0));
  }
};
const Tables& tables() {
  static const Tables t;
  return t;
}

// Holds two clusters of SNP counts, stored two consecutive entries per locus. A locus drawing x =
// 120 of n = 200 stores 120 and 80. fm and ifm give one shared frequency per allele, as a fraction
// and in hundredths.
struct SnpPair {
  std::vector<int32_t> count[2], move[2];
  std::vector<double> logfre[2];
  std::vector<float> fm;
  std::vector<int8_t> ifm;
  SnpPair(bool missing) {
    std::mt19937 rng(3);
    for (int c = 0; c < 2; ++c) {
      for (int64_t j = 0; j < kSnpLoci; ++j) {
        int32_t n = 2 * kSize;
        // With missing data, about a quarter of the loci lose up to 9 copies, so the pair at such
        // a locus sums to between 191 and 200.
        if (missing && rng() % 4 == 0) n -= static_cast<int32_t>(rng() % 10);
        const int32_t x = static_cast<int32_t>(rng() % static_cast<uint32_t>(n + 1));
        count[c].push_back(x);
        count[c].push_back(n - x);
      }
      move[c].assign(count[c].size(), 0);
      logfre[c].assign(count[c].size(), 0.0);
    }
    for (int64_t j = 0; j < kSnpLoci; ++j) {
      // i lies in 1..99, so both frequencies of a locus are non-zero and sum to 1. For example, i
      // = 30 gives 0.30 and 0.70, stored in ifm as 30 and 70.
      const int i = 1 + static_cast<int>(rng() % 99);
      ifm.push_back(static_cast<int8_t>(i));
      ifm.push_back(static_cast<int8_t>(100 - i));
      fm.push_back(static_cast<float>(i) * 0.01f);
      fm.push_back(static_cast<float>(100 - i) * 0.01f);
    }
  }
};

// With kIsIterationInvariantRate and kInvert, the counter reports time / (iterations * alleles *
// 1e-9), that is nanoseconds per allele. For example, 1 ms per pass over 200000 alleles reads as 5
// ns/allele.
void set_rate(benchmark::State& state, int64_t alleles) {
  state.counters["ns/allele"] = benchmark::Counter(
      static_cast<double>(alleles) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_pair_kernel(benchmark::State& state) {
  const auto kernel = static_cast<BiKernel>(state.range(0));
  const int team = static_cast<int>(state.range(1));
  // The two full kernels receive the set without missing copies, matching complete_data below.
  // Every other kernel runs on the set with missing copies.
  const bool complete = kernel == BiKernel::bi_move_hist_full || kernel == BiKernel::bi_move_logf_fm_full;
  // These are static, so the data are built once and reused by every argument pair.
  static SnpPair complete_data(false), missing_data(true);
  SnpPair& d = complete ? complete_data : missing_data;
  par_set_threads(team);
  BiPairInput in;
  for (int c = 0; c < 2; ++c) {
    in.count[c] = d.count[c].data();
    in.total[c] = 2 * kSize;
    in.logfre[c] = d.logfre[c].data();
    in.moveallele[c] = d.move[c].data();
  }
  in.allelefm = d.fm.data();
  in.iallelefm = d.ifm.data();
  in.logn1 = tables().logn1.data();
  in.logn2 = tables().logn2.data();
  in.logn3 = tables().logn3.data();
  in.complete_data = complete;
  in.threaded = team > 1;
  // The allele ranges are worked out once, outside the timed loop, so only the kernel itself is
  // timed.
  const auto ranges = pair_allele_ranges(2 * kSnpLoci, team);
  for (auto _ : state) {
    auto parts = run_bi_kernel(kernel, in, ranges, team > 1);
    benchmark::DoNotOptimize(parts.data());
  }
  state.SetLabel(bi_kernel_name(kernel));
  set_rate(state, 2 * kSnpLoci);
}

void BM_one_cluster(benchmark::State& state) {
  const int team = static_cast<int>(state.range(0));
  static SnpPair d(true);
  par_set_threads(team);
  OneClusterInput in;
  in.count = d.count[0].data();
  in.allelefm = d.fm.data();
  in.uniform = true;
  in.logfre = d.logfre[0].data();
  const auto ranges = pair_allele_ranges(2 * kSnpLoci, team);
  for (auto _ : state) {
    auto parts = run_one_kernel(in, ranges, team > 1);
    benchmark::DoNotOptimize(parts.data());
  }
  state.SetLabel("snp_one_log_cache");
  set_rate(state, 2 * kSnpLoci);
}

// Alleles of locus j occupy [off[j], off[j + 1]), so off.back() is the total allele count of
// 200000.
struct CodedData {
  std::vector<int8_t> numallele, indgene, indgene2;
  std::vector<int32_t> off, count[2], locus3, numgene3[2];
  std::vector<float> fm, allelep[2];
  std::vector<int8_t> ifm;
  std::vector<double> logfre[2];
  CodedData() {
    std::mt19937 rng(5);
    off.push_back(0);
    for (int64_t j = 0; j < kCodedLoci; ++j) {
      numallele.push_back(kCodedAlleles);
      off.push_back(off.back() + kCodedAlleles);
      locus3.push_back(static_cast<int32_t>(j) + 1);
      indgene.push_back(2);
      // Per locus, indgene2 holds two alleles, one in 1..2 and one in 3..5, so the two never
      // coincide.
      indgene2.push_back(static_cast<int8_t>(1 + rng() % 2));
      indgene2.push_back(static_cast<int8_t>(3 + rng() % 3));
    }
    const int64_t nall = off.back();
    for (int c = 0; c < 2; ++c) {
      for (int64_t j = 0; j < kCodedLoci; ++j) {
        // Each locus starts with 196 to 200 copies. Each allele draws from what is left, and the
        // last allele takes the remainder, so the counts sum to the starting total and numgene3
        // holds that total plus 1.
        int32_t left = 2 * kSize - static_cast<int32_t>(rng() % 5);
        int32_t total = 0;
        for (int a = 0; a < kCodedAlleles; ++a) {
          const int32_t x = a == kCodedAlleles - 1 ? left : static_cast<int32_t>(rng() % static_cast<uint32_t>(left + 1));
          count[c].push_back(x);
          left -= x;
          total += x;
        }
        numgene3[c].push_back(total + 1);
      }
      logfre[c].assign(static_cast<size_t>(nall), 0.0);
      allelep[c].assign(static_cast<size_t>(nall), -1.5f);
    }
    fm.assign(static_cast<size_t>(nall), 0.2f);
    ifm.assign(static_cast<size_t>(nall), 20);
  }
};

void BM_coded_kernel(benchmark::State& state) {
  const auto kernel = static_cast<CodedKernel>(state.range(0));
  const int team = static_cast<int>(state.range(1));
  const bool shortcut = state.range(2) != 0;
  static CodedData d;
  par_set_threads(team);
  CodedInput in;
  in.nloci = kCodedLoci;
  in.numallele = d.numallele.data();
  in.alleleoff = d.off.data();
  for (int c = 0; c < 2; ++c) {
    in.count[c] = d.count[c].data();
    in.logfre[c] = d.logfre[c].data();
    in.numgene3[c] = d.numgene3[c].data();
    in.allelep[c] = d.allelep[c].data();
  }
  in.allelefm = d.fm.data();
  in.iallelefm = d.ifm.data();
  in.logn1 = tables().logn1.data();
  // in.L is the highest valid index of logn1, which is 20300.
  in.L = static_cast<int64_t>(tables().logn1.size()) - 1;
  in.G = 2 * kSize;
  in.FrePrior = 1;
  in.locus3 = d.locus3.data();
  // Without the shortcut, gainer and the individual's gene arrays stay at their CodedInput
  // defaults.
  if (shortcut) {
    in.gainer = 1;
    in.indgene = d.indgene.data();
    in.indgene2 = d.indgene2.data();
  }
  for (auto _ : state) {
    auto parts = run_coded_kernel(kernel, in, team, team > 1);
    benchmark::DoNotOptimize(parts.data());
  }
  state.SetLabel(shortcut ? "multi_cols single-move shortcut" : "multi_cols");
  set_rate(state, d.off.back());
}

void BM_logpass(benchmark::State& state) {
  const int team = static_cast<int>(state.range(0));
  static SnpPair d(true);
  static std::vector<double> f, g;
  // The frequencies are built on the first call only. Because f and g are static, later runs reuse
  // them.
  if (f.empty()) {
    for (size_t a = 0; a < d.count[0].size(); a += 2) {
      for (int c = 0; c < 2; ++c) {
        auto& v = c == 0 ? f : g;
        // Each frequency is a smoothed cluster frequency for the locus. For example, counts 120
        // and 80 give p = 120.5 / 201 ≈ 0.5995, and the pair stored is p and 1 - p.
        const double p = (d.count[c][a] + 0.5) / (d.count[c][a] + d.count[c][a + 1] + 1.0);
        v.push_back(p);
        v.push_back(1.0 - p);
      }
    }
  }
  par_set_threads(team);
  LogpassInput in;
  in.freq[0] = f.data();
  in.freq[1] = g.data();
  for (int c = 0; c < 2; ++c) {
    in.count[c] = d.count[c].data();
    in.logfre[c] = d.logfre[c].data();
  }
  in.allelefm = d.fm.data();
  for (auto _ : state) {
    auto parts = run_logpass_kernel(in, 2 * kSnpLoci, team, team > 1);
    benchmark::DoNotOptimize(parts.data());
  }
  state.SetLabel("max2_cols_logpass");
  set_rate(state, 2 * kSnpLoci);
}

// Registers every kernel index from 0 through bi_cols_log_fm, each with teams of 1 and 4 threads.
void pair_args(benchmark::internal::Benchmark* b) {
  for (int k = 0; k <= static_cast<int>(BiKernel::bi_cols_log_fm); ++k) {
    for (const int t : {1, 4}) b->Args({k, t});
  }
}
// The coded benchmark times multi_cols only, with the single-move shortcut off (0) and on (1), at
// 1 and 4 threads.
void coded_args(benchmark::internal::Benchmark* b) {
  for (const int t : {1, 4}) {
    b->Args({static_cast<int>(CodedKernel::multi_cols), t, 0});
    b->Args({static_cast<int>(CodedKernel::multi_cols), t, 1});
  }
}

// On a shared machine a thread team waits for its slowest member; the fastest repetition
// (--benchmark_repetitions=N) shows what the kernel itself costs.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Real time is used because each pass runs a thread team. The added "min" statistic appears only
// when repetitions are requested.
BENCHMARK(BM_pair_kernel)->Apply(pair_args)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_one_cluster)->Arg(1)->Arg(4)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_coded_kernel)->Apply(coded_args)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_logpass)->Arg(1)->Arg(4)->UseRealTime()->ComputeStatistics("min", fastest);

}  // namespace
}  // namespace grelvantor

BENCHMARK_MAIN();
