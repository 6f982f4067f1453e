// The estimate of a held-back single move (estimate_bi_move_tables) with AVX-512: one packed word
// (16 loci) per step, the codes split into lanes by shifts, the counts of both clusters read and
// separated into first and second alleles, and the table entries fetched by gathers. Only the
// loci of whole words are done here; the scalar kernel does the loci before the first whole word
// and after the last.
// GCC 12's AVX-512 headers leave the unused half of some casts undefined, which its own
// -Wmaybe-uninitialized then reports at the header line.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>
#include <cassert>

#include "genotype/packed.h"
#include "likelihood/kernels.h"

namespace grelvantor {

namespace {

constexpr int64_t kBlockWords = 32;  // words per block of table indices
constexpr int64_t kBlockLoci = kBlockWords * packed::kLociPerWord;

// Table indices of one block of loci, slot by slot: the counts x, y after the move and x + y.
struct BlockIndices {
  alignas(64) int32_t x[2][kBlockLoci];
  alignas(64) int32_t y[2][kBlockLoci];
  alignas(64) int32_t n[2][kBlockLoci];
};

// The table indices of words w0..w1-1 (at most kBlockWords; word w: loci 16w .. 16w + 15) and
// the absent alleles among them, added to zeros.
__attribute__((target("avx512f,avx512vl"))) void block_indices(const BiPairInput& in, int64_t w0,
                                                                int64_t w1, BlockIndices& b,
                                                                int64_t zeros[2]) {
  const __m512i shifts = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i three = _mm512_set1_epi32(3);
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i zero = _mm512_setzero_si512();
  // Lanes 0..15 of the result take the even (first allele) or odd positions of two vectors of
  // 16 interleaved counts.
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  // Local tallies: the vector stores below may alias anything, so a tally kept through the
  // pointer would go through memory at every word.
  int64_t absent[2] = {0, 0};
  for (int64_t w = w0; w < w1; ++w) {
    const __m512i word = _mm512_set1_epi32(in.words[w]);
    const __m512i code = _mm512_and_si512(_mm512_srlv_epi32(word, shifts), three);
    const __m512i lo = _mm512_and_si512(code, one);
    const __m512i hi = _mm512_srli_epi32(code, 1);
    // copies of allele 1: lo + (lo & ~hi); of allele 2: hi + (hi & ~lo).
    const __m512i d1 = _mm512_add_epi32(lo, _mm512_andnot_si512(hi, lo));
    const __m512i d2 = _mm512_add_epi32(hi, _mm512_andnot_si512(lo, hi));
    const int64_t p = 32 * w;  // first position of the word
    const int64_t at = (w - w0) * packed::kLociPerWord;
    for (int c = 0; c < 2; ++c) {
      const int32_t* cnt = in.count[c];
      const __m512i a = _mm512_loadu_si512(cnt + p), bb = _mm512_loadu_si512(cnt + p + 16);
      __m512i x = _mm512_permutex2var_epi32(a, even, bb);
      __m512i y = _mm512_permutex2var_epi32(a, odd, bb);
      if (in.sign[c] > 0) {
        x = _mm512_add_epi32(x, d1);
        y = _mm512_add_epi32(y, d2);
      } else {
        x = _mm512_sub_epi32(x, d1);
        y = _mm512_sub_epi32(y, d2);
      }
      absent[c] += __builtin_popcount(_mm512_cmpeq_epi32_mask(x, zero)) +
                   __builtin_popcount(_mm512_cmpeq_epi32_mask(y, zero));
      _mm512_store_si512(b.x[c] + at, x);
      _mm512_store_si512(b.y[c] + at, y);
      _mm512_store_si512(b.n[c] + at, _mm512_add_epi32(x, y));
    }
  }
  zeros[0] += absent[0];
  zeros[1] += absent[1];
}

// The terms of `count` loci of a block added to four running sums per slot: plain loads, which
// this processor family serves faster than gathers.
void block_terms(const BlockIndices& b, int64_t count, const double* __restrict l2,
                 const double* __restrict l3, double sums[2][4]) {
  for (int c = 0; c < 2; ++c) {
    const int32_t* __restrict x = b.x[c];
    const int32_t* __restrict y = b.y[c];
    const int32_t* __restrict n = b.n[c];
    double s0 = sums[c][0], s1 = sums[c][1], s2 = sums[c][2], s3 = sums[c][3];
    for (int64_t j = 0; j < count; j += 4) {
      s0 += (l2[x[j]] + l2[y[j]]) - l3[n[j]];
      s1 += (l2[x[j + 1]] + l2[y[j + 1]]) - l3[n[j + 1]];
      s2 += (l2[x[j + 2]] + l2[y[j + 2]]) - l3[n[j + 2]];
      s3 += (l2[x[j + 3]] + l2[y[j + 3]]) - l3[n[j + 3]];
    }
    sums[c][0] = s0;
    sums[c][1] = s1;
    sums[c][2] = s2;
    sums[c][3] = s3;
  }
}

// Whole words w0..w1-1, block by block.
PairPartial words_avx512(const BiPairInput& in, int64_t w0, int64_t w1) {
  BlockIndices b;
  double sums[2][4] = {{0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0}};
  PairPartial out;
  for (int64_t w = w0; w < w1; w += kBlockWords) {
    const int64_t stop = std::min(w1, w + kBlockWords);
    block_indices(in, w, stop, b, out.zeros);
    block_terms(b, (stop - w) * packed::kLociPerWord, in.logn2, in.logn3, sums);
  }
  for (int c = 0; c < 2; ++c) out.sum[c] = (sums[c][0] + sums[c][1]) + (sums[c][2] + sums[c][3]);
  return out;
}

}  // namespace

bool wide_estimate_available() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

PairPartial estimate_bi_move_tables_wide(const BiPairInput& in, int64_t begin, int64_t end) {
  assert(in.words != nullptr && begin % 2 == 0);
  const int64_t first = begin / 2;
  const int64_t last = (end + 1) / 2;  // one past the last locus
  const int64_t w0 = (first + packed::kLociPerWord - 1) / packed::kLociPerWord;
  const int64_t w1 = last / packed::kLociPerWord;
  if (w0 >= w1) return estimate_bi_move_tables_scalar(in, begin, end);
  PairPartial out = words_avx512(in, w0, w1);
  const PairPartial head = estimate_bi_move_tables_scalar(in, begin, 2 * w0 * packed::kLociPerWord);
  const PairPartial tail = estimate_bi_move_tables_scalar(in, 2 * w1 * packed::kLociPerWord, end);
  for (int c = 0; c < 2; ++c) {
    out.sum[c] += head.sum[c] + tail.sum[c];
    out.zeros[c] += head.zeros[c] + tail.zeros[c];
  }
  return out;
}

}  // namespace grelvantor
