// Placeholders until the hybrid and migration analyses land.
#include "hybrid/hybrid.h"

namespace grelvantor {
void hybridclass(int32_t) {}
void migration(int32_t) {}
}  // namespace grelvantor
