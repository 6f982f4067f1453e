// The schedule of the annealing search and its stopping rules, on scripted search states.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "anneal/search_state.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/sample_fixture.h"

namespace grelvantor {
namespace {

// Each case lists the seven arguments of make_schedule in call order, followed by the values it is
// expected to return for them.
struct ScheduleCase {
  int32_t N, K, L, Lt, Scaling, qfindmthd, longrun;
  int32_t nummove, basemoves;
  double cool;
  int32_t floormoves;
  double lim1, lim2, temp0, ckptint, t1scale;
};

// Only the fields that vary from case to case are tabulated. halfmoves, lim[4], lim[5] and lim[6]
// are derived inside the loop from nummove, so each case checks them without extra columns.
TEST(AnnealSchedule, ValuesForTypicalSamples) {
  const ScheduleCase cases[] = {
      // Small sample, no enlargement.
      {120, 2, 1000, 2000, 0, 0, 0, 2400, 523, 0.9, 10000, 2400, 12000, 41.622776601683796,
       696.8729356955114, 2.813582217315527},
      // Scaling enlarges both counts by K.
      {50, 3, 200, 400, 1, 0, 0, 4500, 1971, 0.9, 10000, 4500, 22500, 24.14213562373095,
       478.0057513570365, 2.461905877720523},
      // The move count at its cap cools slower; no enlargement from the cap.
      {100000, 3000, 5000, 10000, 1, 0, 0, 2147483646, 492185, 0.95, 17783, 4000000, 10000000,
       80.71067811865476, 2378.231366242557, 4.1300942438103405},
      // A long run of a large sample cools by its size.
      {50000, 2, 2000, 4000, 0, 0, 1, 1000000, 188086, 0.9129449468371833, 10000, 1000000,
       5000000, 54.72135954999579, 2204.944571102571, 2.9868690124555135},
      // More than 100 clusters enlarge by powers of ln K.
      {5000, 200, 1000, 2000, 0, 0, 0, 158065401, 1698765, 0.9, 10000, 4000000, 1000000,
       41.622776601683796, 1629.2982978540595, 3.389228490564039},
      // Relatedness moves on few loci enlarge by K; the calibration scale grows with log10(K+10).
      {400, 4, 500, 1500, 0, 1, 0, 64000, 6568, 0.9, 10000, 64000, 320000, 43.54101966249684,
       997.8661367769955, 3.125421032889682},
      // N >= 1000 K never enlarges; floormoves follows N^0.85.
      {3000000, 2, 100, 200, 0, 0, 0, 60000000, 11281327, 0.9, 320297, 30000000, 300000000, 20.0,
       3228.530711658096, 2.237935944067016},
  };
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE("N=" + std::to_string(c.N) + " K=" + std::to_string(c.K));
    // Each call starts from nothing but its seven arguments, so the cases cannot affect one
    // another.
    const Schedule s = make_schedule(c.N, c.K, c.L, c.Lt, c.Scaling, c.qfindmthd, c.longrun);
    EXPECT_EQ(s.nummove, c.nummove);
    EXPECT_EQ(s.basemoves, c.basemoves);
    EXPECT_NEAR(s.cool, c.cool, 1e-12);
    EXPECT_EQ(s.floormoves, c.floormoves);
    // Every tabulated nummove is above 2000, so this check always expects 1000. For example, 2400
    // / 2 = 1200, which is then capped to 1000.
    EXPECT_EQ(s.halfmoves, std::min(1000, c.nummove / 2));
    EXPECT_DOUBLE_EQ(s.lim[1], c.lim1);
    EXPECT_DOUBLE_EQ(s.lim[2], c.lim2);
    EXPECT_DOUBLE_EQ(s.lim[4], 2.0 * c.nummove);
    // The two caps keep the products within int32_t. For the capped case with nummove 2147483646,
    // 30 × 71582788 = 2147483640 and 5 × 429496729 = 2147483645.
    EXPECT_DOUBLE_EQ(s.lim[5], 30.0 * std::min(c.nummove, 71582788));
    EXPECT_DOUBLE_EQ(s.lim[6], 5.0 * std::min(c.nummove, 429496729));
    EXPECT_NEAR(s.temp0, c.temp0, 1e-9);
    EXPECT_NEAR(s.ckptint, c.ckptint, 1e-9);
    EXPECT_NEAR(s.t1scale, c.t1scale, 1e-9);
    // All seven samples have at least two clusters and more individuals than clusters, so each one
    // gets the full 200 temperature steps.
    EXPECT_EQ(s.numtstep, 200);
  }
}

// A schedule for K = 1 or K = N has no steps, while K = N − 1 (29 of 30) still gets all 200.
TEST(AnnealSchedule, NoStepsForOneClusterOrOneIndividualPerCluster) {
  EXPECT_EQ(make_schedule(30, 1, 100, 200, 0, 0, 0).numtstep, 0);
  EXPECT_EQ(make_schedule(30, 30, 100, 200, 0, 0, 0).numtstep, 0);
  EXPECT_EQ(make_schedule(30, 29, 100, 200, 0, 0, 0).numtstep, 200);
  // A small sample: the checkpoint interval never falls below a minute.
  EXPECT_EQ(make_schedule(6, 2, 100, 200, 0, 0, 0).ckptint, 60.0);
}

// Setting the third argument to 1 divides the coefficient by exactly 3. In the second check, 400
// clusters make the first factor sqrt(1/400) = 0.05, so the result is 0.005.
TEST(AnnealSchedule, RandomMoveCoefficient) {
  EXPECT_NEAR(random_move_coefficient(2, 1000, 0), 0.9483330785344717, 1e-6);
  EXPECT_NEAR(random_move_coefficient(2, 1000, 1), 0.9483330785344717 / 3.0, 1e-6);
  // Many clusters: the floor 0.1 of the second factor.
  EXPECT_NEAR(random_move_coefficient(400, 10, 0), std::sqrt(1.0 / 400) * 0.1, 1e-12);
}

// A search state in which no rule fires: step 2, half the moves accepted, a new best this step.
class AnnealRules : public ::testing::Test {
 protected:
  // This writes the global options, context and layout as well as st. Tests that change those
  // globals call SetUp again to get back to this quiet state. Its rate is 25 / 50 = 0.5, and
  // LOGPRB[2] lies 10 below bestlogl.
  void SetUp() override {
    testing::reset_records();
    options.numindiv = 200;
    options.NumLoci = 1000;
    options.Scaling = 0;
    options.longrun = 0;
    context.numpop = 3;
    layout.thd0q = false;  // no progress records on the screen
    sch = make_schedule(200, 3, 1000, 2000, 0, 0, 0);
    st = SearchState{};
    st.hlogl.resize(1, 200, 0.0);
    st.hrate.resize(1, 200, 1.0);
    st.step = 2;
    st.step0 = 1;
    st.imove = 50;
    st.imove0 = 50;
    st.NSUCC = {0, 25, 1, 1, 1};
    st.iterate = 1;
    // nextrec is set far beyond any iterate these tests reach, so no progress record falls due.
    st.nextrec = 1LL << 40;
    st.recint = 1000;
    st.bestlogl = -1000.0;
    st.LOGPRB[2] = -1010.0;
  }
  // Records written by a test are cleared, so the next test starts empty.
  void TearDown() override { testing::reset_records(); }
  Schedule sch;
  SearchState st;
};

// hrate(2) ends up as 0.5, which is 25 / 50 and not 25 / 51. So the rate is stored before imove
// advances from 50 to 51.
TEST_F(AnnealRules, QuietStateGoesOnToTheNextMove) {
  EXPECT_EQ(rules_after_move(st, sch), RuleOutcome::NextMove);
  EXPECT_EQ(st.imove, 51);
  EXPECT_DOUBLE_EQ(st.hrate(2), 0.5);
  // Once imove equals nummove, rules_after_move returns EndStep.
  st.imove = sch.nummove;
  EXPECT_EQ(rules_after_move(st, sch), RuleOutcome::EndStep);  // P21: the step's moves are used up
}

// T1 entries 4 and 2 give an unscaled temperature of 2. With options.Scaling set the value is 10
// instead. Scaling stays 1 for the rest of this test, since SetUp is not called again.
TEST_F(AnnealRules, StepOneTemperatureIsTheScaledHarmonicMean) {
  st.step = 1;
  st.T1 = {0.0, 4.0, 2.0, 0.0};
  rules_after_move(st, sch);
  EXPECT_NEAR(st.temperature, 2.0 * sch.t1scale, 1e-12);
  options.Scaling = 1;
  rules_after_move(st, sch);
  EXPECT_NEAR(st.temperature, 10.0 * sch.t1scale, 1e-12);
  // Nothing counted yet: the temperature is 0.
  st.T1 = {0.0, 0.0, 0.0, 0.0};
  // An all-zero T1 gives a temperature of exactly 0.
  rules_after_move(st, sch);
  EXPECT_EQ(st.temperature, 0.0);
}

// Each case pairs a label with a script that changes the quiet state, plus the outcome it should
// produce.
struct RuleCase {
  const char* name;
  void (*script)(SearchState&, const Schedule&);
  RuleOutcome expected;
};

// Several rules are probed on both sides of their limit. NFAIL[6] continues at 9999 and stops at
// 10000, and NUMFAILSTEP continues at 5 and stops at 6.
TEST_F(AnnealRules, EachRuleEndsTheStepOrStopsTheSearch) {
  const RuleCase cases[] = {
      {"P3 run of trials equal to the best, at its limit",
       [](SearchState& s, const Schedule&) { s.LOGPRB[2] = s.bestlogl, s.NFAIL[6] = 9999; },
       RuleOutcome::NextMove},
      {"P3 run of trials equal to the best, past its limit",
       [](SearchState& s, const Schedule&) { s.LOGPRB[2] = s.bestlogl, s.NFAIL[6] = 10000; },
       RuleOutcome::Stop},
      {"P8 stagnation ends the step",
       [](SearchState& s, const Schedule&) { s.imove = 20000, s.imove0 = 1, s.NSUCC[1] = 10000; },
       RuleOutcome::EndStep},
      {"P8 stagnation at a low rate after ten such steps stops",
       [](SearchState& s, const Schedule&) {
         // imove0 = 1 makes almost the whole run count toward stagnation. Here the rate is 6000 /
         // 20000 = 0.3, against 10000 / 20000 = 0.5 in the case above, which only ends the step.
         s.imove = 20000, s.imove0 = 1, s.NSUCC[1] = 6000, s.nearlyend = 10;
       },
       RuleOutcome::Stop},
      {"P9 acceptances without gain end the step",
       [](SearchState& s, const Schedule&) { s.imove = 10002, s.NSUCC[1] = 1000, s.NFAIL[4] = 20000; },
       RuleOutcome::EndStep},
      {"P9 evaluations without gain end the step",
       [](SearchState& s, const Schedule& c) {
         // NFAIL[5] is set just one above five times basemoves.
         s.imove = 10002, s.NSUCC[1] = 5000, s.NFAIL[5] = 5 * c.basemoves + 1;
       },
       RuleOutcome::EndStep},
      {"P10 nothing accepted for too long",
       [](SearchState& s, const Schedule& c) {
         // No acceptance at all, with NFAIL[5] just over lim[2], and the expected outcome is Stop.
         s.imove = 2000, s.NSUCC[1] = 0, s.NFAIL[5] = static_cast<int32_t>(c.lim[2]) + 1;
       },
       RuleOutcome::Stop},
      {"P12 too many failed steps",
       [](SearchState& s, const Schedule&) { s.NUMFAILSTEP[1] = 6; }, RuleOutcome::Stop},
      {"P12 at the limit", [](SearchState& s, const Schedule&) { s.NUMFAILSTEP[2] = 5; },
       RuleOutcome::NextMove},
      {"P14 no new best in the whole search",
       [](SearchState& s, const Schedule&) {
         // NSUCC[4] = 0 together with 200001 iterations means no new best was found over the whole
         // search.
         s.NSUCC[4] = 0, s.imove = 10001, s.NSUCC[1] = 5000, s.iterate = 200001;
       },
       RuleOutcome::Stop},
      {"P16 long without acceptance ends the step",
       [](SearchState& s, const Schedule& c) { s.NFAIL[1] = static_cast<int32_t>(c.lim[1] / 4) + 1; },
       RuleOutcome::EndStep},
      {"P16 and many evaluations without gain stop",
       [](SearchState& s, const Schedule& c) {
         // NFAIL[1] is set one above a quarter of lim[1].
         s.NFAIL[1] = static_cast<int32_t>(c.lim[1] / 4) + 1;
         // NFAIL[5] is set just past lim[4], which is 2 × nummove.
         s.NFAIL[5] = static_cast<int32_t>(c.lim[4]) + 1;
       },
       RuleOutcome::Stop},
      {"P18 long without a new best",
       [](SearchState& s, const Schedule& c) { s.NFAIL[3] = static_cast<int32_t>(c.lim[5]) + 1; },
       RuleOutcome::Stop},
      {"P20 a very low rate ends the step",
       [](SearchState& s, const Schedule&) { s.imove = 2000, s.NSUCC[1] = 0; },
       RuleOutcome::EndStep},
      {"P20 the sixth such step stops",
       [](SearchState& s, const Schedule&) { s.imove = 2000, s.NSUCC[1] = 0, s.nlowrate = 5; },
       RuleOutcome::Stop},
      {"P20 accepted moves without a rise",
       [](SearchState& s, const Schedule&) { s.imove = 4000, s.NSUCC[1] = 1500, s.NSUCC[2] = 0; },
       RuleOutcome::EndStep},
  };
  // The fixture runs SetUp only once per TEST_F, so the loop calls it again to give each script a
  // fresh quiet state.
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.script(st, sch);
    EXPECT_EQ(rules_after_move(st, sch), c.expected);
  }
}

// These values fire the rule "acceptances without gain". The expectations check what firing
// records: one failed step, IDX[1] set to 1, and both NFAIL[4] and NFAIL[5] cleared, including the
// 7 in NFAIL[5].
TEST_F(AnnealRules, FailureCountersAreResetWhenTheirRuleFires) {
  st.imove = 10002;
  st.NSUCC[1] = 1000;
  st.NFAIL[4] = 20000;
  st.NFAIL[5] = 7;
  rules_after_move(st, sch);
  EXPECT_EQ(st.NUMFAILSTEP[1], 1);
  EXPECT_EQ(st.NFAIL[4], 0);
  EXPECT_EQ(st.NFAIL[5], 0);
  EXPECT_EQ(st.IDX[1], 1);
}

// At a rate of about 50 / 1001 the table is built with 25 entries per cluster, giving 75 for K =
// 3. At 900 / 1001 it is freed again.
TEST_F(AnnealRules, NoMoveTableFollowsTheRate) {
  st.imove = 1001;
  st.NSUCC[1] = 50;  // rate 0.05
  EXPECT_EQ(rules_after_move(st, sch), RuleOutcome::NextMove);
  EXPECT_EQ(st.nomovestate, 1);
  EXPECT_EQ(st.nomove.size(), 25 * 3);
  // Back above a rate of 0.1 the table goes.
  st.NSUCC[1] = 900;
  rules_after_move(st, sch);
  EXPECT_EQ(st.nomovestate, 0);
  EXPECT_FALSE(st.nomove.allocated());
  // Never in the step where the search started.
  SetUp();
  // step equals step0 here, so the low rate does not build the table.
  st.step = 1;
  st.imove = 1001;
  st.NSUCC[1] = 50;
  rules_after_move(st, sch);
  EXPECT_EQ(st.nomovestate, 0);
}

// Neither the rules nor NFAIL[6] are touched; only imove advances.
TEST_F(AnnealRules, AbandonedMoveOnlyAdvancesTheMoveIndex) {
  st.NFAIL[6] = 5;
  EXPECT_EQ(rules_after_abandoned_move(st, sch), RuleOutcome::NextMove);
  EXPECT_EQ(st.imove, 51);
  EXPECT_EQ(st.NFAIL[6], 5);
}

// step_end cools the temperature by sch.cool, stores bestlogl as hlogl of the finished step, and
// moves on to step 3. When step equals numtstep (200), it returns Stop instead.
TEST_F(AnnealRules, StepEndCoolsAndRecordsTheBest) {
  st.temperature = 10.0;
  EXPECT_EQ(step_end(st, sch), RuleOutcome::NextMove);
  EXPECT_DOUBLE_EQ(st.temperature, 10.0 * sch.cool);
  EXPECT_EQ(st.hlogl(2), -1000.0);
  EXPECT_EQ(st.step, 3);
  st.step = 200;
  EXPECT_EQ(step_end(st, sch), RuleOutcome::Stop);
}

// Every step on record has a log-likelihood equal to the best and a rate of 0.05. This stops the
// search only once step reaches 9.
TEST_F(AnnealRules, EightColdStepsWithoutChangeStop) {
  st.bestlogl = -500.0;
  for (int32_t s = 1; s <= 9; ++s) {
    st.hlogl(s) = -500.0;
    st.hrate(s) = 0.05;
  }
  st.step = 8;
  EXPECT_EQ(step_end(st, sch), RuleOutcome::NextMove);  // not before step 9
  st.step = 9;
  EXPECT_EQ(step_end(st, sch), RuleOutcome::Stop);
  // A resumed search reads 1.0 for the steps it did not run.
  st.hrate(2) = 1.0;
  st.step = 9;
  EXPECT_EQ(step_end(st, sch), RuleOutcome::NextMove);
}

TEST_F(AnnealRules, SixteenColdStepsWithSmallGainsStop) {
  // Threshold at step 16: (0.4633 - 0.95^16) / 4, about 0.0058.
  for (const auto& [gain, expected] :
       {std::pair{0.005, RuleOutcome::Stop}, std::pair{0.007, RuleOutcome::NextMove}}) {
    // SetUp clears hlogl and hrate again between the two gains.
    SetUp();
    for (int32_t s = 1; s <= 16; ++s) {
      // The log-likelihood rises by a constant gain at each step. With a gain of 0.005 it stays
      // below the threshold, while 0.007 exceeds it.
      st.hlogl(s) = -500.0 + gain * s;
      st.hrate(s) = 0.05;
    }
    // The best is set to the last step's value, so the record matches the search's best.
    st.bestlogl = st.hlogl(16);
    st.step = 16;
    EXPECT_EQ(step_end(st, sch), expected) << "gain " << gain;
  }
}

}  // namespace
}  // namespace grelvantor
