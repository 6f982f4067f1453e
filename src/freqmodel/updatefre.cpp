// Log allele frequencies of one cluster from its counts and the priors: at a two-allele locus
// ln((count + prior) / (sum of both count-plus-prior terms)), at a locus of three or more alleles
// ln((count + prior) / (known copies + 1)), 0 for the single allele of a monomorphic locus.
// Single precision throughout; the quotient is the numerator times the denominator's reciprocal.
#include <cmath>

#include "common/genotype_store.h"
#include "common/run_options.h"
#include "freqmodel/freqmodel.h"
#include "freqmodel/freqmodel_internal.h"

namespace grelvantor {
namespace {

// SNP slice offsets j0..j1 (positions 2j+1, 2j+2, 1-based). Stride is a template constant for the
// allele-fastest layout so the loop runs over contiguous memory.
template <int64_t kStride>
void snp_log_fre(const int32_t* cnt, const float* fm, float* out, int64_t stride, int64_t j0,
                 int64_t j1) {
  const int64_t s = kStride > 0 ? kStride : stride;
  for (int64_t j = j0; j <= j1; ++j) {
    const float x1 = static_cast<float>(cnt[2 * j]) + fm[2 * j];
    const float x2 = static_cast<float>(cnt[2 * j + 1]) + fm[2 * j + 1];
    const float r = 1.0f / (x1 + x2);
    out[2 * j * s] = std::log(x1 * r);
    out[(2 * j + 1) * s] = std::log(x2 * r);
  }
}

// General data, local loci mkl1 + j0 .. mkl1 + j1.
void general_log_fre(int32_t k, const int32_t* cnt, const float* fm, float* out, int64_t stride,
                     int64_t j0, int64_t j1) {
  const int32_t mkl1 = layout.mkl1;
  const Array1<int32_t>& loc = genotypes.alleleloc;
  float scratch[128];
  for (int64_t l = mkl1 + j0; l <= mkl1 + j1; ++l) {
    const int64_t i0 = loc(l - 1);
    const int64_t m = loc(l) - i0;
    if (m == 2) {
      const float x1 = static_cast<float>(cnt[i0]) + fm[i0];
      const float x2 = static_cast<float>(cnt[i0 + 1]) + fm[i0 + 1];
      const float r = 1.0f / (x1 + x2);
      out[i0 * stride] = std::log(x1 * r);
      out[(i0 + 1) * stride] = std::log(x2 * r);
    } else if (m == 1) {
      out[i0 * stride] = 0.0f;
    } else if (m >= 3) {
      const float g = static_cast<float>(clusters.numgene3(genotypes.locus3(l), k));
      const float r = 1.0f / g;
      for (int64_t a = 0; a < m; ++a)
        scratch[a] = std::log((static_cast<float>(cnt[i0 + a]) + fm[i0 + a]) * r);
      for (int64_t a = 0; a < m; ++a) out[(i0 + a) * stride] = scratch[a];
    }
  }
}

}  // namespace

namespace freqmodel {

// Cluster k's log frequencies from the counts cnt (allele positions 0..nallallele-1).
void log_frequencies(int32_t k, const int32_t* cnt) {
  const int64_t nloc = static_cast<int64_t>(layout.mkl2) - layout.mkl1 + 1;
  if (nloc <= 0 || genotypes.nallallele <= 0) return;
  const float* fm = clusters.allelefm.data();
  const freqmodel::AllelePColumn col = freqmodel::allelep_column(k);
  const bool snp = options.AllSNP == 1;
  freqmodel::split_by_thread(nloc, layout.ompthd, layout.ompthd > 1, [&](int64_t j0, int64_t j1) {
    if (snp && col.stride == 1)
      snp_log_fre<1>(cnt, fm, col.base, 1, j0, j1);
    else if (snp)
      snp_log_fre<0>(cnt, fm, col.base, col.stride, j0, j1);
    else
      general_log_fre(k, cnt, fm, col.base, col.stride, j0, j1);
  });
}

}  // namespace freqmodel

// Reads allelecnt(:, k), allelefm, numgene3(:, k), alleleloc, locus3, AllSNP, nprowcol, the
// slice; writes cluster k's entries of AlleleP. Called by initialp on every process from serial
// code; threads over the loci when ompthd > 1; no collectives.
void updatefre(int32_t k) {
  if (genotypes.nallallele <= 0) return;
  freqmodel::log_frequencies(k, clusters.allelecnt.column(k));
}

}  // namespace grelvantor
