// The annealing acceptance rule and the step-1 override, with scripted draws.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "anneal/scripted_random.h"
#include "anneal/search_state.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/sample_fixture.h"

namespace grelvantor {
namespace {

struct AcceptCase {
  const char* name;
  int32_t type;
  int32_t step;
  int32_t Scaling;
  double loss;                // old - new
  std::vector<double> draws;  // scripted ran1 values
  bool accepted;
};

TEST(AnnealingRule, LossesAgainstTheDrawnTerm) {
  testing::reset_records();
  context.numpop = 3;
  const double cool = 0.9;
  const AcceptCase cases[] = {
      // A gain of 1e-4 or more is kept without a draw.
      {"gain", 3, 1, 0, -0.0001, {}, true},
      // Types 3 to 5: the term never falls below ln(0.01 (1 - 1/s)); in step 1 that is -6.9078 T.
      {"single move just inside the floor", 3, 1, 0, 6.90, {1e-4}, true},
      {"single move past the floor", 3, 1, 0, 6.91, {1e-4}, false},
      {"exchange with a middling draw", 4, 1, 0, 0.69, {0.5}, true},
      {"exchange with a middling draw, larger loss", 5, 1, 0, 0.70, {0.5}, false},
      // Type 1: K ln(u (1 - 1/s)) has no floor: 3 ln(0.05) = -8.987.
      {"repair", 1, 1, 0, 8.98, {0.5}, true},
      {"repair, larger loss", 1, 1, 0, 8.99, {0.5}, false},
      // Type 2, first draw at or above 1/s: ln(max(u', 0.01 q)) with q = 1 - 1/s.
      {"imbalance, second form", 2, 1, 0, 0.69, {0.95, 0.5}, true},
      // Type 2, first draw below 1/s: ln(q^0.125 u'); step 1: q = 0.1.
      {"imbalance, first form", 2, 1, 0, 0.98, {0.1, 0.5}, true},
      {"imbalance, first form, larger loss", 2, 1, 0, 0.99, {0.1, 0.5}, false},
      // Group moves late in a scaled search get a bonus of -0.025 new / s^0.25.
      {"scaled imbalance bonus", 2, 2, 1, 20.0, {0.95, 0.5}, true},
      {"no bonus for single moves", 3, 2, 1, 20.0, {0.5}, false},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.name);
    options.Scaling = c.Scaling;
    SearchState st;
    st.move.type = c.type;
    st.step = c.step;
    st.scale = std::pow(cool, -c.step);
    st.temperature = 1.0;
    const double old_l = -1000.0;
    testing::ScriptedRandom draws(c.draws);
    EXPECT_EQ(annealing_rule_accepts(st, old_l, old_l - c.loss), c.accepted);
    EXPECT_EQ(draws.left(), 0);
  }
  testing::reset_records();
}

TEST(AnnealingRule, StepOneOverrideUntilTheFirstNewBest) {
  SearchState st;
  st.step = 1;
  st.temperature = 2.0;
  st.bestlogl = -1000.0;
  st.imove = 99;
  EXPECT_TRUE(step_one_override_rejects(st, -900.0));  // the first 99 moves, whatever their gain
  st.imove = 200;  // sqrt(0.001 * 200 - 0.1) = 0.3162 temperatures below the best at most
  EXPECT_FALSE(step_one_override_rejects(st, -1000.0 - 0.63));
  EXPECT_TRUE(step_one_override_rejects(st, -1000.0 - 0.64));
  st.NSUCC[4] = 1;  // a new best has been found: no override
  EXPECT_FALSE(step_one_override_rejects(st, -1100.0));
  st.NSUCC[4] = 0;
  st.step = 2;
  EXPECT_FALSE(step_one_override_rejects(st, -1100.0));
}

}  // namespace
}  // namespace grelvantor
