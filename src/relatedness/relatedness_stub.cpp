// Placeholder until admixture-aware kinship lands.
#include "relatedness/relatedness.h"

namespace grelvantor {
void Kinship() {}
}  // namespace grelvantor
