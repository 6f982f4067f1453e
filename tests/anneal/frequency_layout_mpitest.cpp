// Layout choice on 1, 2 and 3 processes: each process times its own loci on its own clock, and
// the speeds summed over the processes give every process the same layout, even where its own
// speeds alone would choose the other one.
#include <gtest/gtest.h>

#include <array>

#include "anneal/frequency_layout.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {
namespace {

TEST(FrequencyLayoutCollective, SummedSpeedsGiveOneLayoutEverywhere) {
  const int P = par_size();
  // Process 0 finds layout 1 twice as fast; every other process finds layout 0 twice as fast.
  // Speeds (passes per second): process 0 (64, 128), the others (128, 64).
  const bool first = par_rank() == 0;
  const std::array<double, 2> cost = first ? std::array<double, 2>{1.0 / 64, 1.0 / 128}
                                           : std::array<double, 2>{1.0 / 128, 1.0 / 64};
  const float speed0 = 64.0f + 128.0f * static_cast<float>(P - 1);
  const float speed1 = 128.0f + 64.0f * static_cast<float>(P - 1);
  const int32_t expected = speed1 > 1.5f * speed0 ? 1 : 0;

  genotypes.nallallele = 7 + par_rank();  // each process has its own loci
  context.numpop = 20;
  context.nprowcol = -1;
  options.numindiv = 50;
  clusters.AlleleP.resize(1, genotypes.nallallele, 1, 20, 0.5f);
  double now = 500.0;
  set_layout_cpu_clock([&] { return now; });
  int32_t flag = -1;
  transposeap(flag, [&](int32_t) { now += cost[context.nprowcol >= 1 ? 1 : 0]; });
  set_layout_cpu_clock({});

  EXPECT_EQ(flag, expected);
  EXPECT_EQ(context.nprowcol, expected);
  EXPECT_EQ(par_max(flag), par_min(flag));
  if (expected == 1) {
    EXPECT_EQ(clusters.AlleleP.extent1(), 20);
  } else {
    EXPECT_EQ(clusters.AlleleP.extent1(), genotypes.nallallele);
  }
  context.nprowcol = -1;
  clusters.AlleleP.clear();
}

}  // namespace
}  // namespace grelvantor
