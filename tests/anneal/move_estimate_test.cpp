// The move evaluation decides from an estimate of a held-back single move's log likelihood when
// every threshold lies outside the estimate's bound, and from the exact value otherwise: a search
// with estimates must make exactly the moves, draws and records of a search without them, and a
// comparison whose threshold lies within the bound must fall back to the exact value.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "anneal/anneal_internal.h"
#include "anneal/move_trace.h"
#include "anneal/search_fixture.h"
#include "likelihood/likelihood.h"
#include "likelihood/likelihood_internal.h"

namespace grelvantor {
namespace {

using testing::search_trace;
using testing::snp_sample;
using testing::Trace;

// One thread, and three threads on enough loci for the kernels to split them over the team.
TEST(MoveEstimate, SearchWithEstimatesEqualsSearchWithoutThem) {
  struct Case {
    int32_t loci;
    int32_t threads;
  };
  for (const Case c : {Case{150, 1}, Case{1200, 3}}) {
    SCOPED_TRACE(c.threads);
    const Trace exact = search_trace(false, snp_sample(c.loci), c.threads);
    EXPECT_EQ(estimate_control().made, 0);
    const Trace fast = search_trace(true, snp_sample(c.loci), c.threads);
    const int64_t made = estimate_control().made;
    EXPECT_GT(made, 500) << "the estimates were not exercised";
    EXPECT_EQ(fast.outcomes, exact.outcomes);
    EXPECT_EQ(fast.current, exact.current);
    EXPECT_EQ(fast.partition, exact.partition);
    EXPECT_EQ(fast.t1, exact.t1);
    EXPECT_EQ(fast.next_draw, exact.next_draw);
  }
}

// A trial value held as an estimate X + 0.3 +- 1 around the exact value X of the current
// partition (every cluster cached, so ComputeLogL returns X): thresholds outside the bound are
// decided without the exact value, those inside fall back to it.
TEST(MoveEstimate, ComparisonsWithinTheBoundFallBackToTheExactValue) {
  testing::SearchFixture fx(snp_sample());
  SearchState st;
  Schedule sch;
  search_set_up(st, sch);
  search_start(st, sch);
  st.step = 2;
  st.temperature = 1.0;
  double X = 0.0;
  ComputeLogL(X);
  struct Case {
    double offset;   // threshold - X
    bool below;      // X < threshold
    bool fell_back;  // the exact value was needed
  };
  const Case cases[] = {
      {+5.0, true, false}, {-5.0, false, false}, {+0.1, true, true},
      {-0.1, false, true}, {0.0, false, true},   {+1.2, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    TrialLogL v{X + 0.3, 1.0};
    EXPECT_EQ(lies_below(st, v, X + c.offset), c.below);
    EXPECT_EQ(v.exact(), c.fell_back);
    if (c.fell_back) {
      EXPECT_EQ(v.value, X);
    }
    // The rule after the draw keeps a value above old + e T: here old = threshold, e = 0.
    TrialLogL w{X + 0.3, 1.0};
    st.move.type = 3;
    EXPECT_EQ(loss_rule_accepts(st, w, X + c.offset, 0.0), X > X + c.offset);
    EXPECT_EQ(w.exact(), c.fell_back);
  }
}

}  // namespace
}  // namespace grelvantor
