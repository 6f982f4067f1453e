// Hybrid classes and migration rates.
#pragma once

#include <cstdint>

namespace grelvantor {

void hybridclass(int32_t run);
void migration(int32_t run);

}  // namespace grelvantor
