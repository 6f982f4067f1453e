// Index sort of 32-bit reals (quicksort on the index array, median-of-three pivots, straight
// insertion below 8 elements). The values are never moved; the result is a 1-based permutation.
// Not stable. No allocation: pending ranges sit in a fixed stack, which is large enough for any
// 32-bit count because the larger part always waits and the smaller is sorted first.
#pragma once

#include <cstdint>
#include <span>

namespace grelvantor {

// index(1..n) is written to index[0..n-1]; value(j) is value[j-1].
void Indexx(int32_t n, std::span<const float> value, std::span<int32_t> index);

}  // namespace grelvantor
