// RelatednessMatrix: the pairwise relatedness of the sample in memory, loaded from the binary
// relatedness file by ReadRelatedness (src/relatedness/) and read by the relatedness-based moves of
// the clustering search.
//
// Values are the file's scaled relatedness: signed 16-bit integers, r(i, j) x 32767. The matrix is
// symmetric with a zero diagonal. "Rows" are the first index: related(j, i) is the value of the
// pair (i, j), and the rows JA(1)..JA(2) held by this process are contiguous in each column i, so
// the search reads one column of the held rows per reassignment.
//
// Layout 1 (whole matrix): one process, or at most 20000 individuals: JA = (1, N) everywhere.
// Layout 2 (split rows): several processes and more individuals: process p holds rows
// p*w+1 .. min(p*w+w, N), w = ceil(N/P); a process past the end holds none, JA = (1, 0).
#pragma once

#include <array>
#include <cstdint>

#include "common/array.h"

namespace grelvantor {

struct RelatednessMatrix {
  Array2<int16_t> related;              // (JA(1):JA(2), 1:N), zero diagonal
  std::array<int32_t, 3> JA{0, 1, 0};   // JA(1:2): rows held here; element 0 unused
  std::array<double, 3> minmaxr{};      // minmaxr(1:2): smallest and largest value of the whole
                                        // file (stored diagonal included); element 0 unused
  bool loaded = false;                  // related and minmaxr hold a complete matrix
  int64_t rows_held() const { return static_cast<int64_t>(JA[2]) - JA[1] + 1; }
};

extern RelatednessMatrix relatedness;

}  // namespace grelvantor
