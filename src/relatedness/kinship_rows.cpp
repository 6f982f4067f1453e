// The pairs of many block rows with four later individuals, whose vectors are first interleaved
// so that one 512-bit register holds the four lanes of all four columns. Every lane does the
// multiplications and additions of the four-lane kernels in the same order, so the sums are the
// same bits whichever form runs; the wide form runs where the processor has 512-bit vectors.
#include <immintrin.h>

#include <algorithm>

#include "relatedness/kinship_internal.h"

namespace grelvantor::kinship {

namespace {

// Rows a pass of the wide kernel takes together: independent sums hide the latency of the adds.
constexpr int64_t kRowsTogether = 4;
constexpr int64_t kQuadStep = kColumns * kLanes;  // floats of one step of four slots

// Four floats repeated four times. The zero-masked form: GCC 12 warns that the plain form reads
// an uninitialised register.
__attribute__((target("avx512f"))) inline __m512 broadcast4(const float* p) {
  return _mm512_maskz_broadcast_f32x4(0xFFFF, _mm_loadu_ps(p));
}

__attribute__((target("avx512f"))) void add_rows_wide(const float* rows, int64_t row_floats,
                                                      int64_t nrows, const float* quad,
                                                      int64_t stride, int64_t first, int64_t last,
                                                      PairLanes* acc) {
  static_assert(sizeof(PairLanes) == 2 * kQuadStep * sizeof(float), "num lanes, then den lanes");
  const float* quad_sd = quad + kColumns * stride;
  int64_t r = 0;
  for (; r + kRowsTogether <= nrows; r += kRowsTogether) {
    __m512 num[kRowsTogether], den[kRowsTogether];
    for (int64_t x = 0; x < kRowsTogether; ++x) {
      num[x] = _mm512_loadu_ps(&acc[r + x].num[0]);
      den[x] = _mm512_loadu_ps(&acc[r + x].den[0]);
    }
    for (int64_t s = first; s < last; s += kLanes) {
      const __m512 cdev = _mm512_loadu_ps(quad + kColumns * s);
      const __m512 csd = _mm512_loadu_ps(quad_sd + kColumns * s);
      for (int64_t x = 0; x < kRowsTogether; ++x) {
        const float* row = rows + (r + x) * row_floats;
        const __m512 dev = broadcast4(row + s);
        const __m512 sd = broadcast4(row + stride + s);
        num[x] = _mm512_add_ps(num[x], _mm512_mul_ps(dev, cdev));
        den[x] = _mm512_add_ps(den[x], _mm512_mul_ps(sd, csd));
      }
    }
    for (int64_t x = 0; x < kRowsTogether; ++x) {
      _mm512_storeu_ps(&acc[r + x].num[0], num[x]);
      _mm512_storeu_ps(&acc[r + x].den[0], den[x]);
    }
  }
  for (; r < nrows; ++r) {
    __m512 num = _mm512_loadu_ps(&acc[r].num[0]), den = _mm512_loadu_ps(&acc[r].den[0]);
    const float* row = rows + r * row_floats;
    for (int64_t s = first; s < last; s += kLanes) {
      const __m512 dev = broadcast4(row + s);
      const __m512 sd = broadcast4(row + stride + s);
      num = _mm512_add_ps(num, _mm512_mul_ps(dev, _mm512_loadu_ps(quad + kColumns * s)));
      den = _mm512_add_ps(den, _mm512_mul_ps(sd, _mm512_loadu_ps(quad_sd + kColumns * s)));
    }
    _mm512_storeu_ps(&acc[r].num[0], num);
    _mm512_storeu_ps(&acc[r].den[0], den);
  }
}

}  // namespace

bool wide_rows_available() { return __builtin_cpu_supports("avx512f"); }

void interleave_columns(const float* const* cols, int64_t stride, float* quad) {
  for (int32_t part = 0; part < 2; ++part) {
    float* out = quad + part * kColumns * stride;
    for (int64_t s = 0; s < stride; s += kLanes) {
      for (int32_t c = 0; c < kColumns; ++c) {
        std::copy_n(cols[c] + part * stride + s, kLanes, out + kColumns * s + c * kLanes);
      }
    }
  }
}

void add_rows_quad_wide(const float* rows, int64_t row_floats, int64_t nrows, const float* quad,
                        int64_t stride, int64_t first, int64_t last, PairLanes* acc) {
  add_rows_wide(rows, row_floats, nrows, quad, stride, first, last, acc);
}

void add_rows_quad_scalar(const float* rows, int64_t row_floats, int64_t nrows, const float* quad,
                          int64_t stride, int64_t first, int64_t last, PairLanes* acc) {
  const float* quad_sd = quad + kColumns * stride;
  for (int64_t r = 0; r < nrows; ++r) {
    const float* row = rows + r * row_floats;
    for (int64_t s = first; s < last; s += kLanes) {
      for (int32_t c = 0; c < kColumns; ++c) {
        for (int32_t q = 0; q < kLanes; ++q) {
          acc[r].num[c][q] += row[s + q] * quad[kColumns * s + c * kLanes + q];
          acc[r].den[c][q] += row[stride + s + q] * quad_sd[kColumns * s + c * kLanes + q];
        }
      }
    }
  }
}

}  // namespace grelvantor::kinship
