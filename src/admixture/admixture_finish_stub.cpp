// Placeholder until the finishing steps land.
#include "admixture/admixture_finish.h"

namespace grelvantor {
void finish_admixture(int32_t, EstimateOutcome&) {}
}  // namespace grelvantor
