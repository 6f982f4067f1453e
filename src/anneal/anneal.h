// Clustering search by simulated annealing.
#pragma once

#include <cstdint>

namespace grelvantor {

// Runs the clustering search of the current K and replicate run (all processes).
void Anneal(int64_t& iterations, double& best_logl);

}  // namespace grelvantor
