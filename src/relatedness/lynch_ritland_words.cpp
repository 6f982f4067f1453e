// The Lynch-Ritland word kernel: SNP pairs summed four loci at a time by table look-up.
//
// The sums of a pair at a SNP locus depend on the two 2-bit codes and the locus's a'(1), a'(2)
// only. For a row individual and a group of four loci, the sums (X, Wi, Wj) against every
// possible column genotype of the group (4^4 = 256 of them, untyped loci included) go into a
// table once; a column then costs one look-up per group, its index byte taken straight from the
// bit planes: the four low bits of the group in bits 0-3 and the four high bits in bits 4-7.
// A column's sixteen bytes of a plane word come from two masks and shifts:
//   bytes 0-7  (groups 0, 2, .., 14): (lo & 0x0F0F..) | (hi & 0x0F0F..) << 4
//   bytes 8-15 (groups 1, 3, .., 15): (lo >> 4 & 0x0F0F..) | (hi & 0xF0F0..)
// Table entries and the group sums of a chunk are single precision, as the estimator's sums.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/array.h"
#include "relatedness/estimator_frame.h"
#include "relatedness/relatedness_internal.h"

namespace grelvantor {

namespace {

constexpr uint64_t kLowNibbles = 0x0F0F0F0F0F0F0F0Full;
constexpr int64_t kGroupsPerWord = 16;

// The nibble (group of four loci) of a plane word that index byte position p holds.
constexpr int nibble_of_position(int p) { return p < 8 ? 2 * p : 2 * (p - 8) + 1; }

// The terms of a pass's loci: terms[16 o + 4 c + d] = (X, Wi, Wj, 0) of a row code c against a
// column code d at the pass's locus o; zero when either code is 0.
void pass_terms(Float4* terms, const float* a1, const float* a2, int64_t loci) {
  for (int64_t o = 0; o < loci; ++o) {
    const LynchRitlandCodeTables t = lynch_ritland_code_tables(a1[o], a2[o]);
    Float4* e = terms + 16 * o;
    for (size_t c = 0; c < 4; ++c) {
      for (size_t d = 0; d < 4; ++d) {
        e[4 * c + d] = (c == 0 || d == 0) ? Float4{0.0f, 0.0f, 0.0f, 0.0f}
                                          : Float4{t.V2[c][d], t.wcode[c], t.wcode[d], 0.0f};
      }
    }
  }
}

// The table of one row group: T[byte] = sum over the four loci q of the row's terms against the
// column code given by bit q (low) and bit q + 4 (high) of the byte. e[q] points at the terms of
// the row's code at locus q (terms[16 o + 4 c], so e[q][d] is the term against column code d).
void build_group_table(Float4* T, const Float4* const e[4]) {
  // Loci 0 and 1 take the bits 0, 1 (low) and 4, 5 (high) of the byte, loci 2 and 3 the bits
  // 2, 3 and 6, 7: with the byte's nibbles lo4 and hi4, T[lo4 + 16 hi4] = A[hi4 & 3][lo4 & 3]
  // + B[hi4 >> 2][lo4 >> 2], where A[h][l] = e0[code (l bit 0, h bit 0)] + e1[code (l bit 1,
  // h bit 1)] and B likewise for loci 2 and 3.
  Float4 A[4][4], B[4][4];
  for (uint32_t h = 0; h < 4; ++h) {
    for (uint32_t l = 0; l < 4; ++l) {
      const uint32_t d0 = (l & 1u) | ((h & 1u) << 1), d1 = ((l >> 1) & 1u) | (((h >> 1) & 1u) << 1);
      A[h][l] = e[0][d0] + e[1][d1];
      B[h][l] = e[2][d0] + e[3][d1];
    }
  }
  for (uint32_t hi4 = 0; hi4 < 16; ++hi4) {
    const Float4* a = A[hi4 & 3u];
    const Float4* b = B[hi4 >> 2];
    Float4* out = T + 16 * hi4;
    for (uint32_t lo4 = 0; lo4 < 16; ++lo4) out[lo4] = a[lo4 & 3u] + b[lo4 >> 2];
  }
}

}  // namespace

// Reads allelep, alleleloc and numallele by locus offset; writes a1, a2 (the driver, once).
void prepare_lynch_ritland_word_tables(EstimatorInput& input, int64_t mkl1, int64_t mkl2,
                                       const Array1<int32_t>& alleleloc) {
  const int64_t n = std::max<int64_t>(0, mkl2 - mkl1 + 1);
  input.a1.assign(static_cast<size_t>(n), 0.0f);
  input.a2.assign(static_cast<size_t>(n), 0.0f);
  for (int64_t o = 0; o < n; ++o) {
    const int64_t l = mkl1 + o;
    if (alleleloc(l) - alleleloc(l - 1) < 2) continue;
    const auto p = static_cast<size_t>(alleleloc(l - 1));
    input.a1[static_cast<size_t>(o)] = input.allelep[p];
    input.a2[static_cast<size_t>(o)] = input.allelep[p + 1];
  }
}

namespace {

constexpr int64_t kPassGroups = kGroupsPerWord * kLynchRitlandPassWords;

// Builds the tables of row r for the pass's groups; false when the row is typed at none of the
// pass's loci (its tables are then not needed).
bool row_tables(const PlaneWord* x, const Float4* terms, Float4* tables) {
  bool typed = false;
  for (int64_t k = 0; k < kLynchRitlandPassWords; ++k) {
    typed = typed || (x[k].lo | x[k].hi) != 0;
    for (int p = 0; p < kGroupsPerWord; ++p) {
      const int shift = 4 * nibble_of_position(p);
      const Float4* e[4];
      for (int q = 0; q < 4; ++q) {
        const auto c = static_cast<int64_t>(((x[k].lo >> (shift + q)) & 1u) | (((x[k].hi >> (shift + q)) & 1u) << 1));
        e[q] = terms + 16 * (64 * k + shift + q) + 4 * c;
      }
      build_group_table(tables + (kGroupsPerWord * k + p) * 256, e);
    }
  }
  return typed;
}

// kRows rows against the columns from the first row on (a later row also meets the column of
// the first, whose sums carry no meaning). Two running sums per row keep the additions
// independent.
template <int kRows>
void rows_pass(const uint8_t* column_bytes, const Float4* const* tables, int64_t r0, int64_t ncols,
               PairSums& sums) {
  for (int64_t c = r0; c < ncols; ++c) {
    const uint8_t* index = column_bytes + c * kPassGroups;
    Float4 sum[kRows][2] = {};
    for (int64_t g = 0; g < kPassGroups; g += 2) {
      const int64_t e0 = g * 256 + index[g], e1 = (g + 1) * 256 + index[g + 1];
      for (int q = 0; q < kRows; ++q) {
        sum[q][0] += tables[q][e0];
        sum[q][1] += tables[q][e1];
      }
    }
    for (int q = 0; q < kRows; ++q) {
      const Float4 total = sum[q][0] + sum[q][1];
      float* p = sums.at(r0 + q, c);
      p[0] += total[0];
      p[1] += total[1];
      p[2] += total[2];
    }
  }
}

// One table pass: plane words k0 .. k0 + kLynchRitlandPassWords - 1 of the chunk.
void lynch_ritland_pass(const EstimatorInput& input, int64_t chunk, int64_t k0, const BlockRange& b,
                        PairSums& sums, LynchRitlandWordScratch& s) {
  const SnpPlanes& P = input.planes;
  const int64_t ncols = b.ncols();
  const int64_t first_locus = (chunk * kPlaneChunkWords + k0) * 64;
  pass_terms(s.terms.data(), input.a1.data() + first_locus, input.a2.data() + first_locus,
             std::min<int64_t>(64 * kLynchRitlandPassWords, P.nloci - first_locus));

  const PlaneWord* y = P.chunk_of(b.i1, chunk) + k0;
  for (int64_t c = 0; c < ncols; ++c, y += kPlaneChunkWords) {
    uint8_t* out = s.column_bytes.data() + c * kPassGroups;
    for (int64_t k = 0; k < kLynchRitlandPassWords; ++k) {
      const uint64_t even = (y[k].lo & kLowNibbles) | ((y[k].hi & kLowNibbles) << 4);
      const uint64_t odd = ((y[k].lo >> 4) & kLowNibbles) | (y[k].hi & ~kLowNibbles);
      for (int m = 0; m < 8; ++m) {
        out[kGroupsPerWord * k + m] = static_cast<uint8_t>(even >> (8 * m));
        out[kGroupsPerWord * k + 8 + m] = static_cast<uint8_t>(odd >> (8 * m));
      }
    }
  }

  Float4* const first_tables = s.tables.data();
  Float4* const second_tables = s.tables.data() + kPassGroups * 256;
  for (int64_t r = 0; r < b.nrows();) {
    const bool first = row_tables(P.chunk_of(b.i1 + r, chunk) + k0, s.terms.data(), first_tables);
    if (r + 1 < b.nrows()) {
      const bool second = row_tables(P.chunk_of(b.i1 + r + 1, chunk) + k0, s.terms.data(), second_tables);
      const Float4* const both[2] = {first_tables, second_tables};
      if (first || second) rows_pass<2>(s.column_bytes.data(), both, r, ncols, sums);
      r += 2;
    } else {
      const Float4* const one[1] = {first_tables};
      if (first) rows_pass<1>(s.column_bytes.data(), one, r, ncols, sums);
      r += 1;
    }
  }
}

}  // namespace

// Adds the chunk's loci to the pair sums (X, Wi, Wj) of every pair of the block. Reads only its
// arguments; any thread, each with its own sums and scratch.
void lynch_ritland_word_chunk(const EstimatorInput& input, int64_t chunk, const BlockRange& b,
                              PairSums& sums, LynchRitlandWordScratch& s) {
  s.column_bytes.resize(static_cast<size_t>(b.ncols() * kPassGroups));
  s.tables.resize(static_cast<size_t>(2 * kPassGroups * 256));
  s.terms.resize(static_cast<size_t>(16 * 64 * kLynchRitlandPassWords));
  for (int64_t k0 = 0; k0 < kPlaneChunkWords; k0 += kLynchRitlandPassWords) {
    const int64_t first_locus = (chunk * kPlaneChunkWords + k0) * 64;
    if (first_locus >= input.planes.nloci) break;  // the padding of the last chunk
    lynch_ritland_pass(input, chunk, k0, b, sums, s);
  }
}

}  // namespace grelvantor
