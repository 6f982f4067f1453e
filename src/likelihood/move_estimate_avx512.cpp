// The estimate of a held-back single move (estimate_bi_move_tables) with AVX-512: one packed word
// (16 loci) per step, the codes split into lanes by shifts, the counts of both clusters read and
// separated into first and second alleles, and the table entries fetched by gathers. Only the
// loci of whole words are done here; the scalar kernel does the loci before the first whole word
// and after the last.
// GCC 12's AVX-512 headers leave the unused half of some casts undefined, which its own
// -Wmaybe-uninitialized then reports at the header line.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cassert>

#include "genotype/packed.h"
#include "likelihood/kernels.h"

namespace grelvantor {

namespace {

// The terms logn2(x) + logn2(y) - logn3(x + y) of 8 loci (x, y: 8 lanes of 32-bit counts).
__attribute__((target("avx512f,avx512vl"))) inline __m512d terms8(__m256i x, __m256i y,
                                                                  const double* l2,
                                                                  const double* l3) {
  const __m512d gx = _mm512_i32gather_pd(x, l2, 8);
  const __m512d gy = _mm512_i32gather_pd(y, l2, 8);
  const __m512d gn = _mm512_i32gather_pd(_mm256_add_epi32(x, y), l3, 8);
  return _mm512_sub_pd(_mm512_add_pd(gx, gy), gn);
}

// Whole words w0..w1-1 (word w: loci 16w .. 16w + 15 of the slice).
__attribute__((target("avx512f,avx512vl"))) PairPartial
words_avx512(const BiPairInput& in, int64_t w0, int64_t w1) {
  const int32_t* c0 = in.count[0];
  const int32_t* c1 = in.count[1];
  const double* l2 = in.logn2;
  const double* l3 = in.logn3;
  const __m512i shifts = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i three = _mm512_set1_epi32(3);
  const __m512i one = _mm512_set1_epi32(1);
  // Lanes 0..15 of the result take the even (first allele) or odd positions of two vectors of
  // 16 interleaved counts.
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const bool slot0_gains = in.sign[0] > 0;
  __m512d sum0a = _mm512_setzero_pd(), sum0b = _mm512_setzero_pd();
  __m512d sum1a = _mm512_setzero_pd(), sum1b = _mm512_setzero_pd();
  int64_t zeros0 = 0, zeros1 = 0;
  for (int64_t w = w0; w < w1; ++w) {
    const __m512i word = _mm512_set1_epi32(in.words[w]);
    const __m512i code = _mm512_and_si512(_mm512_srlv_epi32(word, shifts), three);
    const __m512i lo = _mm512_and_si512(code, one);
    const __m512i hi = _mm512_srli_epi32(code, 1);
    // copies of allele 1: lo + (lo & ~hi); of allele 2: hi + (hi & ~lo).
    __m512i d1 = _mm512_add_epi32(lo, _mm512_andnot_si512(hi, lo));
    __m512i d2 = _mm512_add_epi32(hi, _mm512_andnot_si512(lo, hi));
    const int64_t p = 32 * w;  // first position of the word
    const __m512i a0 = _mm512_loadu_si512(c0 + p), b0 = _mm512_loadu_si512(c0 + p + 16);
    const __m512i a1 = _mm512_loadu_si512(c1 + p), b1 = _mm512_loadu_si512(c1 + p + 16);
    __m512i x0 = _mm512_permutex2var_epi32(a0, even, b0);
    __m512i y0 = _mm512_permutex2var_epi32(a0, odd, b0);
    __m512i x1 = _mm512_permutex2var_epi32(a1, even, b1);
    __m512i y1 = _mm512_permutex2var_epi32(a1, odd, b1);
    if (slot0_gains) {
      x0 = _mm512_add_epi32(x0, d1);
      y0 = _mm512_add_epi32(y0, d2);
      x1 = _mm512_sub_epi32(x1, d1);
      y1 = _mm512_sub_epi32(y1, d2);
    } else {
      x0 = _mm512_sub_epi32(x0, d1);
      y0 = _mm512_sub_epi32(y0, d2);
      x1 = _mm512_add_epi32(x1, d1);
      y1 = _mm512_add_epi32(y1, d2);
    }
    const __m512i zero = _mm512_setzero_si512();
    zeros0 += __builtin_popcount(_mm512_cmpeq_epi32_mask(x0, zero)) +
              __builtin_popcount(_mm512_cmpeq_epi32_mask(y0, zero));
    zeros1 += __builtin_popcount(_mm512_cmpeq_epi32_mask(x1, zero)) +
              __builtin_popcount(_mm512_cmpeq_epi32_mask(y1, zero));
    sum0a = _mm512_add_pd(sum0a, terms8(_mm512_castsi512_si256(x0), _mm512_castsi512_si256(y0), l2, l3));
    sum0b = _mm512_add_pd(sum0b, terms8(_mm512_extracti64x4_epi64(x0, 1),
                                        _mm512_extracti64x4_epi64(y0, 1), l2, l3));
    sum1a = _mm512_add_pd(sum1a, terms8(_mm512_castsi512_si256(x1), _mm512_castsi512_si256(y1), l2, l3));
    sum1b = _mm512_add_pd(sum1b, terms8(_mm512_extracti64x4_epi64(x1, 1),
                                        _mm512_extracti64x4_epi64(y1, 1), l2, l3));
  }
  PairPartial out;
  double lanes[2][8];
  _mm512_storeu_pd(lanes[0], _mm512_add_pd(sum0a, sum0b));
  _mm512_storeu_pd(lanes[1], _mm512_add_pd(sum1a, sum1b));
  for (int c = 0; c < 2; ++c) {
    double sum = 0.0;
    for (const double v : lanes[c]) sum += v;
    out.sum[c] = sum;
  }
  out.zeros[0] = zeros0;
  out.zeros[1] = zeros1;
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
