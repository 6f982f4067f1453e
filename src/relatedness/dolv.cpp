// The Dolv estimator: over the loci at which both individuals are typed,
//   r(i, j) = (sum of (S - avgsim) + 1e-37) / (sum of (1 - avgsim) + 1e-37),
// S the similarity of the two genotypes (1 identical, 0.75 a homozygote and a heterozygote that
// share its allele, 0.5 two heterozygotes sharing one allele, 0 nothing shared) and avgsim the
// locus's expected similarity of unrelated individuals. The per-pair sums (A, B) are single
// precision. SNP data go through the word kernels (dolv_words*.cpp); the per-locus kernels here
// serve general data and are the reference the word kernel is tested against.
#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/genotype_store.h"
#include "common/run_context.h"
#include "relatedness/estimator_frame.h"
#include "relatedness/locus_genotypes.h"
#include "relatedness/relatedness_internal.h"

namespace grelvantor {

float dolv_code_similarity(int32_t c, int32_t d) {
  if (c == 0 || d == 0) return 0.0f;
  if (c == d) return 1.0f;
  if (c == 3 || d == 3) return 0.75f;
  return 0.0f;  // the two homozygotes
}

float dolv_pair_similarity(int32_t m) {
  static constexpr float kV1[3] = {0.0f, 0.5f, 0.75f};
  return kV1[std::clamp(m, 0, 2)];
}

int16_t dolv_value(float A, float B, bool diagonal, int32_t scale) {
  if (diagonal) return static_cast<int16_t>(scale);
  // No locus typed in both: no information, not maximal relatedness.
  if (B == 0.0f) return 0;
  const float r = (A + kTinySum) / (B + kTinySum);
  return static_cast<int16_t>(std::lround(std::min(1.0f, std::max(-1.0f, r)) * static_cast<float>(scale)));
}

namespace {

using S2Table = std::array<float, 4>;

// The column terms S2(d) = V2(d, c) - avgsim of a row of code c; S2(0) = 0.
S2Table column_terms(int32_t c, float avg) {
  S2Table s{};
  for (int32_t d = 1; d <= 3; ++d) s[static_cast<size_t>(d)] = dolv_code_similarity(d, c) - avg;
  return s;
}

// Rows row .. row + group - 1 (all of one code) against the columns from `from` on, the q-th
// row of the group taking only the columns c >= from + q: (S2(code of c), weight of c) into
// `into`. A run's contributions are stored at one row for every column from the run's start.
void rows_pass(PairSums& into, int64_t row, int64_t group, int64_t from, const uint8_t* gcode,
               const float* simwt, const S2Table& s2) {
  for (int64_t c = from; c < into.ncols; ++c) {
    const float s = s2[gcode[c]];
    const float w = simwt[c];
    const int64_t rows_here = std::min(group, c - from + 1);
    for (int64_t q = 0; q < rows_here; ++q) {
      float* p = into.at(row + q, c);
      p[0] += s;
      p[1] += w;
    }
  }
}

}  // namespace

// A two-allele locus. The rows are taken as a leading run of the first row's code (stored once,
// at the run's last row, for every column), a trailing run of the last row's code (stored once,
// at its first row, for the columns from there on) and the middle rows in groups of up to three
// rows of one code; spread_runs hands the runs to their rows after the last locus.
void dolv_two_allele_locus(const uint8_t* gcode, float avg, float* simwt, PairSums& sums,
                           PairSums& head, PairSums& tail) {
  const int64_t nrows = sums.nrows, ncols = sums.ncols, last = nrows - 1;
  const float weight = 1.0f - avg;
  for (int64_t c = 0; c < ncols; ++c) simwt[c] = gcode[c] >= 1 ? weight : 0.0f;

  int64_t u = 0;
  while (u < last && gcode[u + 1] == gcode[0]) ++u;
  if (gcode[0] != 0) rows_pass(head, u, 1, 0, gcode, simwt, column_terms(gcode[0], avg));
  if (u == last) return;

  int64_t k = last;
  while (k >= u + 1 && gcode[k] == gcode[last]) --k;
  int64_t middle_end = last;
  if (k >= u + 1) {
    if (gcode[last] != 0) rows_pass(tail, k + 1, 1, k + 1, gcode, simwt, column_terms(gcode[last], avg));
    middle_end = k;
  }

  for (int64_t U = u + 1; U <= middle_end;) {
    if (gcode[U] == 0) {
      ++U;
      continue;
    }
    int64_t group = 1;
    while (group < 3 && U + group <= middle_end && gcode[U + group] == gcode[U]) ++group;
    rows_pass(sums, U, group, U, gcode, simwt, column_terms(gcode[U], avg));
    U += group;
  }
}

// A locus of three or more alleles: every typed row against every typed column from itself on.
void dolv_multi_allelic_locus(const uint8_t* gpair, float avg, PairSums& sums) {
  const float weight = 1.0f - avg;
  for (int64_t r = 0; r < sums.nrows; ++r) {
    const uint8_t a = gpair[2 * r], b = gpair[2 * r + 1];
    if (a == 0) continue;
    for (int64_t c = r; c < sums.ncols; ++c) {
      const uint8_t x = gpair[2 * c], y = gpair[2 * c + 1];
      if (x == 0) continue;
      const float s = (a == x && b == y)
                          ? weight
                          : dolv_pair_similarity((a == x) + (a == y) + (b == x) + (b == y)) - avg;
      float* p = sums.at(r, c);
      p[0] += s;
      p[1] += weight;
    }
  }
}

namespace {

class DolvMethod {
 public:
  static constexpr int K = 2;
  static constexpr const char* kRoutine = "Dolv";
  struct Scratch {
    std::vector<uint8_t> gcode, gpair;
    std::vector<float> simwt;
  };

  explicit DolvMethod(const EstimatorInput& input)
      : input_(input),
        loci_(input, genotypes, layout.mkl1),
        wide_(relatedness_wide_kernel() && dolv_wide_kernel_available()) {}

  Scratch scratch(const BlockRange& b) const {
    Scratch s;
    if (word_kernels()) return s;
    const auto n = static_cast<size_t>(b.ncols());
    if (genotypes.minnumallele < 3) {
      s.gcode.assign(n, 0);
      s.simwt.assign(n, 0.0f);
    }
    if (genotypes.maxnumallele > 2) s.gpair.assign(2 * n, 0);
    return s;
  }
  bool word_kernels() const { return input_.snp && relatedness_word_kernels(); }
  bool runs() const { return genotypes.minnumallele < 3; }
  int64_t chunks() const { return input_.planes.chunks; }
  int64_t chunk_first_offset(int64_t chunk) const { return input_.planes.chunk_first_offset(chunk); }
  void word_chunk(int64_t chunk, const BlockRange& b, ThreadSums& mine, Scratch&) const {
    if (wide_) {
      dolv_word_chunk_avx512(input_, chunk, b, mine.sums);
    } else {
      dolv_word_chunk(input_, chunk, b, mine.sums);
    }
  }
  void locus(int64_t l, const BlockRange& b, ThreadSums& mine, Scratch& s) const {
    const int32_t n = genotypes.numallele(l);
    if (n < 2) return;
    const float avg = input_.avgsim(l);
    if (n == 2) {
      loci_.two_allele_codes(l, b.i1, b.N, s.gcode.data());
      dolv_two_allele_locus(s.gcode.data(), avg, s.simwt.data(), mine.sums, mine.head, mine.tail);
    } else {
      loci_.allele_pairs(l, b.i1, b.N, s.gpair.data());
      dolv_multi_allelic_locus(s.gpair.data(), avg, mine.sums);
    }
  }
  int16_t value(const float* s, bool diagonal, int32_t scale) const {
    return dolv_value(s[0], s[1], diagonal, scale);
  }

 private:
  const EstimatorInput& input_;
  LocusGenotypes loci_;
  bool wide_;
};

}  // namespace

// Reads genotypes (numallele, minnumallele, maxnumallele and the genotypes), layout; see
// relatedness_internal.h. All processes; one float all-reduce per call with several processes.
void Dolv(int32_t i1, int32_t i2, int32_t nrows, std::span<int16_t> block, const std::string& msg,
          int32_t flag, int32_t scale, const EstimatorInput& input) {
  const BlockRange b{i1, i2, options.numindiv};
  assert(nrows == b.nrows());
  (void)nrows;
  estimate_block(DolvMethod(input), b, block, msg, flag, scale);
}

}  // namespace grelvantor
