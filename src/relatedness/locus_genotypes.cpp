/*
 * Each locus reader uses one genotype source, chosen once by the constructor. SNP input uses bit
 * planes, and only for two-allele codes. Other input uses byte codes when indivgtype3l is
 * allocated, else allele pairs. pair_of hides that choice from both per-individual loops.
 */
#include "relatedness/locus_genotypes.h"

namespace grelvantor {

LocusGenotypes::LocusGenotypes(const EstimatorInput& input, const GenotypeStore& g, int64_t mkl1)
    : planes_(input.snp ? &input.planes : nullptr),
      store_(&g),
      codes_(!input.snp && g.indivgtype3l.allocated()),
      mkl1_(mkl1) {}

// Reads indivgtype3l and gtypeidx, or indivgtype.
void LocusGenotypes::pair_of(int64_t l, int64_t i, int32_t& a, int32_t& b) const {
  // Byte codes are looked up in gtypeidx for their two alleles.
  if (codes_) {
    const int32_t code = store_->indivgtype3l(i, l);
    a = store_->gtypeidx(1, code);
    b = store_->gtypeidx(2, code);
  } else {
    a = store_->indivgtype(1, l, i);
    b = store_->indivgtype(2, l, i);
  }
}

void LocusGenotypes::two_allele_codes(int64_t l, int32_t first, int32_t N, uint8_t* code) const {
  if (planes_ != nullptr) {
    // The plane column is l minus mkl1_, so mkl1 maps to column 0.
    const int64_t o = l - mkl1_;
    for (int64_t i = first; i <= N; ++i) code[i - first] = static_cast<uint8_t>(planes_->code(i, o));
    return;
  }
  for (int64_t i = first; i <= N; ++i) {
    int32_t a = 0, b = 0;
    pair_of(l, i, a, b);
    // For example, (2, 2) gives 2, (1, 2) gives 3 and (0, 2) gives 0.
    code[i - first] = two_allele_code(a, b);
  }
}

void LocusGenotypes::allele_pairs(int64_t l, int32_t first, int32_t N, uint8_t* pair) const {
  for (int64_t i = first; i <= N; ++i) {
    int32_t a = 0, b = 0;
    // For SNP input this still reads indivgtype, because codes_ is false there.
    pair_of(l, i, a, b);
    if (a <= 0 || b <= 0) a = b = 0;  // one allele missing counts as untyped
    pair[2 * (i - first)] = static_cast<uint8_t>(a);
    pair[2 * (i - first) + 1] = static_cast<uint8_t>(b);
  }
}

}  // namespace grelvantor
