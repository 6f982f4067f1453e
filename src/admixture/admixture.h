// Admixture estimation.
#pragma once

#include <cstdint>

namespace grelvantor {

// Estimates admixture proportions from the partition of the search (all processes).
void ComputeQ(int32_t run);

}  // namespace grelvantor
