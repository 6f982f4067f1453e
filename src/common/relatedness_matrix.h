// RelatednessMatrix: pairwise relatedness as two-byte integers scaled by 32767, rows split over
// processes for large samples, with the smallest and largest value.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace grelvantor {

struct RelatednessMatrix {
  std::vector<int16_t> related;       // the rows this process holds
  std::array<float, 2> minmaxr{};     // minimum and maximum relatedness
  bool loaded = false;
};

extern RelatednessMatrix relatedness;

}  // namespace grelvantor
