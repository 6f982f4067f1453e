// Placeholders until the relatedness subsystem lands.
#include "relatedness/relatedness.h"

namespace grelvantor {
void Relatedness() {}
void ReadRelatedness(int32_t, int32_t& done) { done = 0; }
bool relatedness_loaded() { return false; }
void release_relatedness() {}
void Kinship() {}
}  // namespace grelvantor
