// Per-iteration control of the admixture iteration.
#include "admixture/admixture_internal.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {

// For now the plain course: update mode 2 in every iteration, no prior weights, the mean own
// share recorded and the confident individuals counted.
void emindvar(EstimateState& state) {
  const int32_t N = options.numindiv;
  const Array2<float>& q = admixture.indivq;
  double own = 0.0;
  int32_t sure = 0;
  for (int32_t i = 1; i <= N; ++i) {
    const float x = q(partition.ClusterID(i), i);
    own += x;
    if (x > 0.95f) ++sure;
  }
  state.Q0[static_cast<size_t>(state.Iter)] = own / N;
  admixvar.priorpop.fill(0.0);
  state.Q3[1] = -1.0f;
  state.admixmode = 2;
  ++state.NADMIX[2];
  state.nsure = state.Iter == 1 ? 0 : sure;
}

}  // namespace grelvantor
