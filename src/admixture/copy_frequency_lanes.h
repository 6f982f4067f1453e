// Copy frequencies of two-allele loci taken eight loci at a time, one locus per lane, so the
// divisions run on full vector registers. Each lane does the same operations in the same order
// as the locus-by-locus form (write_locus in indivfre.cpp): the stored values are the same bits.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "admixture/wide_registers.h"

namespace grelvantor::copy_lanes {

constexpr int kWidth = 8;
constexpr float kFloor = 1e-6f;
constexpr float kCeiling = 1.0f - 1e-6f;

// The loci of one batch. The first removal is of allele x with weight rx; a heterozygote also
// removes allele y with weight ry. fx, fy: the current frequencies of x and y (allelefre over
// the locus total); gx: allelefre of x; S: the locus totals.
template <int KK>
struct Batch {
  double fx[KK][kWidth], fy[KK][kWidth], gx[KK][kWidth], S[KK][kWidth];
  double rx[kWidth], ry[kWidth];
  uint32_t het = 0;  // bit m: lane m is a heterozygote (a bit mask, not bools: a one-byte store
                     // could alias any record the caller reads)
  float* out[kWidth];
  int32_t n = 0;
  float value[KK][kWidth];

  Batch() {
    for (int k = 0; k < KK; ++k) {
      for (int m = 0; m < kWidth; ++m) fx[k][m] = fy[k][m] = gx[k][m] = S[k][m] = 1.0;
    }
    for (int m = 0; m < kWidth; ++m) {
      rx[m] = ry[m] = 0.0;
      out[m] = nullptr;
    }
  }
};

// The values of every lane (the unused ones too: they hold the last batch's or harmless data).
template <int KK>
[[gnu::always_inline]] inline void compute(Batch<KK>& b, const double* q2) {
  double sx[kWidth], sy[kWidth];
  bool removable[kWidth];
  for (int m = 0; m < kWidth; ++m) {
    double tx = 0.0, ty = 0.0;
    for (int k = 0; k < KK; ++k) {
      tx += q2[k] * b.fx[k][m];
      ty += q2[k] * b.fy[k][m];
    }
    sx[m] = b.rx[m] / tx;
    sy[m] = b.ry[m] / ty;
    removable[m] = true;
  }
  double dx[KK][kWidth], dy[KK][kWidth];
  for (int k = 0; k < KK; ++k) {
    for (int m = 0; m < kWidth; ++m) {
      dx[k][m] = (q2[k] * b.fx[k][m]) * sx[m];
      dy[k][m] = ((b.het >> m) & 1u) != 0 ? (q2[k] * b.fy[k][m]) * sy[m] : 0.0;
      removable[m] = removable[m] && dy[k][m] < b.S[k][m] - dx[k][m];
    }
  }
  for (int k = 0; k < KK; ++k) {
    for (int m = 0; m < kWidth; ++m) {
      // A homozygote's second removal is 0, and S - d - 0 is S - d exactly.
      const double quotient = (b.gx[k][m] - dx[k][m]) / ((b.S[k][m] - dx[k][m]) - dy[k][m]);
      const double chosen = ((b.het >> m) & 1u) != 0 && !removable[m] ? b.fx[k][m] : quotient;
      float x = static_cast<float>(chosen);
      x = x >= kFloor ? x : kFloor;
      x = kCeiling < x ? kCeiling : x;
      b.value[k][m] = x;
    }
  }
}

// The same operations on 512-bit registers, all eight lanes in each.
template <int KK>
__attribute__((target("avx512f,avx512dq,avx512vl"))) void compute_avx512(Batch<KK>& b,
                                                                          const double* q2) {
  const auto het = static_cast<__mmask8>(b.het);
  __m512d q[KK];
  __m512d tx = _mm512_setzero_pd(), ty = _mm512_setzero_pd();
  for (int k = 0; k < KK; ++k) {
    q[k] = _mm512_set1_pd(q2[k]);
    tx = _mm512_add_pd(tx, _mm512_mul_pd(q[k], _mm512_loadu_pd(b.fx[k])));
    ty = _mm512_add_pd(ty, _mm512_mul_pd(q[k], _mm512_loadu_pd(b.fy[k])));
  }
  const __m512d sx = _mm512_div_pd(_mm512_loadu_pd(b.rx), tx);
  const __m512d sy = _mm512_div_pd(_mm512_loadu_pd(b.ry), ty);
  __m512d dx[KK], dy[KK];
  __mmask8 removable = 0xFF;
  for (int k = 0; k < KK; ++k) {
    const __m512d S = _mm512_loadu_pd(b.S[k]);
    dx[k] = _mm512_mul_pd(_mm512_mul_pd(q[k], _mm512_loadu_pd(b.fx[k])), sx);
    dy[k] = _mm512_maskz_mov_pd(het, _mm512_mul_pd(_mm512_mul_pd(q[k], _mm512_loadu_pd(b.fy[k])), sy));
    removable &= _mm512_cmp_pd_mask(dy[k], _mm512_sub_pd(S, dx[k]), _CMP_LT_OQ);
  }
  const __mmask8 kept = het & static_cast<__mmask8>(~removable);
  const __m256 floor = _mm256_set1_ps(kFloor), ceiling = _mm256_set1_ps(kCeiling);
  for (int k = 0; k < KK; ++k) {
    const __m512d S = _mm512_loadu_pd(b.S[k]);
    const __m512d fx = _mm512_loadu_pd(b.fx[k]);
    const __m512d quotient = _mm512_div_pd(_mm512_sub_pd(_mm512_loadu_pd(b.gx[k]), dx[k]),
                                           _mm512_sub_pd(_mm512_sub_pd(S, dx[k]), dy[k]));
    __m256 x = _mm512_mask_cvtpd_ps(_mm256_setzero_ps(), 0xFF, _mm512_mask_blend_pd(kept, quotient, fx));
    x = _mm256_mask_blend_ps(_mm256_cmp_ps_mask(x, floor, _CMP_GE_OQ), floor, x);
    x = _mm256_mask_blend_ps(_mm256_cmp_ps_mask(ceiling, x, _CMP_LT_OQ), x, ceiling);
    _mm256_storeu_ps(b.value[k], x);
  }
}

template <int KK>
void compute_plain(Batch<KK>& b, const double* q2) {
  compute<KK>(b, q2);
}

// Computes all eight lanes into b.value.
template <int KK>
void compute_all(Batch<KK>& b, const double* q2) {
  if (wide_registers_available()) {
    compute_avx512<KK>(b, q2);
  } else {
    compute_plain<KK>(b, q2);
  }
}

// Computes the batch's lanes and stores the values of its n loci; empties the batch.
template <int KK>
void flush(Batch<KK>& b, const double* q2) {
  if (b.n == 0) return;
  compute_all<KK>(b, q2);
  for (int m = 0; m < b.n; ++m) {
    for (int k = 0; k < KK; ++k) b.out[m][k] = b.value[k][m];
  }
  b.n = 0;
  b.het = 0;
}

}  // namespace grelvantor::copy_lanes
