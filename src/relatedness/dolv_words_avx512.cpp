// The Dolv word kernel for processors with 512-bit vectors and their popcount (AVX-512F and
// VPOPCNTDQ), chosen at run time in place of the one of dolv_words.cpp; the same counts and the
// same sums (tested against it).
//
// A register holds four plane words of one individual as they lie in memory, low and high plane
// of each word side by side. Swapping the two halves of every 128-bit lane puts each word's high
// plane beside its low one, so the typed loci (low | high), the loci whose codes differ in both
// bits and those differing in one bit come out in both halves alike; their popcounts are thus
// counted twice and halved at the end. The three counts of a chunk travel in one 64-bit lane
// (16 bits apart) through a single horizontal sum. Bitwise operations and additions are written
// with the vector operators of GCC and Clang.
#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "relatedness/estimator_frame.h"
#include "relatedness/relatedness_internal.h"

namespace grelvantor {

namespace {

constexpr int kVectors = static_cast<int>(kPlaneChunkWords / 4);  // 512-bit registers per chunk

// Zero-masked form: the plain intrinsic starts from an undefined register, which GCC 12 reports
// as uninitialised.
__attribute__((target("avx512f"))) inline __m512i swap_halves(__m512i v) {
  return _mm512_maskz_shuffle_epi32(0xFFFF, v, _MM_PERM_BADC);
}

// The chunk of row r against the columns c = r .. ncols - 1.
__attribute__((target("avx512f,avx512vpopcntdq"))) void dolv_row_chunk_avx512(
    const EstimatorInput& input, int64_t chunk, const BlockRange& b, int64_t r, PairSums& sums) {
  const SnpPlanes& P = input.planes;
  const bool missing = P.any_missing;
  const double total = input.chunk_avgsim[static_cast<size_t>(chunk)];
  const float* avgsim = input.avgsim.data() + chunk * kPlaneChunkWords * 64;  // chunk's loci
  const uint64_t* usable = P.usable.data() + chunk * kPlaneChunkWords;
  const double* lacks = missing ? input.missing_avgsim.data() + chunk * P.N - 1 : nullptr;  // [i]

  const int64_t i = b.i1 + r;
  const auto* x = reinterpret_cast<const __m512i*>(P.chunk_of(i, chunk));
  __m512i row[kVectors], row_typed[kVectors], in_use[kVectors];
  for (int v = 0; v < kVectors; ++v) {
    row[v] = _mm512_loadu_si512(x + v);
    row_typed[v] = row[v] | swap_halves(row[v]);
    const auto* u = reinterpret_cast<const long long*>(usable + 4 * v);
    in_use[v] = _mm512_setr_epi64(u[0], u[0], u[1], u[1], u[2], u[2], u[3], u[3]);  // both halves
  }
  const double row_lacks = missing ? lacks[i] : 0.0;

  const auto* y = reinterpret_cast<const __m512i*>(P.chunk_of(i, chunk));
  for (int64_t c = r; c < b.ncols(); ++c, y += kVectors) {
    __m512i counts = _mm512_setzero_si512();
    __mmask8 any_none = 0;
    alignas(64) uint64_t none[kPlaneChunkWords * 2];
    for (int v = 0; v < kVectors; ++v) {
      const __m512i col = _mm512_loadu_si512(y + v);
      const __m512i col_typed = col | swap_halves(col);
      const __m512i typed = row_typed[v] & col_typed;
      const __m512i d = row[v] ^ col;
      const __m512i ds = swap_halves(d);
      counts += _mm512_popcnt_epi64(typed);
      counts += _mm512_popcnt_epi64(d & ds & typed) << 16;
      counts += _mm512_popcnt_epi64((d ^ ds) & typed) << 32;
      if (missing) {
        const __m512i lack = in_use[v] & ~(row_typed[v] | col_typed);
        _mm512_store_si512(none + 8 * v, lack);
        any_none |= _mm512_test_epi64_mask(lack, lack);
      }
    }
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, counts);
    uint64_t sum = 0;
    for (const uint64_t lane : lanes) sum += lane;
    const int64_t common = static_cast<int64_t>(sum & 0xFFFFu) / 2;
    const int64_t opposites = static_cast<int64_t>((sum >> 16) & 0xFFFFu) / 2;
    const int64_t mixes = static_cast<int64_t>((sum >> 32) & 0xFFFFu) / 2;
    if (common == 0) continue;  // nothing shared: the pair's sums stay exactly zero
    double both_lack = 0.0;
    if (any_none != 0) {
      for (int64_t k = 0; k < kPlaneChunkWords; ++k) {  // the low half of each word's lane
        for (uint64_t bits = none[2 * k]; bits != 0; bits &= bits - 1) {
          both_lack += avgsim[k * 64 + std::countr_zero(bits)];
        }
      }
    }
    const double expected = missing ? total - row_lacks - lacks[b.i1 + c] + both_lack : total;
    const double similar = static_cast<double>(common - opposites) - 0.25 * static_cast<double>(mixes);
    float* p = sums.at(r, c);
    p[0] += static_cast<float>(similar - expected);
    p[1] += static_cast<float>(static_cast<double>(common) - expected);
  }
}

}  // namespace

bool dolv_wide_kernel_available() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
}

// The kernel of dolv_word_chunk on 512-bit vectors; only where the processor has them.
void dolv_word_chunk_avx512(const EstimatorInput& input, int64_t chunk, const BlockRange& b,
                            PairSums& sums) {
  static_assert(sizeof(PlaneWord) == 16 && kPlaneChunkWords % 4 == 0);
  for (int64_t r = 0; r < b.nrows(); ++r) dolv_row_chunk_avx512(input, chunk, b, r, sums);
}

}  // namespace grelvantor
