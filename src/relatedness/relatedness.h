// Pairwise relatedness, the relatedness matrix in memory, and admixture-aware kinship.
#pragma once

#include <cstdint>

namespace grelvantor {

void Relatedness();
// Loads the binary relatedness file into memory; mode 1 stops on any error.
void ReadRelatedness(int32_t mode, int32_t& done);
bool relatedness_loaded();
void release_relatedness();
void Kinship();

}  // namespace grelvantor
