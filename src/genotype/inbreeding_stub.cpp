// Placeholder until the inbreeding summary lands.
#include "genotype/genotype.h"

namespace grelvantor {
void ComIndInb() {}
}  // namespace grelvantor
