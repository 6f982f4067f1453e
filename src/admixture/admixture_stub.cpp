// Placeholder until the admixture estimate lands.
#include "admixture/admixture.h"

namespace grelvantor {
void ComputeQ(int32_t) {}
}  // namespace grelvantor
