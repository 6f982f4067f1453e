// Building the bit planes of the SNP genotypes from the transposed packed words.
#include <cstdint>
#include <span>

#include "genotype/packed.h"
#include "relatedness/relatedness_internal.h"

namespace grelvantor {

namespace {
bool g_word_kernels = true;
bool g_wide_kernel = true;
}  // namespace

void set_relatedness_word_kernels(bool enabled) { g_word_kernels = enabled; }
bool relatedness_word_kernels() { return g_word_kernels; }
void set_relatedness_wide_kernel(bool enabled) { g_wide_kernel = enabled; }
bool relatedness_wide_kernel() { return g_wide_kernel; }

// Plane word k gathers the packed words 4k .. 4k + 3 (16 loci each); the loci not in use are
// cleared, so every reader sees them untyped. Parallel over plane words (runtime default team):
// each thread writes its own words of every individual.
SnpPlanes build_snp_planes(const int32_t* transposed, int32_t N, int64_t NW, int64_t nloci,
                           std::span<const int8_t> alleles_of_offset) {
  constexpr int64_t kPacked = packed::kLociPerWord;
  SnpPlanes P;
  P.N = N;
  P.nloci = nloci > 0 ? nloci : 0;
  P.chunks = (P.nloci + 64 * kPlaneChunkWords - 1) / (64 * kPlaneChunkWords);
  P.words = P.chunks * kPlaneChunkWords;
  P.usable.assign(static_cast<size_t>(P.words), 0);
  for (int64_t o = 0; o < P.nloci; ++o) {
    if (alleles_of_offset[static_cast<size_t>(o)] >= 2) P.usable[static_cast<size_t>(o / 64)] |= uint64_t{1} << (o % 64);
  }
  P.bits.assign(static_cast<size_t>(static_cast<int64_t>(N) * P.words), PlaneWord{});
  int any_missing = 0;
#pragma omp parallel for schedule(static) reduction(| : any_missing)
  for (int64_t k = 0; k < P.words; ++k) {
    const uint64_t usable = P.usable[static_cast<size_t>(k)];
    if (usable == 0) continue;
    for (int64_t i = 1; i <= N; ++i) {
      uint64_t lo = 0, hi = 0;
      for (int64_t q = 0; q < 4 && 4 * k + q <= NW; ++q) {
        const auto v = static_cast<uint32_t>(transposed[(i - 1) + N * (4 * k + q)]);
        lo |= static_cast<uint64_t>(packed::gather_even_bits(v)) << (kPacked * q);
        hi |= static_cast<uint64_t>(packed::gather_even_bits(v >> 1)) << (kPacked * q);
      }
      lo &= usable;
      hi &= usable;
      if ((usable & ~(lo | hi)) != 0) any_missing = 1;
      const PlaneWord* chunk = P.chunk_of(i, k / kPlaneChunkWords);
      P.bits[static_cast<size_t>(chunk - P.bits.data() + k % kPlaneChunkWords)] = PlaneWord{lo, hi};
    }
  }
  P.any_missing = any_missing != 0;
  return P;
}

}  // namespace grelvantor
