// One locus's genotypes for the per-locus kernels of the relatedness estimators, read from
// whichever form the program holds: SNP bit planes (AllSNP 1), one-byte genotype codes with the
// pair table (indivgtype3l, gtypeidx: general data of at most 21 alleles per locus) or allele
// pairs (indivgtype). Read-only views; any thread.
#pragma once

#include <cstdint>

#include "common/array.h"
#include "common/genotype_store.h"
#include "relatedness/relatedness_internal.h"

namespace grelvantor {

class LocusGenotypes {
 public:
  // The form in use: the planes of `input` for SNP data, else the byte codes when they exist,
  // else the allele pairs of the genotype store `g`.
  LocusGenotypes(const EstimatorInput& input, const GenotypeStore& g, int64_t mkl1);

  // Two-allele codes of individuals first..N at local locus l into code[0..N-first]: 0 untyped
  // (genotype or one allele missing), 1 or 2 homozygote, 3 heterozygote.
  void two_allele_codes(int64_t l, int32_t first, int32_t N, uint8_t* code) const;
  // Allele pairs (a, b), a <= b, of individuals first..N at local locus l into
  // pair[2 (i - first)], pair[2 (i - first) + 1]; a = 0 means untyped (one allele missing
  // included).
  void allele_pairs(int64_t l, int32_t first, int32_t N, uint8_t* pair) const;

 private:
  void pair_of(int64_t l, int64_t i, int32_t& a, int32_t& b) const;
  const SnpPlanes* planes_ = nullptr;
  const GenotypeStore* store_ = nullptr;
  bool codes_ = false;
  int64_t mkl1_ = 1;
};

// The two-allele code of an allele pair (a <= b).
inline uint8_t two_allele_code(int32_t a, int32_t b) {
  if (a <= 0) return 0;
  return static_cast<uint8_t>(a == b ? a : 3);
}

}  // namespace grelvantor
