// Class likelihoods of one individual over a stretch of loci: locus by locus from its
// candidates' frequencies, or, for SNPs, from a table of the three genotypes' likelihoods shared
// by every individual with the same candidates.
#include "common/admixture_result.h"
#include "common/genotype_store.h"
#include "common/hybrid_migration_result.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/packed.h"
#include "hybrid/hybrid_internal.h"

namespace grelvantor::hybrid {

namespace {

// The allele pair of a 2-bit SNP code: 1/1, 2/2 or 1/2 (a = b = 0 when missing).
void snp_alleles(int32_t code, int32_t& a, int32_t& b) {
  a = code == packed::kHom2 ? 2 : (code == packed::kMissing ? 0 : 1);
  b = code == packed::kHom1 ? 1 : (code == packed::kMissing ? 0 : 2);
}

GenotypeKind kind_of(int32_t a, int32_t b) {
  if (a == b) return GenotypeKind::kHomozygote;
  return a > 0 ? GenotypeKind::kHeterozygote : GenotypeKind::kSingle;
}

// Frequencies (single precision) of alleles a and b of the locus whose alleles start after
// `base` in the candidates' columns.
void candidate_frequencies(const IndividualView& v, int32_t u, int64_t base, GenotypeKind kind,
                           int32_t a, int32_t b, float* fa, float* fb) {
  for (int32_t m = 0; m < u; ++m) {
    const double* column = v.freq[static_cast<size_t>(m)];
    if (kind != GenotypeKind::kSingle) fa[m] = static_cast<float>(column[base + a]);
    if (kind != GenotypeKind::kHomozygote) fb[m] = static_cast<float>(column[base + b]);
  }
}

}  // namespace

IndividualView view_of(int64_t i, int32_t u) {
  IndividualView v;
  if (options.AllSNP == 1) {
    v.words = genotypes.IndivGtype2.column(i);
  } else {
    v.individual = i;
  }
  for (int32_t m = 0; m < u; ++m) {
    v.freq[static_cast<size_t>(m)] = admixture.allelefre.column(hybrids.indip(m + 1, i));
  }
  return v;
}

void accumulate_loci(const ClassSet& set, const IndividualView& v, int64_t first, int64_t last,
                     ClassProducts& acc) {
  const ClassTable& table = class_table();
  const GenotypeStore& g = genotypes;
  const int64_t mkl1 = layout.mkl1;
  const bool snp = options.AllSNP == 1;
  std::array<float, kMaxCandidates> fa{}, fb{};
  for (int64_t l = first; l <= last; ++l) {
    if (g.numallele(l) < 2) continue;
    int32_t a, b;
    if (snp) {
      snp_alleles(packed::code_in(v.words, l - mkl1), a, b);
    } else {
      a = g.indivgtype(1, l, v.individual);
      b = g.indivgtype(2, l, v.individual);
    }
    if (b <= 0) continue;  // missing genotype
    const GenotypeKind kind = kind_of(a, b);
    candidate_frequencies(v, set.candidates, g.alleleloc(l - 1) - 1, kind, a, b, fa.data(), fb.data());
    multiply_locus(set, table, kind, fa.data(), fb.data(), acc);
  }
}

void SnpFactorTable::build(const ClassSet& set, const IndividualView& candidates, int64_t first,
                           int64_t last) {
  const ClassTable& table = class_table();
  const GenotypeStore& g = genotypes;
  count_ = set.count;
  first_ = first;
  last_ = last;
  const size_t rows = static_cast<size_t>(3 * (last - first + 1));
  factors_.resize(rows * static_cast<size_t>(count_));
  informative_.assign(rows, 0);
  std::array<float, kMaxCandidates> fa{}, fb{};
  for (int64_t l = first; l <= last; ++l) {
    if (g.numallele(l) < 2) continue;
    const int64_t base = g.alleleloc(l - 1) - 1;
    for (int32_t code = 1; code <= 3; ++code) {
      int32_t a, b;
      snp_alleles(code, a, b);
      const GenotypeKind kind = kind_of(a, b);
      candidate_frequencies(candidates, set.candidates, base, kind, a, b, fa.data(), fb.data());
      const size_t row = static_cast<size_t>(3 * (l - first) + code - 1);
      double* f = factors_.data() + row * static_cast<size_t>(count_);
      informative_[row] = class_factors(set, table, kind, fa.data(), fb.data(), f) > 0.0 ? 1 : 0;
    }
  }
}

void SnpFactorTable::accumulate(const int32_t* words, ClassProducts& acc) const {
  const int64_t mkl1 = layout.mkl1;
  for (int64_t l = first_; l <= last_; ++l) {
    const int32_t code = packed::code_in(words, l - mkl1);
    if (code == packed::kMissing) continue;
    const size_t row = static_cast<size_t>(3 * (l - first_) + code - 1);
    if (informative_[row] == 0) continue;  // monomorphic, or no class can explain it
    multiply_factors(count_, factors_.data() + row * static_cast<size_t>(count_), acc);
  }
}

}  // namespace grelvantor::hybrid
