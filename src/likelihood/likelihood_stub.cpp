// Placeholders until the likelihood lands.
#include "likelihood/likelihood.h"

namespace grelvantor {
void ComputeLogL(double& LogL) { LogL = 0.0; }
void ComputeFST(int32_t, std::span<float>, std::span<float>) {}
}  // namespace grelvantor
