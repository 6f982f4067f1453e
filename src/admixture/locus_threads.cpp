// How many threads a loop of the estimate over this process's loci uses.
#include <algorithm>
#include <cstdint>

#include "admixture/admixture_internal.h"
#include "common/run_context.h"

namespace grelvantor {

LocusThreading locus_threading;

int32_t locus_threads(int64_t loci, int64_t min_per_thread) {
  if (layout.ompthd < 2) return 1;
  const int64_t fit = loci / std::max<int64_t>(min_per_thread, 1);
  return static_cast<int32_t>(std::clamp<int64_t>(fit, 1, layout.ompthd));
}

}  // namespace grelvantor
