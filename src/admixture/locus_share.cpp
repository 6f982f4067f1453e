// The locus share: how much of the current individual's own expected allele copies the copy
// frequencies take out of the cluster totals at one locus.
#include <algorithm>
#include <cmath>

#include "admixture/admixture_internal.h"

namespace grelvantor {

// One rule for every K for now: half of the copies in the first iteration, halved in each
// later one, never below 0.05.
double locus_share(int32_t, double, int32_t, const EstimateState& state) {
  return std::max(0.05, std::pow(0.5, state.Iter + 1));
}

}  // namespace grelvantor
