// The locus split under real MPI processes: every process computes its own slice, and together
// the slices cover the loci once, in rank order, also with more processes than loci.
#include <gtest/gtest.h>

#include <vector>

#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "run/process_layout.h"

namespace grelvantor {
namespace {

TEST(LocusSplitAcrossProcesses, SlicesCoverEveryLocusOnceInRankOrder) {
  const int size = par_size();
  for (const int32_t loci : {10, 2, 1, 17}) {
    options.NumLoci = loci;
    options.AllSNP = 0;
    initialpara();
    std::vector<int32_t> first(static_cast<std::size_t>(size), 0);
    std::vector<int32_t> last(static_cast<std::size_t>(size), 0);
    first[static_cast<std::size_t>(par_rank())] = layout.mkl1;
    last[static_cast<std::size_t>(par_rank())] = layout.mkl2;
    par_allreduce_sum(std::span<int32_t>(first));
    par_allreduce_sum(std::span<int32_t>(last));
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(last[static_cast<std::size_t>(size - 1)], loci);
    for (int p = 1; p < size; ++p) {
      EXPECT_EQ(first[static_cast<std::size_t>(p)], last[static_cast<std::size_t>(p - 1)] + 1);
    }
    EXPECT_EQ(layout.numlocithd, last[0] - first[0] + 1);
    if (size == 3 && loci == 10) {
      EXPECT_EQ(first, (std::vector<int32_t>{1, 5, 8}));
      EXPECT_EQ(last, (std::vector<int32_t>{4, 7, 10}));
    }
  }
}

}  // namespace
}  // namespace grelvantor
