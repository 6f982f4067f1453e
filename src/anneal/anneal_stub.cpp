// Placeholder until the clustering search lands.
#include "anneal/anneal.h"

namespace grelvantor {
void Anneal(int64_t& iterations, double& best_logl) {
  iterations = 0;
  best_logl = 0.0;
}
}  // namespace grelvantor
