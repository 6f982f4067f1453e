// The allele counts of SNP loci after iteration 0 taken eight loci at a time, one locus per lane:
// one pass over the individuals shares their copies at all eight loci, and the divisions run on
// full vector registers. Each lane adds the same terms in the same order as the locus-by-locus
// form (count_snp in computeaf.cpp): the counts are the same bits.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "admixture/wide_registers.h"

namespace grelvantor::count_lanes {

constexpr int kWidth = 8;
constexpr int kMaxK = 4;

// The loci of one batch: current frequencies p1, p2 of the two alleles, counts c1, c2 (the
// pseudo-counts on entry), and where each locus's two-bit codes are: column of 32-bit words
// (one word per individual) and shift.
struct Batch {
  double p1[kMaxK][kWidth], p2[kMaxK][kWidth], c1[kMaxK][kWidth], c2[kMaxK][kWidth];
  const int32_t* words[kWidth];
  uint32_t shift[kWidth];
  int32_t locus[kWidth];
  int32_t n = 0;

  Batch() {
    for (int k = 0; k < kMaxK; ++k) {
      for (int m = 0; m < kWidth; ++m) p1[k][m] = p2[k][m] = c1[k][m] = c2[k][m] = 1.0;
    }
    for (int m = 0; m < kWidth; ++m) {
      words[m] = nullptr;
      shift[m] = 0;
      locus[m] = 0;
    }
  }
};

// Shares the copies of individuals 0..N-1 (proportions q + K i, codes words[m][i]) at every
// used lane. Code 1: two copies of allele 1; 2: two of allele 2; 3: one of each; 0: none.
template <int KK>
[[gnu::always_inline]] inline void share(Batch& b, const float* q, int32_t N) {
  const int32_t used = b.n;
  for (int32_t i = 0; i < N; ++i) {
    double qk[KK];
    for (int k = 0; k < KK; ++k) qk[k] = static_cast<double>(q[static_cast<int64_t>(i) * KK + k]);
    uint32_t code[kWidth];
    for (int m = 0; m < kWidth; ++m) {
      code[m] = m < used ? (static_cast<uint32_t>(b.words[m][i]) >> b.shift[m]) & 3u : 0u;
    }
    for (int m = 0; m < kWidth; ++m) {
      double w1[KK], w2[KK];
      double s1 = 0.0, s2 = 0.0;
      for (int k = 0; k < KK; ++k) {
        w1[k] = qk[k] * b.p1[k][m];
        s1 += w1[k];
        w2[k] = qk[k] * b.p2[k][m];
        s2 += w2[k];
      }
      const bool one = code[m] == 1u || code[m] == 3u;
      const bool two = code[m] == 2u || code[m] == 3u;
      const double part1 = (code[m] == 1u ? 2.0 : 1.0) / s1;
      const double part2 = (code[m] == 2u ? 2.0 : 1.0) / s2;
      const bool add1 = one && s1 > 0.0, add2 = two && s2 > 0.0;
      for (int k = 0; k < KK; ++k) {
        b.c1[k][m] = add1 ? b.c1[k][m] + w1[k] * part1 : b.c1[k][m];
        b.c2[k][m] = add2 ? b.c2[k][m] + w2[k] * part2 : b.c2[k][m];
      }
    }
  }
}

// The same operations on 512-bit registers: frequencies and counts stay in registers for the
// whole pass, each lane's count is added to under a mask, and the counts are stored once. The
// eight words of an individual are loaded one by one (measured faster than a gather here, and
// a gather's unknown reads keep the compiler from holding the counts in registers); an unused
// lane reads lane 0's word and its code is cleared.
template <int KK>
__attribute__((target("avx512f,avx512dq,avx512vl"))) void share_avx512(Batch& b, const float* q,
                                                                        int32_t N) {
  if (b.n <= 0) return;
  const auto used = static_cast<__mmask8>((1u << b.n) - 1u);
  const int32_t* column[kWidth];
  for (int m = 0; m < kWidth; ++m) column[m] = m < b.n ? b.words[m] : b.words[0];
  __m512d p1[KK], p2[KK], c1[KK], c2[KK];
  for (int k = 0; k < KK; ++k) {
    p1[k] = _mm512_loadu_pd(b.p1[k]);
    p2[k] = _mm512_loadu_pd(b.p2[k]);
    c1[k] = _mm512_loadu_pd(b.c1[k]);
    c2[k] = _mm512_loadu_pd(b.c2[k]);
  }
  const __m256i shift = _mm256_maskz_loadu_epi32(used, b.shift);
  const __m256i one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2);
  const __m256i three = _mm256_set1_epi32(3);
  const __m512d zero = _mm512_setzero_pd();
  const __m512d single = _mm512_set1_pd(1.0), twice = _mm512_set1_pd(2.0);
  for (int32_t i = 0; i < N; ++i) {
    const __m256i word = _mm256_setr_epi32(column[0][i], column[1][i], column[2][i], column[3][i],
                                           column[4][i], column[5][i], column[6][i], column[7][i]);
    const __m256i code = _mm256_maskz_and_epi32(used, _mm256_srlv_epi32(word, shift), three);
    const __mmask8 is1 = _mm256_cmpeq_epi32_mask(code, one);
    const __mmask8 is2 = _mm256_cmpeq_epi32_mask(code, two);
    const __mmask8 is3 = _mm256_cmpeq_epi32_mask(code, three);
    __m512d w1[KK], w2[KK];
    __m512d s1 = zero, s2 = zero;
    for (int k = 0; k < KK; ++k) {
      const __m512d qk = _mm512_set1_pd(static_cast<double>(q[static_cast<int64_t>(i) * KK + k]));
      w1[k] = _mm512_mul_pd(qk, p1[k]);
      s1 = _mm512_add_pd(s1, w1[k]);
      w2[k] = _mm512_mul_pd(qk, p2[k]);
      s2 = _mm512_add_pd(s2, w2[k]);
    }
    const __m512d part1 = _mm512_div_pd(_mm512_mask_blend_pd(is1, single, twice), s1);
    const __m512d part2 = _mm512_div_pd(_mm512_mask_blend_pd(is2, single, twice), s2);
    const __mmask8 add1 = (is1 | is3) & _mm512_cmp_pd_mask(s1, zero, _CMP_GT_OQ);
    const __mmask8 add2 = (is2 | is3) & _mm512_cmp_pd_mask(s2, zero, _CMP_GT_OQ);
    for (int k = 0; k < KK; ++k) {
      c1[k] = _mm512_mask_add_pd(c1[k], add1, c1[k], _mm512_mul_pd(w1[k], part1));
      c2[k] = _mm512_mask_add_pd(c2[k], add2, c2[k], _mm512_mul_pd(w2[k], part2));
    }
  }
  for (int k = 0; k < KK; ++k) {
    _mm512_storeu_pd(b.c1[k], c1[k]);
    _mm512_storeu_pd(b.c2[k], c2[k]);
  }
}

template <int KK>
void share_plain(Batch& b, const float* q, int32_t N) {
  share<KK>(b, q, N);
}

// Shares the copies of all N individuals at the batch's loci (KK = K clusters, 2 to 4).
template <int KK>
void share_all(Batch& b, const float* q, int32_t N) {
  if (wide_registers_available()) {
    share_avx512<KK>(b, q, N);
  } else {
    share_plain<KK>(b, q, N);
  }
}

}  // namespace grelvantor::count_lanes
