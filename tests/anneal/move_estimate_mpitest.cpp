// The estimates of the move evaluation over 1 to 3 MPI processes, each holding a slice of the
// loci: every process takes the same decisions from the all-reduced estimate and falls back to the
// exact value together, so a search with estimates makes exactly the moves, draws and records of
// one without them, with one thread and with the kernels split over two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "anneal/move_trace.h"
#include "anneal/process_slice.h"
#include "common/parallel.h"
#include "likelihood/likelihood_internal.h"

namespace grelvantor {
namespace {

using testing::search_trace;
using testing::Trace;

using testing::sliced;
using testing::snp_sample;

TEST(MoveEstimateAcrossProcesses, SearchWithEstimatesEqualsSearchWithoutThem) {
  struct Case {
    int32_t loci;
    int32_t threads;
  };
  // 2400 loci: enough for the kernels to split each process's slice over its threads.
  for (const Case c : {Case{150, 1}, Case{2400, 2}}) {
    SCOPED_TRACE(c.threads);
    const Trace exact = search_trace(false, sliced(snp_sample(c.loci)), c.threads);
    const Trace fast = search_trace(true, sliced(snp_sample(c.loci)), c.threads);
    EXPECT_GT(estimate_control().made, 500) << "the estimates were not exercised";
    EXPECT_EQ(par_min(static_cast<int32_t>(estimate_control().made)),
              par_max(static_cast<int32_t>(estimate_control().made)));
    EXPECT_EQ(fast.outcomes, exact.outcomes);
    EXPECT_EQ(fast.current, exact.current);
    EXPECT_EQ(fast.partition, exact.partition);
    EXPECT_EQ(fast.t1, exact.t1);
    EXPECT_EQ(fast.next_draw, exact.next_draw);
    par_barrier();
  }
}

}  // namespace
}  // namespace grelvantor
