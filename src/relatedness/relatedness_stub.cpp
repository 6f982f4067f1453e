// Placeholders until the relatedness estimators and kinship land.
#include "relatedness/relatedness.h"

namespace grelvantor {
void Relatedness() {}
void Kinship() {}
}  // namespace grelvantor
