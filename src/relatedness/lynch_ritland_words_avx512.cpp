// The Lynch-Ritland word kernel for processors with 512-bit vectors (AVX-512F, with BMI2), chosen at run
// time in place of the table kernel of lynch_ritland_words.cpp when the processor has them; the
// same sums up to the order of single-precision additions (tested against it).
//
// Loci go two at a time. The two loci's codes of a column make a 4-bit index (bit 0 and 1: the
// low bits of the first and second locus, bits 2 and 3: their high bits), so a row's sums against
// every column genotype of a locus pair fit a table of sixteen floats per sum: one 512-bit
// register. One permute (vpermps) then looks up sixteen columns at once. A column's indices of
// eight locus pairs travel in one 32-bit word, a nibble each; a shift brings the next nibble into
// the low four bits that the permute reads.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "relatedness/estimator_frame.h"
#include "relatedness/relatedness_internal.h"

namespace grelvantor {

namespace {

constexpr int64_t kPassWords = kLynchRitlandPassWords;
constexpr int64_t kPairsPerWord = 32;                       // locus pairs of a plane word
constexpr int64_t kPairs = kPassWords * kPairsPerWord;      // locus pairs of a pass
constexpr int64_t kNibbleWords = kPairs / 8;                // 32-bit index words per column
constexpr int64_t kLanes = 16;
constexpr __mmask16 kAll = 0xFFFF;

// The zero-masked forms: the plain intrinsics start from an undefined register, which GCC 12
// reports as uninitialised.
__attribute__((target("avx512f"))) inline __m512 permute(__m512i index, __m512 table) {
  return _mm512_maskz_permutexvar_ps(kAll, index, table);
}

// Index words of the pass for every column, padded with zeros (untyped: adds nothing) to whole
// blocks of sixteen columns: nibbles[w * ncols16 + c]. Each 2-bit field of the low plane goes to
// the low half of a nibble, the matching field of the high plane to its high half (pdep).
__attribute__((target("avx512f,bmi2"))) void column_nibbles(const SnpPlanes& P, int64_t chunk,
                                                            int64_t k0, const BlockRange& b,
                                                            int64_t ncols16, uint32_t* nibbles) {
  constexpr uint64_t kLowHalves = 0x3333333333333333ull;
  const PlaneWord* y = P.chunk_of(b.i1, chunk) + k0;
  for (int64_t c = 0; c < ncols16; ++c, y += kPlaneChunkWords) {
    for (int64_t k = 0; k < kPassWords; ++k) {
      const uint64_t lo = c < b.ncols() ? y[k].lo : 0, hi = c < b.ncols() ? y[k].hi : 0;
      for (int64_t half = 0; half < 2; ++half) {
        const uint64_t l32 = (lo >> (32 * half)) & 0xFFFFFFFFu, h32 = (hi >> (32 * half)) & 0xFFFFFFFFu;
        const uint64_t words = _pdep_u64(l32, kLowHalves) | (_pdep_u64(h32, kLowHalves) << 2);
        nibbles[(4 * k + 2 * half) * ncols16 + c] = static_cast<uint32_t>(words);
        nibbles[(4 * k + 2 * half + 1) * ncols16 + c] = static_cast<uint32_t>(words >> 32);
      }
    }
  }
}

// Per locus o of the pass and row code c: the three sums against column codes 0..3, as three
// groups of four floats: terms[(4 o + c) * 12 + 4 e + d], e = 0 (X), 1 (Wi), 2 (Wj).
void pass_terms(float* terms, const float* a1, const float* a2, int64_t loci) {
  std::fill(terms, terms + 64 * kPassWords * 4 * 12, 0.0f);
  for (int64_t o = 0; o < loci; ++o) {
    const LynchRitlandCodeTables t = lynch_ritland_code_tables(a1[o], a2[o]);
    for (size_t c = 1; c < 4; ++c) {
      float* e = terms + (4 * o + static_cast<int64_t>(c)) * 12;
      for (size_t d = 1; d < 4; ++d) {
        e[d] = t.V2[c][d];
        e[4 + d] = t.wcode[c];
        e[8 + d] = t.wcode[d];
      }
    }
  }
}

// A row's tables of the pass: tables[(g * 3 + e) * 16 + index], index the column nibble of
// locus pair g. Returns false when the row is typed at none of the pass's loci.
__attribute__((target("avx512f"))) bool row_tables(const PlaneWord* x, const float* terms, float* tables) {
  // The code of the first and of the second locus that each nibble value stands for.
  const __m512i first = _mm512_setr_epi32(0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3);
  const __m512i second = _mm512_setr_epi32(0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3);
  bool typed = false;
  for (int64_t k = 0; k < kPassWords; ++k) {
    typed = typed || (x[k].lo | x[k].hi) != 0;
    for (int64_t p = 0; p < kPairsPerWord; ++p) {
      const int64_t o = 64 * k + 2 * p;
      const auto c0 = static_cast<int64_t>(((x[k].lo >> (2 * p)) & 1u) | (((x[k].hi >> (2 * p)) & 1u) << 1));
      const auto c1 = static_cast<int64_t>(((x[k].lo >> (2 * p + 1)) & 1u) | (((x[k].hi >> (2 * p + 1)) & 1u) << 1));
      const float* e0 = terms + (4 * o + c0) * 12;
      const float* e1 = terms + (4 * (o + 1) + c1) * 12;
      const int64_t g = kPairsPerWord * k + p;
      for (int64_t e = 0; e < 3; ++e) {
        const __m512 t0 = _mm512_zextps128_ps512(_mm_loadu_ps(e0 + 4 * e));
        const __m512 t1 = _mm512_zextps128_ps512(_mm_loadu_ps(e1 + 4 * e));
        _mm512_storeu_ps(tables + (g * 3 + e) * kLanes,
                         _mm512_add_ps(permute(first, t0), permute(second, t1)));
      }
    }
  }
  return typed;
}

// Rows r0 .. r0 + kRows - 1 against the column blocks from the one holding column r0 on.
template <int kRows>
__attribute__((target("avx512f"))) void rows_pass(const uint32_t* nibbles, int64_t ncols16,
                                                  const float* const* tables, int64_t r0,
                                                  PairSums& sums) {
  alignas(64) float out[3][kLanes];
  for (int64_t c0 = r0 / kLanes * kLanes; c0 < ncols16; c0 += kLanes) {
    __m512 acc[kRows][3];
    for (int q = 0; q < kRows; ++q) {
      for (int e = 0; e < 3; ++e) acc[q][e] = _mm512_setzero_ps();
    }
    for (int64_t w = 0; w < kNibbleWords; ++w) {
      const __m512i v = _mm512_loadu_si512(nibbles + w * ncols16 + c0);
      for (int t = 0; t < 8; ++t) {
        const __m512i index = _mm512_maskz_srli_epi32(kAll, v, static_cast<unsigned>(4 * t));
        const int64_t g = 8 * w + t;
        for (int q = 0; q < kRows; ++q) {
          const float* T = tables[q] + g * 3 * kLanes;
          acc[q][0] = _mm512_add_ps(acc[q][0], permute(index, _mm512_loadu_ps(T)));
          acc[q][1] = _mm512_add_ps(acc[q][1], permute(index, _mm512_loadu_ps(T + kLanes)));
          acc[q][2] = _mm512_add_ps(acc[q][2], permute(index, _mm512_loadu_ps(T + 2 * kLanes)));
        }
      }
    }
    const int64_t lanes = std::min(kLanes, sums.ncols - c0);
    for (int q = 0; q < kRows; ++q) {
      for (int e = 0; e < 3; ++e) _mm512_store_ps(out[e], acc[q][e]);
      for (int64_t l = 0; l < lanes; ++l) {
        float* p = sums.at(r0 + q, c0 + l);
        p[0] += out[0][l];
        p[1] += out[1][l];
        p[2] += out[2][l];
      }
    }
  }
}

}  // namespace

bool lynch_ritland_wide_kernel_available() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("bmi2");
}

// The kernel of lynch_ritland_word_chunk on 512-bit vectors; only where the processor has them.
void lynch_ritland_word_chunk_avx512(const EstimatorInput& input, int64_t chunk,
                                     const BlockRange& b, PairSums& sums,
                                     LynchRitlandWordScratch& s) {
  const SnpPlanes& P = input.planes;
  const int64_t ncols16 = (b.ncols() + kLanes - 1) / kLanes * kLanes;
  s.nibbles.resize(static_cast<size_t>(kNibbleWords * ncols16));
  s.wide_terms.resize(static_cast<size_t>(64 * kPassWords * 4 * 12));
  s.wide_tables.resize(static_cast<size_t>(2 * kPairs * 3 * kLanes));
  float* terms = s.wide_terms.data();
  for (int64_t k0 = 0; k0 < kPlaneChunkWords; k0 += kPassWords) {
    const int64_t first_locus = (chunk * kPlaneChunkWords + k0) * 64;
    if (first_locus >= P.nloci) break;  // the padding of the last chunk
    pass_terms(terms, input.a1.data() + first_locus, input.a2.data() + first_locus,
               std::min<int64_t>(64 * kPassWords, P.nloci - first_locus));
    column_nibbles(P, chunk, k0, b, ncols16, s.nibbles.data());
    float* const first = s.wide_tables.data();
    float* const second = first + kPairs * 3 * kLanes;
    for (int64_t r = 0; r < b.nrows(); r += 2) {
      const bool typed = row_tables(P.chunk_of(b.i1 + r, chunk) + k0, terms, first);
      if (r + 1 < b.nrows()) {
        const bool typed2 = row_tables(P.chunk_of(b.i1 + r + 1, chunk) + k0, terms, second);
        const float* const both[2] = {first, second};
        if (typed || typed2) rows_pass<2>(s.nibbles.data(), ncols16, both, r, sums);
      } else if (typed) {
        const float* const one[1] = {first};
        rows_pass<1>(s.nibbles.data(), ncols16, one, r, sums);
      }
    }
  }
}

}  // namespace grelvantor
