// The split of the loci over processes and the run-wide values that initialpara sets.
#include "run/process_layout.h"

#include <gtest/gtest.h>

#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {
namespace {

TEST(LocusSplit, SlicesAreConsecutiveAndTheFirstProcessesHoldOneMore) {
  struct Case {
    int32_t loci, processes;
    std::vector<std::pair<int32_t, int32_t>> slices;  // (mkl1, mkl2) by rank
  };
  const Case cases[] = {
      {10, 3, {{1, 4}, {5, 7}, {8, 10}}},
      {10, 4, {{1, 3}, {4, 6}, {7, 8}, {9, 10}}},
      {12, 3, {{1, 4}, {5, 8}, {9, 12}}},
      {7, 1, {{1, 7}}},
      // More processes than loci: the last ones hold empty slices (mkl1 = mkl2 + 1).
      {2, 4, {{1, 1}, {2, 2}, {3, 2}, {3, 2}}},
      // The largest accepted count: no bound may pass through a value above it.
      {2147483647, 1, {{1, 2147483647}}},
      {2147483647, 3, {{1, 715827883}, {715827884, 1431655765}, {1431655766, 2147483647}}},
  };
  for (const Case& c : cases) {
    int32_t total = 0;
    for (int32_t rank = 0; rank < c.processes; ++rank) {
      const LocusSlice s = locus_slice(c.loci, c.processes, rank);
      const auto [first, last] = c.slices[static_cast<std::size_t>(rank)];
      EXPECT_EQ(s.first, first) << c.loci << " loci, " << c.processes << " processes, " << rank;
      EXPECT_EQ(s.last, last) << c.loci << " loci, " << c.processes << " processes, " << rank;
      EXPECT_EQ(s.count, last - first + 1);
      EXPECT_EQ(s.largest, c.slices[0].second - c.slices[0].first + 1);
      total += s.count;
    }
    EXPECT_EQ(total, c.loci);
  }
}

TEST(LocusSplit, InitialparaFillsTheLayoutTheCodeTableAndTheStreamName) {
  options = RunOptions{};
  options.NumLoci = 10;
  options.AllSNP = 1;
  options.outfile = "dir/res";
  options.idum0 = 5;
  layout.threadid = 2;
  layout.numthreads = 3;
  initialpara();
  EXPECT_EQ(layout.mkl1, 8);
  EXPECT_EQ(layout.mkl2, 10);
  EXPECT_EQ(layout.numthdmk, 3);
  EXPECT_EQ(layout.numlocithd, 4);
  EXPECT_EQ(options.snpgfile, "dir/res_G_2");
  EXPECT_EQ(options.idum0, -1);
  const int8_t pairs[4][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}};
  for (int code = 0; code <= 3; ++code) {
    EXPECT_EQ(genotypes.snpgtype(1, code), pairs[code][0]);
    EXPECT_EQ(genotypes.snpgtype(2, code), pairs[code][1]);
  }
  options.AllSNP = 0;
  options.snpgfile.clear();
  layout.threadid = 0;
  layout.numthreads = 1;
  initialpara();
  EXPECT_EQ(options.snpgfile, "");  // no stream file without SNP data
  EXPECT_EQ(layout.mkl1, 1);
  EXPECT_EQ(layout.mkl2, 10);
}

}  // namespace
}  // namespace grelvantor
