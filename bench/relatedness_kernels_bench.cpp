// Speed of the relatedness word kernels on SNP bit planes, in nanoseconds per pair and locus
// ("ns/pair-locus"): one block of 10 rows against 1000 columns over 32768 loci with 2% of the
// genotypes missing, one thread, both estimators, each also on 512-bit vectors where the
// processor has them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "relatedness/estimator_frame.h"
#include "relatedness/relatedness_internal.h"

namespace grelvantor {
namespace {

constexpr int32_t kIndividuals = 1000;
constexpr int64_t kLoci = 32768;
constexpr int32_t kRows = 10;

EstimatorInput make_input() {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<float> u(0.05f, 0.95f);
  const int64_t nw = (kLoci + 15) / 16;
  std::vector<int32_t> transposed(static_cast<size_t>(kIndividuals * nw));
  std::vector<float> p(static_cast<size_t>(kLoci));
  for (float& x : p) x = u(rng);
  for (int64_t w = 0; w < nw; ++w) {
    for (int32_t i = 0; i < kIndividuals; ++i) {
      uint32_t word = 0;
      for (int t = 0; t < 16; ++t) {
        const float f = p[static_cast<size_t>(16 * w + t)];
        const int copies = (u(rng) < f) + (u(rng) < f);
        const uint32_t code = u(rng) < 0.02f ? 0u : (copies == 2 ? 1u : (copies == 0 ? 2u : 3u));
        word |= code << (2 * t);
      }
      transposed[static_cast<size_t>(i + kIndividuals * w)] = static_cast<int32_t>(word);
    }
  }
  EstimatorInput in;
  in.snp = true;
  const std::vector<int8_t> alleles(static_cast<size_t>(kLoci), 2);
  in.planes = build_snp_planes(transposed.data(), kIndividuals, nw - 1, kLoci, alleles);
  in.avgsim.resize(1, kLoci);
  for (int64_t o = 0; o < kLoci; ++o) {
    const float f = p[static_cast<size_t>(o)], g = 1.0f - f;
    in.avgsim(o + 1) = f * f * (2.0f - f) + g * g * (2.0f - g);
    in.a1.push_back(0.5f / f);
    in.a2.push_back(0.5f / g);
  }
  prepare_dolv_word_tables(in);
  return in;
}

const EstimatorInput& input() {
  static const EstimatorInput in = make_input();
  return in;
}

void report(benchmark::State& state) {
  const double pair_loci = static_cast<double>(kRows) * kIndividuals * static_cast<double>(kLoci);
  state.counters["ns/pair-locus"] = benchmark::Counter(
      pair_loci * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every chunk of the planes through `kernel` for one block, K pair sums per pair.
template <typename Kernel>
void time_kernel(benchmark::State& state, int64_t K, Kernel kernel) {
  const EstimatorInput& in = input();
  const BlockRange b{1, kRows, kIndividuals};
  PairSums sums;
  sums.assign(K, b.nrows(), b.ncols());
  LynchRitlandWordScratch scratch;
  for (auto _ : state) {
    for (int64_t chunk = 0; chunk < in.planes.chunks; ++chunk) kernel(in, chunk, b, sums, scratch);
    benchmark::DoNotOptimize(sums.v.data());
  }
  report(state);
}

void BM_DolvWords(benchmark::State& state) {
  time_kernel(state, 2, [](const EstimatorInput& in, int64_t chunk, const BlockRange& b,
                           PairSums& sums, LynchRitlandWordScratch&) { dolv_word_chunk(in, chunk, b, sums); });
}
BENCHMARK(BM_DolvWords)->Unit(benchmark::kMillisecond);

// The same on 512-bit vectors, where the processor has them.
void BM_DolvWordsWide(benchmark::State& state) {
  if (!dolv_wide_kernel_available()) {
    state.SkipWithError("no AVX-512F with VPOPCNTDQ on this processor");
    return;
  }
  time_kernel(state, 2, [](const EstimatorInput& in, int64_t chunk, const BlockRange& b,
                           PairSums& sums, LynchRitlandWordScratch&) {
    dolv_word_chunk_avx512(in, chunk, b, sums);
  });
}
BENCHMARK(BM_DolvWordsWide)->Unit(benchmark::kMillisecond);

void BM_LynchRitlandWords(benchmark::State& state) {
  time_kernel(state, 3, lynch_ritland_word_chunk);
}
BENCHMARK(BM_LynchRitlandWords)->Unit(benchmark::kMillisecond);

// The same on 512-bit vectors, where the processor has them.
void BM_LynchRitlandWordsWide(benchmark::State& state) {
  if (!lynch_ritland_wide_kernel_available()) {
    state.SkipWithError("no AVX-512F with BMI2 on this processor");
    return;
  }
  time_kernel(state, 3, lynch_ritland_word_chunk_avx512);
}
BENCHMARK(BM_LynchRitlandWordsWide)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace grelvantor

BENCHMARK_MAIN();
