// Placeholder until the frequency-prior decision lands.
#include "run/setup.h"

namespace grelvantor {
void SetFrePrior() {}
}  // namespace grelvantor
