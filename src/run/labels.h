// How reports name an individual or a small number. Both read SampleInfo, which process 0 alone
// holds, so they serve process 0 only.
#pragma once

#include <cstdint>
#include <string>

namespace grelvantor {

// Builds the cache cind(0:maxcind) of decimal texts (process 0).
void build_cind();
// Decimal text of i >= 0, from the cache when i <= maxcind.
std::string cindiv(int32_t i);
// Label of individual i (1-based) when the sample has at most 100000 individuals, else its index.
std::string id_idx(int32_t i);

}  // namespace grelvantor
