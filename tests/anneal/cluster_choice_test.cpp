// The choice of the new cluster from the scores: completion of the scores, rescaling, size
// factors, the deterministic choice and the random alternative, with their draws.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "anneal/anneal_fixture.h"
#include "anneal/anneal_internal.h"
#include "anneal/scripted_random.h"
#include "common/cluster_records.h"
#include "run/random.h"

namespace grelvantor {
namespace {

using testing::DataKind;
using testing::Fixture;
using testing::FixtureOptions;
using testing::ScriptedRandom;

// Scores handed over by the scan: `scores` for every cluster, `own` the leave-one-out value of
// the current cluster, `loci` scanned in one window; individual 1 sits in cluster c.
void synthetic(const std::vector<int32_t>& sizes, int32_t c, const std::vector<double>& scores,
               double own, int32_t loci = 0, int32_t numloci = 100, int32_t scaling = 1) {
  const auto K = static_cast<int32_t>(sizes.size());
  int32_t N = 0;
  for (int32_t s : sizes) N += s;
  options.numindiv = N;
  options.NumLoci = numloci;
  options.Scaling = scaling;
  context.numpop = K;
  layout.numthreads = 1;
  partition.clustersize.resize(1, K);
  partition.ClusterID.resize(1, N);
  int32_t i = 2;
  for (int32_t k = 1; k <= K; ++k) {
    partition.clustersize(k) = sizes[static_cast<size_t>(k - 1)];
    for (int32_t m = 0; m < sizes[static_cast<size_t>(k - 1)] - (k == c ? 1 : 0); ++m) {
      partition.ClusterID(i++) = k;
    }
  }
  partition.ClusterID(1) = c;
  annealvar.q.resize(1, K);
  for (int32_t k = 1; k <= K; ++k) annealvar.q(k) = scores[static_cast<size_t>(k - 1)];
  UpdateqVar& uv = updateqvar;
  uv = UpdateqVar{};
  uv.T = 1;
  uv.yi.resize(0, 0, own);
  uv.ti.resize(0, 0, 0.0);
  uv.ui.resize(0, 0, 1.0);
  uv.counter.resize(0, 0, 0);
  uv.window.LL = {0, 1, loci, 1, 0};
}

int32_t choose(double rate, int32_t mode, const std::vector<double>& script, int64_t draws,
               double scale = 2.0) {
  ScriptedRandom random(script);
  choose_new_cluster(1, rate, mode, scale);
  EXPECT_EQ(random.draws(), draws);
  return partition.ClusterID(1);
}

TEST(ClusterChoice, TiesGoToTheCurrentClusterThenToTheLowestIndex) {
  // The current cluster 2 scores -50 (its leave-one-out value) like cluster 3: it stays. The
  // random alternative is tried (h + 0.3 > rate) but its gate draw turns it down.
  synthetic({5, 5, 5, 5}, 2, {-50, 0, -50, -60}, -50);
  EXPECT_EQ(choose(0.1, 0, {0.9, 0.3, 0.05}, 3), 2);
  // With the current cluster excluded (rate above 0.2) the lower of two equal others wins.
  synthetic({5, 5, 5, 5}, 2, {-50, -40, -50, -60}, -40);
  EXPECT_EQ(choose(0.3, 0, {0.9, 0.3, 0.9}, 3), 1);
}

TEST(ClusterChoice, ExcludedCurrentClusterAmongEmptyOnes) {
  // Cluster 1 must be left and the others are empty: the first empty one is the deterministic
  // choice, and the random alternative may pick the other: draws r0, r1, r3, r4, r6, r7.
  synthetic({10, 0, 0}, 1, {-70, 0, 0}, -70);
  EXPECT_EQ(choose(0.3, 1, {0.9, 0.3, 0.99}, 3), 2);
  synthetic({10, 0, 0}, 1, {-70, 0, 0}, -70);
  EXPECT_EQ(choose(0.3, 1, {0.9, 0.3, 0.1, 0.5, 0.5, 0.75}, 6), 3);
}

TEST(ClusterChoice, FallbackOfTheWeightedDrawSkipsExcludedClusters) {
  // The last cluster is the excluded current one (weight 0). A draw of 1.0 is never exceeded by
  // the running sum of weights, and the fallback goes to the last cluster that has a weight.
  synthetic({5, 5, 5}, 3, {-50, -51, -20}, -20);
  EXPECT_EQ(choose(0.3, 1, {0.9, 0.3, 0.1, 0.5, 0.1, 1.0}, 6), 2);
}

TEST(ClusterChoice, RandomAlternative) {
  // Current cluster 1 must be left; clusters 2 and 3 score -50 and -50.5, so their weights are
  // 1 and e^-0.5 (beta 1) or 1 and e^(-0.5/3) (beta 1/K).
  struct Case {
    std::string what;
    double rate;
    std::vector<double> script;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      // r0, r1, r3, r4, r6, r7: the running sum 1/1.6065 = 0.62 stays below 0.65
      {"plain", 0.3, {0.9, 0.3, 0.1, 0.5, 0.5, 0.65}, 3},
      // sharpened by gamma = 2 - 1/2: weights 1 and e^-0.75, running sum 0.68 passes 0.65
      {"sharpened", 0.3, {0.9, 0.3, 0.1, 0.5, 0.9, 0.65}, 2},
      // beta 1/K: weights 1 and 0.846, running sum 0.54 stays below 0.6
      {"flat", 0.3, {0.9, 0.3, 0.1, 0.8, 0.5, 0.6}, 3},
      // a rate below 0.3 draws r5; below h = 0.2 the best cluster's weight is dropped
      {"best dropped", 0.1, {0.9, 0.3, 0.1, 0.5, 0.1, 0.5, 0.01}, 3},
      {"best kept", 0.1, {0.9, 0.3, 0.1, 0.5, 0.5, 0.5, 0.01}, 2},
      // the gate draw r3 above alpha = sqrt(h): the deterministic choice stands
      {"gate", 0.3, {0.9, 0.3, 0.5}, 2},
  };
  for (const Case& c : cases) {
    synthetic({5, 5, 5}, 1, {-70, -50, -50.5}, -70);
    EXPECT_EQ(choose(c.rate, 1, c.script, static_cast<int64_t>(c.script.size())), c.expected)
        << c.what;
  }
  synthetic({5, 5, 5}, 1, {-70, -50, -50.5}, -70);
  choose(0.3, 1, {0.9, 0.3, 0.1, 0.5, 0.9, 0.65}, 6);
  EXPECT_DOUBLE_EQ(annealvar.q(3), std::pow(std::exp(-0.5), 1.5));
  EXPECT_EQ(annealvar.q(1), 0.0);
  // More than 100 clusters: a further gate draw r2 against sqrt(1.5/K).
  std::vector<int32_t> sizes(101, 2);
  std::vector<double> scores(101, -80.0);
  scores[1] = -50.0;
  synthetic(sizes, 1, scores, -70);
  EXPECT_EQ(choose(0.3, 1, {0.9, 0.3, 0.5}, 3), 2);
}

TEST(ClusterChoice, SizeFactors) {
  // Scaling 0: the size factors are always in use. An empty cluster's score becomes 0 and wins.
  synthetic({5, 5, 0}, 1, {-60, -70, -1e100}, -60, 0, 100, 0);
  ASSERT_EQ(partition.clustersize(3), 0);
  EXPECT_EQ(choose(0.1, 0, {0.9, 0.5, 0.99}, 3), 3);
  // An individual alone in its cluster: factor 0, score 0: it stays (h = 1, so the random
  // alternative is tried; the gate draw below 0.25 turns it down).
  synthetic({1, 5, 5}, 1, {-60, -70, -80}, -60, 0, 100, 0);
  EXPECT_EQ(choose(0.1, 0, {0.9, 0.5, 0.1}, 3), 1);
  EXPECT_EQ(annealvar.q(1), 0.0);
  // The factors themselves: q(k) x (n_k / N)^g, here with g = 0.5 and no softening.
  synthetic({4, 8, 4}, 1, {-60, -70, -80}, -60, 0, 100, 0);
  choose(0.6, 0, {0.1, 0.5}, 2);
  EXPECT_NEAR(annealvar.q(2), -70 * std::sqrt(8.0 / 16.0), 1e-12);
  EXPECT_NEAR(annealvar.q(3), -80 * std::sqrt(4.0 / 16.0), 1e-12);
  // A low rate keeps the current cluster a candidate: its factor counts it without the individual,
  // ((n_c - 1) / N)^g, damped by the power 1 - e^(rate - 1); a softening draw (r0 above 0.5)
  // raises every factor to the power rate. Draws r0, g and the gate r3 (below 0.25 alpha).
  for (const bool soft : {false, true}) {
    const double rate = 0.1;
    synthetic({4, 8, 4}, 1, {-60, -70, -80}, -60, 0, 100, 0);
    EXPECT_EQ(choose(rate, 0, {soft ? 0.9 : 0.3, 0.5, 0.05}, 3), 1) << "soft " << soft;
    const double power = soft ? rate : 1.0;
    const double own = std::pow(std::pow(std::sqrt(3.0 / 16.0), 1.0 - std::exp(rate - 1.0)), power);
    EXPECT_NEAR(annealvar.q(1), -60 * own, 1e-12) << "soft " << soft;
    EXPECT_NEAR(annealvar.q(2), -70 * std::pow(std::sqrt(8.0 / 16.0), power), 1e-12)
        << "soft " << soft;
    EXPECT_NEAR(annealvar.q(3), -80 * std::pow(std::sqrt(4.0 / 16.0), power), 1e-12)
        << "soft " << soft;
  }
}

TEST(ClusterChoice, RescalingByTheLociUsed) {
  // 4000 loci used, a test draw above 1/n_c^2: every score divided by 4000^e,
  // e = 0.4 + 0.6 (1 - rate) in single precision.
  synthetic({5, 5, 5}, 1, {-50, -400, -500}, -50, 4000, 5000);
  choose(0.6, 0, {0.5, 0.9, 0.3}, 3);
  const float e = 0.4f + 0.6f * (1.0f - 0.6f);
  EXPECT_DOUBLE_EQ(annealvar.q(2), -400.0 / std::pow(4000.0, static_cast<double>(e)));
  EXPECT_EQ(updateqvar.loci_used, 4000);
  // A test draw below 1/n_c^2: scaled by the gap between the best two scores instead.
  synthetic({5, 5, 5}, 1, {-50, -400, -500}, -50, 4000, 5000);
  choose(0.6, 0, {0.01, 0.25, 0.9, 0.3}, 4);
  const double factor = (2.0 * 0.25 * std::sqrt(0.6) + std::pow(0.8, 10)) / 100.0;
  EXPECT_DOUBLE_EQ(annealvar.q(2), -400.0 * factor);
  EXPECT_EQ(partition.ClusterID(1), 2);
  // Up to 1000 loci nothing is rescaled.
  synthetic({5, 5, 5}, 1, {-50, -400, -500}, -50, 1000, 5000);
  choose(0.6, 0, {0.9, 0.3}, 2);
  EXPECT_EQ(annealvar.q(2), -400.0);
}

TEST(ClusterChoice, LociUsedAfterAnEarlyStop) {
  synthetic({5, 5, 5}, 1, {-50, -400, -500}, -50, 4000, 5000);
  updateqvar.early_stop = true;
  updateqvar.T = 2;
  updateqvar.yi.resize(0, 1, 0.0);
  updateqvar.ti.resize(0, 1, 0.0);
  updateqvar.ui.resize(0, 1, 1.0);
  updateqvar.counter.resize(0, 1);
  updateqvar.counter(0) = -300;
  updateqvar.counter(1) = 299;
  choose(0.6, 0, {0.9, 0.3}, 2);
  EXPECT_EQ(updateqvar.loci_used, 599);
}

// Separated data: every individual clearly fits its own cluster.
Fixture separated(int32_t K, int32_t scaling, int32_t numlocithd = 0,
                  std::vector<int32_t> assign = {}) {
  FixtureOptions o;
  o.kind = DataKind::MultiAllelic;
  o.N = 12;
  o.K = K;
  o.NumLoci = 40;
  o.separated = true;
  o.numlocithd = numlocithd;
  o.assign = std::move(assign);
  const Fixture f = testing::build_fixture(o);
  options.Scaling = scaling;
  return f;
}

TEST(UpdateqDraws, NumberAndOrderOfTheDraws) {
  struct Case {
    std::string what;
    int32_t scaling;
    int32_t numlocithd;
    double rate;
    std::vector<int32_t> assign;
    std::vector<double> script;
  };
  const std::vector<Case> cases = {
      // spread limit, r0, r1 (below 0.5: no size factors, so no power draw)
      {"whole slice", 1, 0, 0.6, {}, {0.5, 0.9, 0.3}},
      // ... r1 above 0.5: the power g is drawn
      {"size factors", 1, 0, 0.6, {}, {0.5, 0.9, 0.7, 0.4}},
      // Scaling 0: no r1
      {"no scaling", 0, 0, 0.6, {}, {0.5, 0.9, 0.4}},
      // a window: its two draws follow the spread limit
      {"window", 1, 5000, 0.6, {}, {0.5, 0.5, 0.5, 0.9, 0.3}},
      // low rate and unequal sizes: the pseudo-count draw, then the random alternative (the
      // individual stays in its cluster, whose weight dwarfs the others): r3, r4
      {"pseudo-count", 1, 0, 0.1, {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3}, {0.5, 0.9, 0.9, 0.3, 0.99, 0.5}},
  };
  for (const Case& c : cases) {
    const Fixture f = separated(3, c.scaling, c.numlocithd, c.assign);
    ScriptedRandom random(c.script);
    updateq(1, c.rate, 0, 2.0);
    EXPECT_EQ(random.draws(), static_cast<int64_t>(c.script.size())) << c.what;
    EXPECT_EQ(random.left(), 0) << c.what;
    if (c.rate <= 0.2) {
      EXPECT_EQ(partition.ClusterID(1), 1) << c.what;
    }
  }
}

TEST(UpdateqDraws, PseudoCountDrawSetsTheLeaveOneOutPrior) {
  // Unequal sizes (2, 4, 6), a low rate and Scaling: a draw above sqrt(rate) replaces the
  // pseudo-counts of the leave-one-out value by (n_c / N)^(0.5 / scale + 0.5); a draw below
  // keeps the uniform prior.
  for (const double u : {0.9, 0.2}) {
    const Fixture f = separated(3, 1, 0, {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3});
    ScriptedRandom random({0.5, u, 0.9, 0.3, 0.99, 0.5});
    updateq(1, 0.1, 0, 2.0);
    EXPECT_EQ(random.left(), 0);
    double scanned = 0.0;
    for (int32_t t = 0; t < updateqvar.T; ++t) {
      scanned += std::log(updateqvar.ui(t)) + updateqvar.ti(t) + updateqvar.yi(t);
    }
    const double prior = u > std::sqrt(0.1) ? std::pow(2.0 / 12.0, 0.75) : -1.0;
    const double expected =
        testing::leave_one_out_score(f, 1, testing::window_loci(updateqvar.window), prior);
    EXPECT_NEAR(scanned, expected, 1e-6 * std::fabs(expected)) << "draw " << u;
  }
}

TEST(UpdateqChoice, ModeOneAndHighRatesNeverKeepTheCurrentCluster) {
  // With the program's generator: K = 2 in mode 1 always goes to the other cluster; with K = 4
  // neither mode 1 nor a rate above 0.2 keeps the individual where it is.
  for (const int32_t K : {2, 4}) {
    for (int32_t seed = 1; seed <= 20; ++seed) {
      FixtureOptions o;
      o.kind = DataKind::TwoAllele;
      o.N = 16;
      o.K = K;
      o.NumLoci = 60;
      o.missing = 0.1;
      o.seed = static_cast<uint32_t>(seed);
      const Fixture f = testing::build_fixture(o);
      options.Scaling = seed % 2;
      options.idum = -seed;
      ran1_state = Ran1State{};
      for (int32_t i = 1; i <= o.N; ++i) {
        const int32_t c = partition.ClusterID(i);
        for (const auto& [rate, mode] : std::vector<std::pair<double, int32_t>>{{0.05, 1}, {0.5, 0}}) {
          if (K == 2 && mode == 0) continue;
          updateq(i, rate, mode, 1.5);
          EXPECT_NE(partition.ClusterID(i), c) << "K " << K << " seed " << seed << " individual " << i;
          if (K == 2) {
            EXPECT_EQ(partition.ClusterID(i), 3 - c);
          }
          partition.ClusterID(i) = c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace grelvantor
