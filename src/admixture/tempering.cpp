// The tempering exponents of the frequency re-estimate.
#include "admixture/admixture_internal.h"

namespace grelvantor {

// For now no tempering: the proportions enter the counts as they are.
TemperingExponents tempering_schedule(const EstimateState&, int32_t, float, int32_t) {
  return {};
}

}  // namespace grelvantor
