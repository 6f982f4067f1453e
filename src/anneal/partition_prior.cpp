// The partition prior of the clustering search: the log of the Ewens sampling formula for the
// cluster sizes (theta = 1/2, without the terms that do not depend on the partition), weighted by
// the Scaling level, the number of loci and the mean number of alleles per locus. It is in use
// while inbreeding.logfac is allocated (set up once for heavily missing data under strong
// scaling) and is added after every log likelihood of the search.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "anneal/anneal_internal.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {

void ewensamp(double& logL) {
  const int32_t K = context.numpop;
  const Array1<int32_t>& size = partition.clustersize;

  // Size spectrum: ldx(s) = number of clusters of size s.
  int32_t nmax = 0;
  for (int32_t k = 1; k <= K; ++k) nmax = std::max(nmax, size(k));
  Array1<int32_t>& ldx = moves.ldx;
  if (ldx.size() < std::max<int64_t>(nmax, options.numindiv)) {
    ldx.resize(1, std::max<int64_t>(nmax, options.numindiv));
  }
  ldx.fill(0);
  for (int32_t k = 1; k <= K; ++k) {
    if (size(k) > 0) ldx(size(k)) += 1;
  }
  int32_t amax = 0;
  for (int32_t s = 1; s <= nmax; ++s) amax = std::max(amax, ldx(s));

  // ln(a!) for every count met so far; at most K entries are ever needed.
  Array1<float>& logfac = inbreeding.logfac;
  if (!logfac.allocated()) logfac.resize(1, 1, 0.0f);
  if (logfac.size() < amax) {
    const int64_t old = logfac.size();
    logfac.grow(amax);
    for (int64_t j = old + 1; j <= amax; ++j) {
      logfac(j) = logfac(j - 1) + std::log(static_cast<float>(j));
    }
  }

  double U = 0.0;
  int32_t C = 0;
  for (int32_t s = 1; s <= nmax; ++s) {
    const int32_t a = ldx(s);
    if (a <= 0) continue;
    const float a_ln_s = static_cast<float>(a) * std::log(static_cast<float>(s));
    U = U - static_cast<double>(logfac(a)) - static_cast<double>(a_ln_s);
    C += a;
  }

  const float f = 1.0f - 1.0f / genotypes.avgna;
  const float scaled_loci =
      static_cast<float>(static_cast<int64_t>(options.Scaling) * (int64_t{options.NumLoci} + 9));
  const float B = std::pow(scaled_loci * f * f, 0.625f);
  const float ln2_term = static_cast<float>(C) * -0.693147f;
  logL += static_cast<double>(B) * (U + static_cast<double>(ln2_term));
}

}  // namespace grelvantor
