// The fixed ladders of the estimate, case by case: values just either side of their thresholds
// and the worked values, with the expected results worked out by hand from the rules' text.
// Locus share of the copy frequencies, tempering exponents of the frequency re-estimate, prior
// counts and sharpening divisor of the update, per-iteration control, and the stop rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "admixture/admixture_internal.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {
namespace {

// K clusters of `size` members each, individual i in cluster ((i - 1) mod K) + 1, every locus
// of weight 1, no missing data and no inbreeding.
void set_sample(int32_t K, int32_t size, int32_t loci = 1000) {
  const int32_t N = K * size;
  context.numpop = K;
  options.numindiv = N;
  options.NumLoci = loci;
  options.Scaling = 0;
  options.FrePrior = 2;
  genotypes.nallallelet = 2 * loci;
  genotypes.avgna = 2.0f;
  inbreeding.weightmax = 1.0;
  inbreeding.indinb.resize(1, N, 0.0f);
  inbreeding.indgtype.resize(0, 2, 1, N, 0);
  inbreeding.mislocdist.resize(0, N, 0);
  partition.clustersize.resize(1, K, size);
  partition.ClusterID.resize(1, N);
  for (int32_t i = 1; i <= N; ++i) partition.ClusterID(i) = (i - 1) % K + 1;
  partition.Fst.resize(1, K, 0.0f);
  partition.Fis.resize(1, K, 0.0f);
  admixture.indivq.resize(1, K, 1, N, 1.0f / static_cast<float>(K));
  admixture.popfst.resize(1, K, 1, 199, 0.0f);
  admixture.popadm.resize(1, 2, 1, 199, 0.1f);
  admixture.Tol.fill(0.0);
  admixvar.priorpop.resize(1, K, 0.0);
}

EstimateState state_of(int32_t t, float Fbar, float H, int32_t mode = 2) {
  EstimateState s;
  s.Iter = t;
  s.Fbar = Fbar;
  s.H = H;
  s.He = H;
  s.admixmode = mode;
  s.FSTMAXMIN = {Fbar, Fbar};
  s.nNonEmpty = context.numpop;
  s.maxsize = 50;
  return s;
}

TEST(LocusShare, BandsAndThresholds) {
  struct Case {
    std::string what;
    int32_t K, t, c, mode;
    float Fbar, H, He;
    double expected;
  };
  const Case cases[] = {
      // K <= 2, rule 3 (Fbar > 0.01, H > 25): max(0.05, 0.5^(t+1)) follows its floor.
      {"K2 rule 3, t 1", 2, 1, 2, 2, 0.02f, 30, 30, 0.25},
      {"K2 rule 3, t 2", 2, 2, 2, 2, 0.02f, 30, 30, 0.125},
      {"K2 rule 3, t 3", 2, 3, 2, 2, 0.02f, 30, 30, 0.0625},
      {"K2 rule 3, t 4", 2, 4, 2, 2, 0.02f, 30, 30, 0.05},
      // H just below 25: rules 4 and 5 fail, rule 6 with e = 0.75:
      // 3.25 (0.65 - 1/2) / (2.1^(1/4) + 2 - 1) + 0.25 x 0.75.
      {"K2 H below 25", 2, 1, 2, 2, 0.02f, 24.99f, 24.99f, 0.40870868627},
      // Rule 1 (Fbar < 0.005, H > 15), two alleles: g = 0.05, e = 0.6: max(0.05, 0.6^2).
      {"K2 rule 1", 2, 1, 2, 2, 0.0049f, 16, 16, 0.36},
      {"K2 Fbar above 0.005", 2, 1, 2, 2, 0.0051f, 16, 16, 0.40870868627},
      // Rule 2 (He < 5), e = 0.9 since H is not above 2 He: max(0.05, 0.025, 0.5 x 0.9).
      {"K2 rule 2", 2, 1, 2, 2, 0.02f, 4, 4, 0.45},
      // K = 3 rule 1: Fbar H < 0.025 and Fbar < 0.0015: f = 0.09 + 0.12/2, s = max(f, 0.85^t).
      {"K3 rule 1, t 1", 3, 1, 2, 2, 0.001f, 20, 20, 0.85},
      {"K3 rule 1, t 20", 3, 20, 2, 2, 0.001f, 20, 20, 0.15},
      // K = 3 rule 3 (0.03 < Fbar H <= 0.075): f = 0.08 in mode 2, e = exp(-3.5/2).
      {"K3 rule 3, t 1", 3, 1, 2, 2, 0.006f, 6, 6, 0.17377394345},
      {"K3 rule 3, t 2", 3, 2, 2, 2, 0.006f, 6, 6, 0.08},
      // K = 4 rule 3 (c < 6): max(0.2 - 0.3/2, (0.9 - 0.25/3)^t).
      {"K4 rule 3", 4, 1, 2, 2, 0.004f, 10, 10, 0.81666666667},
      // K = 6 mode 2, two alleles (rule 5): f = 0.2, e = 0.85: max(0.2, 0.5 x 0.85).
      {"K6 rule 5", 6, 1, 2, 2, 0.003f, 50, 50, 0.425},
      // K = 7: F0 < 0.05, Fbar < 0.0025 and H > 15: max(1/7, 0.75^t).
      {"K7 mode 2", 7, 1, 2, 2, 0.002f, 20, 20, 0.75},
      // K >= 10 mode 2: F0 < 0.01 and H < 15: max(0.05, 1.5/K, 0.5 x 0.9^t).
      {"K10 mode 2", 10, 1, 2, 2, 0.004f, 10, 10, 0.45},
      // Large-cluster clamp (mode 2, v = 50): max(0.05, 0.15/4, 0.5/(50 sqrt 3), 0.01).
      {"K2 clamp", 2, 4, 50, 2, 0.02f, 30, 30, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_sample(c.K, 60);
    EstimateState s = state_of(c.t, c.Fbar, c.H, c.mode);
    s.He = c.He;
    EXPECT_NEAR(locus_share(2, 1.0, c.c, s), c.expected, 1e-9);
  }
  // The clamp scales by qfloor: K = 2 rule 3 at t = 1 gives 0.25, halved by qfloor 0.5.
  set_sample(2, 60);
  EstimateState s = state_of(1, 0.02f, 30);
  s.qfloor = 0.5;
  EXPECT_NEAR(locus_share(2, 1.0, 50, s), 0.125, 1e-12);
  EXPECT_NEAR(locus_share(2, 1.0, 2, s), 0.25, 1e-12);  // v = 2: no clamp
}

TEST(LocusShare, HybridSampleAtKFive) {
  set_sample(5, 20);
  admixvar.hybridq = 1;
  // Rule 1: max(0.05, 0.85^t); rule 8 adds nothing at two alleles with Fbar >= 0.1/H.
  EXPECT_NEAR(locus_share(2, 1.0, 2, state_of(1, 0.05f, 20)), 0.85, 1e-9);
}

TEST(Tempering, ExponentsAtTheFirstEstimate) {
  struct Case {
    std::string what;
    int32_t K;
    float Fbar, H;
    int32_t scaling;
    float e1, e2;
  };
  const Case cases[] = {
      // K = 4, H > 5: 0.5/H + 1.5 - 5/9.
      {"K4", 4, 0.05f, 10, 0, 0.05f + 0.9444444f, -1},
      // K = 3, H > 9: 1.2 + 0.25 (1 - 5/H) - 1/2.
      {"K3", 3, 0.05f, 10, 0, 0.825f, -1},
      // K = 5, H > 5, Fbar H >= 0.065: 1 - 1/9 + 1/H.
      {"K5", 5, 0.05f, 10, 0, 0.8888889f + 0.1f, -1},
      // Flag B (Scaling 1): e2 = max(1.1 - 0.05^0.35, 0.7); e1 stays -1.
      {"flag B", 3, 0.05f, 10, 1, -1, 0.74953916f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_sample(c.K, 10);
    options.Scaling = c.scaling;
    const TemperingExponents ex = tempering_schedule(state_of(0, c.Fbar, c.H), 0, -1.0f, 2);
    EXPECT_EQ(ex.e0, -1.0f);
    EXPECT_NEAR(ex.e1, c.e1, 2e-6f);
    EXPECT_NEAR(ex.e2, c.e2, 2e-6f);
    EXPECT_EQ(ex.B, c.scaling >= 1);
  }
}

TEST(Tempering, PreSharpeningAtIterationFive) {
  set_sample(2, 10);
  for (int32_t i = 1; i <= 20; ++i) {
    admixture.indivq(1, i) = 0.5f;
    admixture.indivq(2, i) = 0.5f;
  }
  admixture.indivq(1, 1) = 0.6f;
  admixture.indivq(2, 1) = 0.4f;
  admixture.Tol[5] = 5e-8;
  admixture.popfst(1, 4) = 5e-5f;
  admixture.popfst(2, 4) = 5e-5f;
  const TemperingExponents ex = tempering_schedule(state_of(5, 0.05f, 10), 5, -1.0f, 2);
  EXPECT_EQ(ex.e0, 5.0f);
  // Individual 1's column raised to 5 and normalised: 0.6^5 / (0.6^5 + 0.4^5).
  EXPECT_NEAR(admixture.indivq(1, 1), 0.07776f / (0.07776f + 0.01024f), 1e-6f);
  // With Tol(5) at 1e-7 there is no pre-sharpening.
  admixture.Tol[5] = 1e-7;
  EXPECT_EQ(tempering_schedule(state_of(5, 0.05f, 10), 5, -1.0f, 2).e0, -1.0f);
}

TEST(Tempering, RuleGFromIterationEleven) {
  set_sample(5, 12);
  for (int32_t i = 1; i <= 60; ++i) {
    for (int32_t k = 1; k <= 5; ++k) admixture.indivq(k, i) = 0.2f;
  }
  tempering.NUPDATE = 0;
  admixture.Tol[10] = admixture.Tol[11] = 1.0;
  // Iteration 10: the K = 5 rule, 1 - 1/(t + 9) + 1/H. From 11 on, with H > 15/5 + 7 = 10 and
  // Qo = 0.2 < 0.75, rule G: 1.85 - 2/H.
  EXPECT_NEAR(tempering_schedule(state_of(10, 0.05f, 12), 10, -1.0f, 2).e1,
              1.0f - 1.0f / 19 + 1.0f / 12, 1e-6f);
  EXPECT_NEAR(tempering_schedule(state_of(11, 0.05f, 12), 11, -1.0f, 2).e1, 1.85f - 2.0f / 12, 1e-6f);
  EXPECT_EQ(tempering.NUPDATE, 1);
}

TEST(PriorCounts, PriorOffGivesTheFlatShare) {
  // Fmax below fstceiling: 1/K on the own cluster, then the flat share of step 9 with
  // D = 1000, L = 1000, s = 50: (r^2 0.125 K / (D + 0.125 K) + K^2/(N s + K^2)) / log10(D + 10),
  // r = 2/52 + 1.
  set_sample(2, 50);
  EstimateState s = state_of(3, 0.0f, 20);
  s.FSTMAXMIN = {0.0f, 0.0f};
  Array1<double> qd(1, 2, 0.5), P(1, 2);
  prior_counts(1, s, qd, 0.5, 0.5, P);
  const double t = 0.000355785412749899;
  EXPECT_NEAR(P(1), 0.5 + t, 1e-9);
  EXPECT_NEAR(P(2), t, 1e-9);
  // A negatively inbred individual at K <= 9 gets no prior at all.
  inbreeding.indinb(1) = -0.1f;
  prior_counts(1, s, qd, 0.5, 0.5, P);
  EXPECT_EQ(P(1), 0.0);
  EXPECT_EQ(P(2), 0.0);
}

TEST(SharpeningDivisor, LadderByK) {
  struct Case {
    std::string what;
    int32_t K, mode;
    float Fbar, H;
    double Q0, ib, own;
    double expected;
  };
  const Case cases[] = {
      // K = 2, Fbar/H < 1e-6 and Q0 < 0.9: (0.95 + 1) 150.
      {"K2 weak", 2, 2, 1e-5f, 50, 0.5, 0.0, 0.75, 292.5},
      // K = 2 otherwise, |q1 - q2| = 0.5 > 0.3: 2.5 H 0.95 + sqrt(H + 100) 225.
      {"K2", 2, 2, 0.05f, 50, 0.5, 0.0, 0.75, 2874.42596},
      {"K3 mode 1", 3, 1, 0.05f, 50, 0.5, 0.0, 0.5, 1200},
      {"K3 structured", 3, 2, 0.05f, 50, 0.5, 0.17, 0.5, 800},
      {"K3 structured, inbred", 3, 2, 0.05f, 50, 0.5, 0.19, 0.5, 600},
      // K = 4 otherwise: 200 (1 - 0.5)^2 + 100.
      {"K4", 4, 2, 0.001f, 5, 0.5, 0.2, 0.5, 150},
      {"K5", 5, 2, 0.05f, 50, 0.5, 0.0, 0.5, 90},
      {"K5 mode 1", 5, 1, 0.05f, 50, 0.5, 0.0, 0.5, 50},
      // K = 6 to 9 with indinbsd(0) > 0.2 in iteration 1: (1 - 0.95^0) 100 + 100.
      {"K7 inbred", 7, 2, 0.05f, 50, 0.5, 0.21, 0.5, 100},
      {"K7", 7, 2, 0.05f, 50, 0.5, 0.0, 0.5, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_sample(c.K, 10);
    inbreeding.indinbsd[0] = c.ib;
    EstimateState s = state_of(1, c.Fbar, c.H, c.mode);
    s.Q0[1] = c.Q0;
    Array1<double> qd(1, c.K, (1.0 - c.own) / (c.K - 1)), P(1, c.K, 1.0);
    qd(1) = c.own;
    Array1<float> q(1, c.K);
    for (int32_t k = 1; k <= c.K; ++k) q(k) = static_cast<float>(qd(k));
    EXPECT_NEAR(sharpening_divisor(1, s, qd, q, P, 0.5), c.expected, 2e-3);
  }
  // K = 1 takes the K = 2 rows without a second cluster: H = 50, iteration 1.
  set_sample(1, 10);
  Array1<double> qd(1, 1, 1.0), P(1, 1, 1.0);
  Array1<float> q(1, 1, 1.0f);
  EXPECT_NEAR(sharpening_divisor(1, state_of(1, 0.05f, 50), qd, q, P, 0.0),
              2.5 * 50 * 0.95 + std::sqrt(150.0) * 125, 1e-3);
}

TEST(IterationControl, PriorWeightsWorkedValues) {
  set_sample(2, 1, 10000);
  genotypes.nallallelet = 20000;
  partition.Fst(1) = 0.05f;
  partition.Fst(2) = 0.03f;
  admixture.indivq(1, 1) = 0.95f;
  admixture.indivq(2, 1) = 0.05f;
  admixture.indivq(1, 2) = 0.02f;
  admixture.indivq(2, 2) = 0.98f;
  admixvar.priorpop.resize(1, 2);
  EstimateState s = state_of(2, 0.04f, 5);
  s.FSTMAXMIN = {0.05f, 0.03f};
  s.QMain = 0.7f;
  s.restartbudget = 1.0;
  emindvar(s);
  EXPECT_NEAR(admixvar.priorpop(1), 0.360695, 2e-6);
  EXPECT_NEAR(admixvar.priorpop(2), 1.311215, 2e-6);
  s.Iter = 3;
  emindvar(s);
  EXPECT_EQ(admixvar.priorpop(1), -0.75);
  EXPECT_EQ(admixvar.priorpop(2), -0.75);
}

TEST(IterationControl, LeavingTheStartWaitsForG) {
  // G = nint(10/K) + 2 when Fmax >= 0.0025: 7 at K = 2, 5 at K = 4, 2 at K = 21.
  for (const auto& [K, G] : std::vector<std::pair<int32_t, int32_t>>{{2, 7}, {4, 5}, {21, 2}}) {
    SCOPED_TRACE(K);
    set_sample(K, 2);
    admixture.indivq(2, 2) = 0.9f;  // individual 2's own share no longer matches individual 1's
    EstimateState s = state_of(G - 1, 0.04f, 5);
    s.restartbudget = 0.0;
    emindvar(s);
    EXPECT_EQ(s.leftstart, 0);
    s.Iter = G;
    emindvar(s);
    EXPECT_EQ(s.leftstart, 1);
  }
}

TEST(IterationControl, AtMostThreeRestartsFromAFullBudget) {
  set_sample(2, 10);
  EstimateState s = state_of(2, 0.04f, 5);
  s.QMain = 0.9f;
  s.restartbudget = 1.0;
  int32_t restarts = 0;
  for (int32_t t = 2; t <= 8; ++t) {
    // Collapse every own share before each call.
    for (int32_t i = 1; i <= options.numindiv; ++i) {
      admixture.indivq(partition.ClusterID(i), i) = 0.1f;
      admixture.indivq(3 - partition.ClusterID(i), i) = 0.9f;
    }
    s.Iter = t;
    const double before = s.restartbudget;
    emindvar(s);
    restarts += s.restartbudget < before ? 1 : 0;
  }
  EXPECT_EQ(restarts, 3);
  EXPECT_NEAR(s.fstceiling, 1e-6, 1e-18);
}

TEST(StopRules, LogWidths) {
  options.cnumindiv = "250";
  options.cnumloci = "12000";
  context.cnumpop = "3";
  options.NumRun = 10;
  EstimateState s;
  set_log_widths(s);
  EXPECT_EQ(s.width[1], 6);
  EXPECT_EQ(s.width[2], 6);
  EXPECT_EQ(s.width[3], 2);
  EXPECT_EQ(s.width[4], 4);
}

TEST(StopRules, LadderBWaitsForItsMinimumLength) {
  // K = 2, mode 2, Fbar = 0.05 (c = 6, mult = 4), H = 50: lim1 = 30, lim2 = 8.
  set_sample(2, 50);
  EstimateState s = state_of(7, 0.05f, 50);
  s.schedule_c = 6;
  admixture.Tol[7] = admixture.Tol[8] = 1e-9;
  EXPECT_FALSE(stop_after(s, 7));
  EXPECT_TRUE(stop_after(s, 8));
}

TEST(StopRules, ZeroDenominatorsCountAsNoChange) {
  set_sample(2, 50);
  EstimateState s = state_of(10, 0.05f, 50);
  s.schedule_c = 6;
  admixture.Tol[10] = 1e-9;
  // A mean admixture of 0 in both iterations, every Fst below 0.001.
  admixture.popadm(1, 9) = admixture.popadm(1, 10) = 0.0f;
  EXPECT_TRUE(stop_after(s, 10));
  // Fst of opposite sign in consecutive iterations.
  admixture.popfst(1, 9) = 0.0005f;
  admixture.popfst(1, 10) = -0.0005f;
  EXPECT_TRUE(stop_after(s, 10));
}

TEST(StopRules, LadderCWaitsTwiceTheLogOfK) {
  // K = 20, H <= 5, Q0 < 0.9: nint(2 ln 20) = 6, so no stop before iteration 6; then rule 9
  // (a switched individual, T < 1e-5, little missing data) stops.
  set_sample(20, 4);
  for (int32_t i = 1; i <= options.numindiv; ++i) admixture.indivq(partition.ClusterID(i), i) = 0.6f;
  EstimateState s = state_of(5, 0.05f, 4);
  s.switched = 1;
  s.Q0[5] = s.Q0[6] = 0.6;
  admixture.Tol[5] = admixture.Tol[6] = 1e-6;
  admixture.Tol[0] = 1e-8;
  EXPECT_FALSE(stop_after(s, 5));
  EXPECT_TRUE(stop_after(s, 6));
}

}  // namespace
}  // namespace grelvantor
