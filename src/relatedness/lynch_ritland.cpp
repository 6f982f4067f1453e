// The Lynch-Ritland moment estimator. For two individuals with alleles (x1, x2) and (y1, y2) at
// a locus, a' = 0.5 / p of each allele, the X contribution is the sum over k, m of
// [x_k = y_m] a'(x_k), minus 2, and an individual's weight its X contribution with itself.
// Over the loci typed in both, X, Wi and Wj sum the contributions and the two weights in single
// precision, and
//   r(i, j) = ((1 / (Wi + 1e-37) + 1 / (Wj + 1e-37)) X) / 2,
// the mean of the two directions' estimates. SNP data go through the word kernels
// (lynch_ritland_words*.cpp); the per-locus kernels here serve general data and are the
// reference the word kernel is tested against.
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

LynchRitlandCodeTables lynch_ritland_code_tables(float a1, float a2) {
  LynchRitlandCodeTables t;
  t.wcode = {0.0f, 4.0f * a1 - 2.0f, 4.0f * a2 - 2.0f, a1 - 2.0f + a2};
  auto& V = t.V2;
  V[1][1] = 4.0f * a1 - 2.0f;
  V[2][2] = 4.0f * a2 - 2.0f;
  V[1][2] = V[2][1] = -2.0f;
  V[1][3] = V[3][1] = 2.0f * a1 - 2.0f;
  V[2][3] = V[3][2] = 2.0f * a2 - 2.0f;
  V[3][3] = a1 - 2.0f + a2;
  return t;
}

float lynch_ritland_weight(int32_t a, int32_t b, const float* aprime) {
  const float x = aprime[a - 1];
  if (a == b) return 4.0f * x - 2.0f;
  return x + aprime[b - 1] - 2.0f;
}

int16_t lynch_ritland_value(float X, float Wi, float Wj, bool diagonal, int32_t scale) {
  // Every individual is fully related to itself, also one typed nowhere (later steps divide by
  // the diagonal).
  if (diagonal) return static_cast<int16_t>(scale);
  const float r = ((1.0f / (Wi + kTinySum) + 1.0f / (Wj + kTinySum)) * X) * 0.5f;
  return static_cast<int16_t>(std::lround(std::min(1.0f, std::max(-1.0f, r)) * static_cast<float>(scale)));
}

namespace {

// What a row of code c adds against a column of code d: (X, Wi, Wj); nothing when either is 0.
using ColumnTerms = std::array<std::array<float, 3>, 4>;
ColumnTerms column_terms(const LynchRitlandCodeTables& t, int32_t c) {
  ColumnTerms terms{};
  for (int32_t d = 1; d <= 3; ++d) {
    terms[static_cast<size_t>(d)] = {t.V2[static_cast<size_t>(c)][static_cast<size_t>(d)],
                                     t.wcode[static_cast<size_t>(c)], t.wcode[static_cast<size_t>(d)]};
  }
  return terms;
}

void row_pass(PairSums& into, int64_t row, int64_t from, const uint8_t* gcode, const ColumnTerms& terms) {
  for (int64_t c = from; c < into.ncols; ++c) {
    const auto& e = terms[gcode[c]];
    float* p = into.at(row, c);
    p[0] += e[0];
    p[1] += e[1];
    p[2] += e[2];
  }
}

}  // namespace

// A two-allele locus: a leading run of the first row's code (stored once at its last row, for
// every column), a trailing run of the last row's code (stored once at its first row, for the
// columns from there on), and the middle rows one by one; spread_runs hands the runs to their
// rows after the last locus.
void lynch_ritland_two_allele_locus(const uint8_t* gcode, const LynchRitlandCodeTables& t,
                                    PairSums& sums, PairSums& head, PairSums& tail) {
  const int64_t last = sums.nrows - 1;
  int64_t u = 0;
  while (u < last && gcode[u + 1] == gcode[0]) ++u;
  if (gcode[0] != 0) row_pass(head, u, 0, gcode, column_terms(t, gcode[0]));
  if (u == last) return;

  int64_t k = last - 1;
  while (k >= u + 1 && gcode[k] == gcode[last]) --k;
  int64_t middle_end = last;
  if (k >= u + 1) {
    if (gcode[last] != 0) row_pass(tail, k + 1, k + 1, gcode, column_terms(t, gcode[last]));
    middle_end = k;
  }
  for (int64_t r = u + 1; r <= middle_end; ++r) {
    if (gcode[r] != 0) row_pass(sums, r, r, gcode, column_terms(t, gcode[r]));
  }
}

// Work vectors of the loci of three or more alleles.
struct MultiAllelicScratch {
  std::vector<uint8_t> gpair;
  std::vector<uint16_t> gidx;
  std::vector<int32_t> counts;
  std::vector<int32_t> gorder;
  std::vector<uint8_t> rowdone;
};

// A locus of n >= 3 alleles (aprime(k) = a' of allele k at aprime[k - 1]). The columns are
// visited in order of genotype index n a + b (untyped = n first), so a row works out the X
// contribution and weight of each distinct column genotype once; a later row of the block with
// the same genotype (its partner) takes the columns from itself on in the same pass.
void lynch_ritland_multi_allelic_locus(MultiAllelicScratch& s, int32_t n, const float* aprime,
                                       PairSums& sums) {
  const int64_t nrows = sums.nrows, ncols = sums.ncols;
  const uint8_t* gpair = s.gpair.data();
  for (int64_t c = 0; c < ncols; ++c) {
    const int32_t a = gpair[2 * c];
    s.gidx[static_cast<size_t>(c)] = static_cast<uint16_t>(a > 0 ? n * a + gpair[2 * c + 1] : n);
  }
  // Stable counting sort of the columns by genotype index (values n .. n (n + 1)).
  const auto range = static_cast<size_t>(n * n + 1);
  std::fill(s.counts.begin(), s.counts.begin() + static_cast<std::ptrdiff_t>(range + 1), 0);
  for (int64_t c = 0; c < ncols; ++c) ++s.counts[s.gidx[static_cast<size_t>(c)] - static_cast<size_t>(n) + 1];
  for (size_t v = 1; v <= range; ++v) s.counts[v] += s.counts[v - 1];
  for (int64_t c = 0; c < ncols; ++c) {
    s.gorder[static_cast<size_t>(s.counts[s.gidx[static_cast<size_t>(c)] - static_cast<size_t>(n)]++)] = static_cast<int32_t>(c);
  }
  std::fill(s.rowdone.begin(), s.rowdone.begin() + nrows, 0);

  for (int64_t r = 0; r < nrows; ++r) {
    const uint16_t g = s.gidx[static_cast<size_t>(r)];
    if (g <= n || s.rowdone[static_cast<size_t>(r)]) continue;
    int64_t partner = -1;
    for (int64_t q = r + 1; q < nrows; ++q) {
      if (s.gidx[static_cast<size_t>(q)] == g) {
        partner = q;
        s.rowdone[static_cast<size_t>(q)] = 1;
        break;
      }
    }
    const int32_t a = gpair[2 * r], b = gpair[2 * r + 1];
    const float xa = aprime[a - 1], xb = aprime[b - 1];
    // U(k), k = 3 n_b + n_a for a heterozygous row, k = n_a for a homozygous one.
    std::array<float, 9> U{};
    for (int32_t k = 0; k < 9; ++k) {
      const auto na = static_cast<float>(k % 3), nb = static_cast<float>(k / 3);
      U[static_cast<size_t>(k)] = a == b ? 2.0f * static_cast<float>(k) * xa - 2.0f
                                         : na * xa + nb * xb - 2.0f;
    }
    const float row_weight = lynch_ritland_weight(a, b, aprime);
    int32_t previous = -1;
    float x = 0.0f, column_weight = 0.0f;
    for (int64_t at = 0; at < ncols; ++at) {
      const int64_t c = s.gorder[static_cast<size_t>(at)];
      const uint16_t h = s.gidx[static_cast<size_t>(c)];
      if (c < r || h <= n) continue;
      if (h != previous) {
        previous = h;
        const int32_t y1 = gpair[2 * c], y2 = gpair[2 * c + 1];
        const int32_t na = (y1 == a) + (y2 == a), nb = (y1 == b) + (y2 == b);
        x = U[static_cast<size_t>(a == b ? na : 3 * nb + na)];
        column_weight = h == g ? row_weight : lynch_ritland_weight(y1, y2, aprime);
      }
      float* p = sums.at(r, c);
      p[0] += x;
      p[1] += row_weight;
      p[2] += column_weight;
      if (partner >= 0 && c >= partner) {
        float* q = sums.at(partner, c);
        q[0] += x;
        q[1] += row_weight;
        q[2] += column_weight;
      }
    }
  }
}

namespace {

class LynchRitlandMethod {
 public:
  static constexpr int K = 3;
  static constexpr const char* kRoutine = "LynchRitland";
  struct Scratch {
    std::vector<uint8_t> gcode;
    MultiAllelicScratch multi;
    LynchRitlandWordScratch words;
  };

  explicit LynchRitlandMethod(const EstimatorInput& input)
      : input_(input), loci_(input, genotypes, layout.mkl1), wide_(relatedness_wide_kernel() && lynch_ritland_wide_kernel_available()) {}

  Scratch scratch(const BlockRange& b) const {
    Scratch s;
    if (word_kernels()) return s;  // the word kernel sizes its own on first use
    const auto n = static_cast<size_t>(b.ncols());
    if (genotypes.minnumallele < 3) s.gcode.assign(n, 0);
    if (genotypes.maxnumallele > 2) {
      const auto m = static_cast<size_t>(genotypes.maxnumallele);
      s.multi.gpair.assign(2 * n, 0);
      s.multi.gidx.assign(n, 0);
      s.multi.counts.assign(m * m + 2, 0);
      s.multi.gorder.assign(n, 0);
      s.multi.rowdone.assign(static_cast<size_t>(b.nrows()), 0);
    }
    return s;
  }
  bool word_kernels() const { return input_.snp && relatedness_word_kernels(); }
  bool runs() const { return genotypes.minnumallele < 3; }
  int64_t chunks() const { return input_.planes.chunks; }
  int64_t chunk_first_offset(int64_t chunk) const { return input_.planes.chunk_first_offset(chunk); }
  void word_chunk(int64_t chunk, const BlockRange& b, ThreadSums& mine, Scratch& s) const {
    if (wide_) {
      lynch_ritland_word_chunk_avx512(input_, chunk, b, mine.sums, s.words);
    } else {
      lynch_ritland_word_chunk(input_, chunk, b, mine.sums, s.words);
    }
  }
  void locus(int64_t l, const BlockRange& b, ThreadSums& mine, Scratch& s) const {
    const int32_t n = genotypes.numallele(l);
    if (n < 2) return;
    const float* aprime = input_.allelep.data() + genotypes.alleleloc(l - 1);
    if (n == 2) {
      loci_.two_allele_codes(l, b.i1, b.N, s.gcode.data());
      lynch_ritland_two_allele_locus(s.gcode.data(), lynch_ritland_code_tables(aprime[0], aprime[1]),
                                     mine.sums, mine.head, mine.tail);
    } else {
      loci_.allele_pairs(l, b.i1, b.N, s.multi.gpair.data());
      lynch_ritland_multi_allelic_locus(s.multi, n, aprime, mine.sums);
    }
  }
  int16_t value(const float* s, bool diagonal, int32_t scale) const {
    return lynch_ritland_value(s[0], s[1], s[2], diagonal, scale);
  }

 private:
  const EstimatorInput& input_;
  LocusGenotypes loci_;
  bool wide_;
};

}  // namespace

// Reads genotypes (numallele, alleleloc, minnumallele, maxnumallele and the genotypes), layout;
// see relatedness_internal.h. All processes; one float all-reduce per call with several
// processes.
void LynchRitland(int32_t i1, int32_t i2, int32_t nrows, std::span<int16_t> block,
                  const std::string& msg, int32_t flag, int32_t scale, const EstimatorInput& input) {
  const BlockRange b{i1, i2, options.numindiv};
  assert(nrows == b.nrows());
  (void)nrows;
  estimate_block(LynchRitlandMethod(input), b, block, msg, flag, scale);
}

}  // namespace grelvantor
