// The prior counts of each pass of the update of one individual, and the divisor of its
// sharpening step.
#include "admixture/admixture_internal.h"
#include "common/cluster_records.h"
#include "common/run_context.h"

namespace grelvantor {

// For now the plain prior: 1/K on the individual's own cluster, counted once over the processes.
void prior_counts(int32_t i, const EstimateState&, const Array1<double>&, double, double,
                  Array1<double>& P) {
  const int32_t K = context.numpop;
  P.fill(0.0);
  P(partition.ClusterID(i)) = 1.0 / K;
  if (layout.numthreads > 1) {
    for (int32_t k = 1; k <= K; ++k) P(k) *= 1.0 / layout.numthreads;
  }
}

double sharpening_divisor(int32_t, const EstimateState&, const Array1<double>&,
                          const Array1<float>&, const Array1<double>&, double) {
  return 50.0;
}

}  // namespace grelvantor
