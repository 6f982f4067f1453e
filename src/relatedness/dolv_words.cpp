// The Dolv word kernel: SNP pairs counted 64 loci at a time on the bit planes.
//
// At a SNP locus typed in both individuals the similarity is 1 for equal codes, 0.75 for a
// homozygote against the heterozygote and 0 for the two homozygotes, so over a set of loci
//   sum of S = common - opposite - 0.25 x mixed,
// with `common` the loci typed in both, `opposite` the loci where the codes differ in both bits
// and `mixed` those where they differ in one bit: three popcounts per plane word. The avgsim
// sum over the common loci is the chunk's total, less the loci either individual lacks (kept
// per individual and chunk by prepare_dolv_word_tables), plus the loci both lack (visited bit by
// bit; they are rare). Counts are exact and the avgsim sums double, so a chunk's (A, B) is the
// exact sum rounded once to single precision before it is added to the pair's sums.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "relatedness/estimator_frame.h"
#include "relatedness/relatedness_internal.h"

namespace grelvantor {

// Reads avgsim and planes; writes chunk_avgsim and missing_avgsim (the driver, once).
void prepare_dolv_word_tables(EstimatorInput& input) {
  const SnpPlanes& P = input.planes;
  const float* avgsim = input.avgsim.data();  // avgsim[o] for locus offset o (avgsim from mkl1)
  auto sum_bits = [&](int64_t k, uint64_t bits) {
    double s = 0.0;
    for (; bits != 0; bits &= bits - 1) s += avgsim[k * 64 + std::countr_zero(bits)];
    return s;
  };
  input.chunk_avgsim.assign(static_cast<size_t>(P.chunks), 0.0);
  for (int64_t k = 0; k < P.words; ++k) {
    input.chunk_avgsim[static_cast<size_t>(k / kPlaneChunkWords)] += sum_bits(k, P.usable[static_cast<size_t>(k)]);
  }
  input.missing_avgsim.clear();
  if (!P.any_missing) return;
  input.missing_avgsim.assign(static_cast<size_t>(P.chunks * P.N), 0.0);
#pragma omp parallel for schedule(static)
  for (int64_t chunk = 0; chunk < P.chunks; ++chunk) {
    for (int64_t i = 1; i <= P.N; ++i) {
      const PlaneWord* w = P.chunk_of(i, chunk);
      double& mine = input.missing_avgsim[static_cast<size_t>(chunk * P.N + i - 1)];
      for (int64_t kk = 0; kk < kPlaneChunkWords; ++kk) {
        const int64_t k = chunk * kPlaneChunkWords + kk;
        const uint64_t lacking = P.usable[static_cast<size_t>(k)] & ~(w[kk].lo | w[kk].hi);
        if (lacking != 0) mine += sum_bits(k, lacking);
      }
    }
  }
}

namespace {

// The chunk of kRows rows r0.. against the columns c = r0 .. ncols - 1 (a row also meets the
// few columns before itself; those sums carry no meaning and are never read). kMissing: some
// genotype of the data is missing, so the avgsim of the common loci is the chunk's total less
// what either individual lacks plus what both lack.
template <bool kMissing, int kRows>
void dolv_rows_chunk(const EstimatorInput& input, int64_t chunk, const BlockRange& b, int64_t r0,
                     PairSums& sums) {
  const SnpPlanes& P = input.planes;
  const double total = input.chunk_avgsim[static_cast<size_t>(chunk)];
  const float* avgsim = input.avgsim.data() + chunk * kPlaneChunkWords * 64;  // chunk's loci
  const uint64_t* usable = P.usable.data() + chunk * kPlaneChunkWords;
  const double* lacks = kMissing ? input.missing_avgsim.data() + chunk * P.N - 1 : nullptr;  // [i]

  const PlaneWord* x[kRows];
  uint64_t row_typed[kRows][kPlaneChunkWords];
  double row_lacks[kRows];
  for (int q = 0; q < kRows; ++q) {
    const int64_t i = b.i1 + r0 + q;
    x[q] = P.chunk_of(i, chunk);
    for (int64_t k = 0; k < kPlaneChunkWords; ++k) row_typed[q][k] = x[q][k].lo | x[q][k].hi;
    row_lacks[q] = kMissing ? lacks[i] : 0.0;
  }
  const PlaneWord* y = P.chunk_of(b.i1 + r0, chunk);
  for (int64_t c = r0; c < b.ncols(); ++c, y += kPlaneChunkWords) {
    int32_t common[kRows] = {}, opposite[kRows] = {}, mixed[kRows] = {};
    uint64_t none[kRows][kPlaneChunkWords];  // loci in use that neither individual has
    uint64_t any_none = 0;
    for (int64_t k = 0; k < kPlaneChunkWords; ++k) {
      const uint64_t ylo = y[k].lo, yhi = y[k].hi, col_typed = ylo | yhi;
      for (int q = 0; q < kRows; ++q) {
        const uint64_t typed = row_typed[q][k] & col_typed;
        const uint64_t dlo = x[q][k].lo ^ ylo, dhi = x[q][k].hi ^ yhi;
        common[q] += std::popcount(typed);
        opposite[q] += std::popcount(dlo & dhi & typed);
        mixed[q] += std::popcount((dlo ^ dhi) & typed);
        if constexpr (kMissing) {
          none[q][k] = usable[k] & ~(row_typed[q][k] | col_typed);
          any_none |= none[q][k];
        }
      }
    }
    // Loci that both lack are rare: their avgsim is summed bit by bit, off the counting loop.
    double both_lack[kRows] = {};
    if (kMissing && any_none != 0) {
      for (int q = 0; q < kRows; ++q) {
        for (int64_t k = 0; k < kPlaneChunkWords; ++k) {
          for (uint64_t bits = none[q][k]; bits != 0; bits &= bits - 1) {
            both_lack[q] += avgsim[k * 64 + std::countr_zero(bits)];
          }
        }
      }
    }
    const double col_lacks = kMissing ? lacks[b.i1 + c] : 0.0;
    for (int q = 0; q < kRows; ++q) {
      if (common[q] == 0) continue;  // nothing shared: the pair's sums stay exactly zero
      const double expected = kMissing ? total - row_lacks[q] - col_lacks + both_lack[q] : total;
      const double similar = static_cast<double>(common[q] - opposite[q]) - 0.25 * static_cast<double>(mixed[q]);
      float* p = sums.at(r0 + q, c);
      p[0] += static_cast<float>(similar - expected);
      p[1] += static_cast<float>(static_cast<double>(common[q]) - expected);
    }
  }
}

template <bool kMissing>
void dolv_chunk(const EstimatorInput& input, int64_t chunk, const BlockRange& b, PairSums& sums) {
  int64_t r = 0;
  for (; r + 2 <= b.nrows(); r += 2) dolv_rows_chunk<kMissing, 2>(input, chunk, b, r, sums);
  if (r < b.nrows()) dolv_rows_chunk<kMissing, 1>(input, chunk, b, r, sums);
}

}  // namespace

// Adds the chunk's loci to the pair sums (A, B) of every pair of the block. Reads only its
// arguments; any thread (each with its own sums).
void dolv_word_chunk(const EstimatorInput& input, int64_t chunk, const BlockRange& b,
                     PairSums& sums) {
  if (input.planes.any_missing) {
    dolv_chunk<true>(input, chunk, b, sums);
  } else {
    dolv_chunk<false>(input, chunk, b, sums);
  }
}

}  // namespace grelvantor
