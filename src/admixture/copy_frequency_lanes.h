// Copy frequencies of two-allele loci taken eight loci at a time, one locus per lane, so the
// divisions run on full vector registers. Each lane does the same operations in the same order
// as the locus-by-locus form (write_locus in indivfre.cpp): the stored values are the same bits.
#pragma once

#include <cstdint>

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
  bool het[kWidth];
  float* out[kWidth];
  int32_t n = 0;
  float value[KK][kWidth];

  Batch() {
    for (int k = 0; k < KK; ++k) {
      for (int m = 0; m < kWidth; ++m) fx[k][m] = fy[k][m] = gx[k][m] = S[k][m] = 1.0;
    }
    for (int m = 0; m < kWidth; ++m) {
      rx[m] = ry[m] = 0.0;
      het[m] = false;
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
      dy[k][m] = b.het[m] ? (q2[k] * b.fy[k][m]) * sy[m] : 0.0;
      removable[m] = removable[m] && dy[k][m] < b.S[k][m] - dx[k][m];
    }
  }
  for (int k = 0; k < KK; ++k) {
    for (int m = 0; m < kWidth; ++m) {
      // A homozygote's second removal is 0, and S - d - 0 is S - d exactly.
      const double quotient = (b.gx[k][m] - dx[k][m]) / ((b.S[k][m] - dx[k][m]) - dy[k][m]);
      const double chosen = b.het[m] && !removable[m] ? b.fx[k][m] : quotient;
      float x = static_cast<float>(chosen);
      x = x >= kFloor ? x : kFloor;
      x = kCeiling < x ? kCeiling : x;
      b.value[k][m] = x;
    }
  }
}

template <int KK>
__attribute__((target("avx512f,avx512dq,avx512vl"))) void compute_avx512(Batch<KK>& b,
                                                                          const double* q2) {
  compute<KK>(b, q2);
}

template <int KK>
void compute_plain(Batch<KK>& b, const double* q2) {
  compute<KK>(b, q2);
}

inline bool has_avx512() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                          __builtin_cpu_supports("avx512vl");
  return yes;
}

// Computes the batch's lanes and stores the values of its n loci; empties the batch.
template <int KK>
void flush(Batch<KK>& b, const double* q2) {
  if (b.n == 0) return;
  if (has_avx512()) {
    compute_avx512<KK>(b, q2);
  } else {
    compute_plain<KK>(b, q2);
  }
  for (int m = 0; m < b.n; ++m) {
    for (int k = 0; k < KK; ++k) b.out[m][k] = b.value[k][m];
  }
  b.n = 0;
}

}  // namespace grelvantor::copy_lanes
