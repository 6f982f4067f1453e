// Reassignment of one individual by relatedness: scores against a direct computation from the
// pairs, the worked example with its suppression value and draw probabilities, the draws made on
// each path, and the undefined corners (empty clusters, scores all 0, rounding of the walk).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "anneal/reassign_relatedness.h"
#include "common/cluster_records.h"
#include "common/parallel.h"
#include "common/relatedness_matrix.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "relatedness/relatedness.h"
#include "run/text.h"
#include "support/process.h"
#include "support/relatedness_file.h"

namespace grelvantor {
namespace {

using testing::PairValue;

// A sample: the cluster of each individual and the relatedness of each pair.
struct Sample {
  std::vector<int32_t> cluster;  // cluster[i - 1], 1..K
  int32_t K = 0;
  PairValue value;
  int32_t N() const { return static_cast<int32_t>(cluster.size()); }
};

// Draws scripted by the test; every draw made is counted.
struct ScriptedDraws {
  std::vector<double> values;
  size_t used = 0;
  std::function<double()> source() {
    return [this] {
      if (used >= values.size()) {
        ADD_FAILURE() << "more draws than scripted (" << values.size() << ")";
        return 0.5;
      }
      return values[used++];
    };
  }
};

class ReassignByRelatedness : public ::testing::Test {
 protected:
  void SetUp() override {
    par_set_threads(2);  // a small default team: real threads without oversubscribing CI
    layout.threadid = 0;
    layout.numthreads = 1;
    layout.thd0q = true;
    layout.ompthd = 1;
    options.Scaling = 0;
    set_relatedness_split_threshold(0);
    options.rfile1 = (dir / "run.Relatedness1").string();
  }
  void TearDown() override {
    par_set_threads(1);
    layout.ompthd = 1;
    options.Scaling = 0;
    release_relatedness();
  }

  // Writes and loads the sample's relatedness file and sets the partition to its clusters.
  void install(const Sample& s) {
    sample = s;
    options.numindiv = s.N();
    options.cnumindiv = itod(s.N());
    const std::vector<int16_t> values = testing::upper_triangle(s.N(), s.value);
    testing::write_relatedness_values(options.rfile1, values);
    ::testing::internal::CaptureStdout();
    int32_t status = -1;
    ReadRelatedness(1, status);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    lowest = *std::min_element(values.begin(), values.end());
    highest = *std::max_element(values.begin(), values.end());
    context.numpop = s.K;
    reset_partition();
    q.resize(1, s.K + 1);
  }
  void reset_partition() {
    partition.ClusterID.resize(1, sample.N());
    partition.clustersize.resize(1, sample.K);
    for (int32_t i = 1; i <= sample.N(); ++i) {
      partition.ClusterID(i) = sample.cluster[static_cast<size_t>(i - 1)];
      ++partition.clustersize(partition.ClusterID(i));
    }
  }

  // The scores straight from the pairs: mean relatedness to the other members of each cluster
  // (0 for a cluster without one), rescaled by the file's extremes, the own cluster damped.
  std::vector<double> reference_scores(int32_t i, double w, int32_t mode) const {
    const int32_t c0 = sample.cluster[static_cast<size_t>(i - 1)];
    const double d = 1.0 / (highest > lowest ? highest - lowest : 1.0);
    std::vector<double> scores(static_cast<size_t>(sample.K + 1), 0.0);
    for (int32_t k = 1; k <= sample.K; ++k) {
      double sum = 0.0;
      int32_t members = 0;
      for (int32_t j = 1; j <= sample.N(); ++j) {
        if (j == i || sample.cluster[static_cast<size_t>(j - 1)] != k) continue;
        sum += sample.value(std::min(i, j), std::max(i, j));
        ++members;
      }
      if (mode == 1 && k == c0) sum = 0.0;
      const double mean = members > 0 ? sum / members : 0.0;
      double score = (mean - lowest) * d;
      if (k == c0) score *= 1.0 - std::sqrt(w);
      scores[static_cast<size_t>(k)] = score;
    }
    return scores;
  }

  testing::TempDir dir;
  Sample sample;
  double lowest = 0.0, highest = 0.0;
  Array1<double> q;
};

// Individual 1 sits in cluster 1 with 2 and 3; cluster 2 holds 4-6 and cluster 3 holds 7-10. Its
// relatedness sums to the clusters are 20000, 3000 and 0; the file's extremes are -8000 (pair 2,3)
// and 32767 (pair 4,5).
Sample worked_example() {
  Sample s;
  s.cluster = {1, 1, 1, 2, 2, 2, 3, 3, 3, 3};
  s.K = 3;
  s.value = [](int32_t i, int32_t j) -> int16_t {
    if (i == 1 && j == 2) return 12000;
    if (i == 1 && j == 3) return 8000;
    if (i == 1 && j >= 4 && j <= 6) return 1000;
    if (i == 2 && j == 3) return -8000;
    if (i == 4 && j == 5) return 32767;
    return 0;
  };
  return s;
}

// The probability of each cluster in the draw on squared scores, from q after the call.
std::vector<double> shares(const Array1<double>& squared, int32_t K) {
  double S = 0.0;
  for (int32_t k = 1; k <= K; ++k) S += squared(k);
  std::vector<double> p;
  for (int32_t k = 1; k <= K; ++k) p.push_back(squared(k) / S);
  return p;
}

TEST_F(ReassignByRelatedness, WorkedExampleScoresTieAndDrawProbabilities) {
  install(worked_example());
  const RelatednessScores s = relatedness_scores(1, 0.25, 0, q);
  EXPECT_EQ(relatedness.minmaxr[1], -8000.0);
  EXPECT_EQ(relatedness.minmaxr[2], 32767.0);
  EXPECT_NEAR(q(1), 0.2208, 5e-5);
  EXPECT_NEAR(q(2), 0.2208, 5e-5);
  EXPECT_NEAR(q(3), 0.1962, 5e-5);
  // Clusters 1 and 2 tie exactly; the first keeps the lead.
  EXPECT_EQ(q(1), q(2));
  EXPECT_EQ(s.best_cluster, 1);
  EXPECT_EQ(s.best, q(1));
  EXPECT_EQ(s.second, q(1));
  EXPECT_EQ(s.min_size, 2);
  EXPECT_EQ(s.max_size, 4);
  const std::vector<double> want = reference_scores(1, 0.25, 0);
  for (int32_t k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(q(k), want[static_cast<size_t>(k)]);

  // No clear winner, so the suppression test draws once; the best cluster is the individual's own,
  // so no direct-move draw follows, and the cluster is drawn from the squared scores.
  const double p1 = 0.2208 * 0.2208 / (2 * 0.2208 * 0.2208 + 0.1962 * 0.1962);
  struct Case {
    double roulette_u;
    int32_t cluster;
  };
  for (const Case c : {Case{0.3, 1}, Case{0.5, 2}, Case{0.75, 3}}) {
    reset_partition();
    ScriptedDraws draws{{0.01, c.roulette_u}};
    updateq2_with_draws(1, 0.25, 0, q, draws.source());
    EXPECT_EQ(draws.used, 2u);
    EXPECT_EQ(partition.ClusterID(1), c.cluster) << "u=" << c.roulette_u;
    const std::vector<double> p = shares(q, 3);
    EXPECT_NEAR(p[0], 0.358, 5e-4);
    EXPECT_NEAR(p[1], 0.358, 5e-4);
    EXPECT_NEAR(p[2], 0.283, 5e-4);
    EXPECT_NEAR(p[0], p1, 1e-3);
  }
}

// Mode 1 drops the relatedness to the own cluster: its score becomes -minmaxr(1) x d x (1 - sqrt w)
// and cluster 2 leads without a clear margin over cluster 3, so the suppression test decides
// whether the direct move is tried: suppressed when (1 - 1/3)^(3 + 3 ln 3) = 0.0779 exceeds u.
TEST_F(ReassignByRelatedness, SuppressionValueDecidesWhetherTheDirectMoveIsTried) {
  install(worked_example());
  const RelatednessScores s = relatedness_scores(1, 0.25, 1, q);
  EXPECT_DOUBLE_EQ(q(1), 8000.0 / 40767.0 * 0.5);
  EXPECT_EQ(s.best_cluster, 2);
  const double suppression = std::pow(1.0 - 1.0 / 3, static_cast<double>(3.0f + 3.0f * std::log(3.0f)));
  EXPECT_NEAR(suppression, 0.0779, 5e-5);

  struct Case {
    const char* path;
    std::vector<double> u;
    size_t draws;
    int32_t cluster;
  };
  const Case cases[] = {
      // suppressed: straight to the draw on squared scores (u = 0.01 picks cluster 1)
      {"suppressed", {suppression * 0.999, 0.01}, 2, 1},
      // not suppressed, direct move taken: (1 - 0.25) / 2 = 0.375 > u
      {"direct move", {suppression * 1.001, 0.374}, 2, 2},
      // not suppressed, direct move declined: the squared-score draw follows
      {"declined", {suppression * 1.001, 0.376, 0.01}, 3, 1},
  };
  for (const Case& c : cases) {
    reset_partition();
    const Array1<int32_t> sizes = partition.clustersize;
    ScriptedDraws draws{c.u};
    updateq2_with_draws(1, 0.25, 1, q, draws.source());
    EXPECT_EQ(draws.used, c.draws) << c.path;
    EXPECT_EQ(partition.ClusterID(1), c.cluster) << c.path;
    EXPECT_EQ(partition.clustersize.vec(), sizes.vec()) << c.path;
  }
}

// A clear winner (best at least twice the second) skips the suppression draw; w = 1 zeroes the own
// cluster's score and the direct move, whose draw is still made.
TEST_F(ReassignByRelatedness, ClearWinnerAndFullWeightPaths) {
  Sample s;
  s.cluster = {1, 1, 2, 2, 3};
  s.K = 3;
  s.value = [](int32_t i, int32_t j) -> int16_t {
    if (i == 1 && (j == 3 || j == 4)) return 30000;
    if (i == 2 && j == 5) return -10000;
    if (i == 5 && j == 5) return 32767;
    return 0;
  };
  install(s);
  for (const double w : {0.25, 1.0}) {
    reset_partition();
    ScriptedDraws draws{{0.1, 0.99}};
    updateq2_with_draws(1, w, 0, q, draws.source());
    if (w < 1.0) {
      EXPECT_EQ(draws.used, 1u);  // only the direct-move draw, taken
      EXPECT_EQ(partition.ClusterID(1), 2);
    } else {
      EXPECT_EQ(draws.used, 2u);  // the direct-move draw, declined at any u, then the roulette
      EXPECT_EQ(q(1), 0.0);       // own cluster squared score
      EXPECT_EQ(partition.ClusterID(1), 3);
    }
    EXPECT_EQ(partition.clustersize(1), 2);
    EXPECT_EQ(partition.clustersize(2), 2);
    EXPECT_EQ(partition.clustersize(3), 1);
  }
}

// Sizes 1, 2 and 5 without the individual: with Scaling on and the smallest under half the
// largest, one more draw decides (chance e^(1.5/5) - 0.95 = 0.3999) whether every score gains
// (1/2 - 1/(size + 1)) x (1 - w), sizes counted with the individual.
TEST_F(ReassignByRelatedness, SizeCorrectionRaisesScoresByClusterSize) {
  Sample s;
  s.cluster = {1, 1, 2, 2, 3, 3, 3, 3, 3};
  s.K = 3;
  s.value = [](int32_t i, int32_t j) -> int16_t {
    if (i == 1 && (j == 3 || j == 4)) return 30000;
    if (i == 1 && j >= 5) return 2000;
    if (i == 2 && j == 5) return -10000;
    if (i == 5 && j == 5) return 32767;
    return 0;
  };
  install(s);
  options.Scaling = 1;
  const double w = 0.25;
  const std::vector<double> base = reference_scores(1, w, 0);
  const float chance = std::exp(1.5f / 5.0f) - 0.95f;
  const int32_t true_size[] = {0, 2, 2, 5};
  for (const bool applied : {true, false}) {
    reset_partition();
    const double u = applied ? static_cast<double>(chance) - 1e-6 : static_cast<double>(chance) + 1e-6;
    // direct move declined (0.9 > 0.375), then the correction draw, then the roulette
    ScriptedDraws draws{{0.9, u, 0.999999}};
    updateq2_with_draws(1, w, 0, q, draws.source());
    EXPECT_EQ(draws.used, 3u);
    for (int32_t k = 1; k <= 3; ++k) {
      double score = base[static_cast<size_t>(k)];
      if (applied) {
        const float diff = 0.5f - 1.0f / static_cast<float>(true_size[k] + 1);
        score += static_cast<double>(diff) * (1.0 - w);
      }
      EXPECT_DOUBLE_EQ(q(k), score * score) << "k=" << k << " applied=" << applied;
    }
    EXPECT_EQ(partition.ClusterID(1), 3);
  }
  // Without Scaling the correction is never drawn.
  options.Scaling = 0;
  reset_partition();
  ScriptedDraws draws{{0.9, 0.5}};
  updateq2_with_draws(1, w, 0, q, draws.source());
  EXPECT_EQ(draws.used, 2u);
}

// One cluster: no suppression or direct-move draw, and the individual stays in cluster 1.
TEST_F(ReassignByRelatedness, SingleClusterKeepsTheIndividual) {
  Sample s;
  s.cluster = {1, 1, 1, 1};
  s.K = 1;
  s.value = testing::patterned_pair;
  install(s);
  for (const int32_t mode : {0, 1}) {
    ScriptedDraws draws{{0.999}};
    updateq2_with_draws(2, 0.5, mode, q, draws.source());
    EXPECT_EQ(draws.used, 1u);
    EXPECT_EQ(partition.ClusterID(2), 1);
  }
}

// An individual alone in its cluster, beside an empty cluster: neither has another member, and
// both score as a mean relatedness of 0, so the call ends in a cluster 1..K with finite scores.
// A file of equal values (no range) keeps every score finite too; all scores 0 leave the
// individual in place.
TEST_F(ReassignByRelatedness, ClustersWithoutOtherMembersAndEqualValuesStayDefined) {
  Sample s;
  s.cluster = {1, 2, 2, 2};
  s.K = 3;
  s.value = [](int32_t i, int32_t j) -> int16_t { return static_cast<int16_t>(i == j ? 100 : 50 * j - 200); };
  install(s);
  const double w = 0.36;
  const RelatednessScores scores = relatedness_scores(1, w, 0, q);
  const double d = 1.0 / (highest - lowest);
  EXPECT_DOUBLE_EQ(q(1), (0.0 - lowest) * d * (1.0 - std::sqrt(w)));
  EXPECT_DOUBLE_EQ(q(3), (0.0 - lowest) * d);
  EXPECT_EQ(scores.min_size, 0);
  for (const double u : {0.001, 0.5, 1.0}) {
    reset_partition();
    ScriptedDraws draws{{u, u, u, u}};
    updateq2_with_draws(1, w, 0, q, draws.source());
    EXPECT_GE(partition.ClusterID(1), 1);
    EXPECT_LE(partition.ClusterID(1), 3);
  }

  s.value = [](int32_t, int32_t) -> int16_t { return 0; };
  install(s);
  EXPECT_EQ(relatedness.minmaxr[1], relatedness.minmaxr[2]);
  for (int32_t i = 1; i <= 4; ++i) {
    reset_partition();
    ScriptedDraws draws{{0.5, 0.5, 0.5, 0.5}};
    updateq2_with_draws(i, 0.5, 0, q, draws.source());
    for (int32_t k = 1; k <= 3; ++k) EXPECT_TRUE(std::isfinite(q(k)));
    EXPECT_EQ(partition.ClusterID(i), s.cluster[static_cast<size_t>(i - 1)]);
  }
}

// The walk over the squared scores: the first cluster whose running share reaches u; when
// rounding leaves the final total below u, nobody is chosen. Threads split the sum but neither
// the squares nor the choice.
TEST(SquaredScoreRoulette, FirstClusterReachingTheDrawOrNone) {
  const std::vector<double> scores = {0.3, 0.0, 0.7, 0.1, 0.45, 0.2, 0.05};
  const int32_t K = static_cast<int32_t>(scores.size());
  double S = 0.0;
  for (double x : scores) S += x * x;
  std::vector<double> running;
  double total = 0.0;
  for (double x : scores) running.push_back(total += x * x * (1.0 / S));
  for (const int32_t threads : {1, 2, 3, 8}) {
    SCOPED_TRACE("threads=" + std::to_string(threads));
    auto pick = [&](double u) {
      Array1<double> q(1, K);
      for (int32_t k = 1; k <= K; ++k) q(k) = scores[static_cast<size_t>(k - 1)];
      const int32_t chosen = squared_score_roulette(q, K, u, threads);
      for (int32_t k = 1; k <= K; ++k) {
        EXPECT_EQ(q(k), scores[static_cast<size_t>(k - 1)] * scores[static_cast<size_t>(k - 1)]);
      }
      return chosen;
    };
    EXPECT_EQ(pick(1e-9), 1);
    EXPECT_EQ(pick(running[0]), 1);
    EXPECT_EQ(pick(std::nextafter(running[0], 1.0)), 3);  // cluster 2 has share 0
    EXPECT_EQ(pick(0.5 * (running[3] + running[4])), 5);
    EXPECT_EQ(pick(std::nextafter(running.back(), 2.0)), 0);
  }
  Array1<double> zeros(1, 3, 0.0);
  EXPECT_EQ(squared_score_roulette(zeros, 3, 0.5, 1), 0);
}

// Scores of every individual, both modes, against the direct computation on a random sample;
// the relatedness sums run on 1 and 3 threads with the same result to the last bit.
TEST_F(ReassignByRelatedness, ScoresOfEveryIndividualMatchTheDirectComputation) {
  std::mt19937 rng(12);
  Sample s;
  s.K = 5;
  for (int32_t i = 0; i < 40; ++i) s.cluster.push_back(static_cast<int32_t>(rng() % 5) + 1);
  s.cluster[0] = 1;  // every cluster non-empty
  for (int32_t k = 1; k <= 5; ++k) s.cluster[static_cast<size_t>(k)] = k;
  s.value = testing::patterned_pair;
  install(s);
  // Scores of (mode, individual) on one thread, then the same on three.
  std::vector<std::vector<double>> single;
  for (const int32_t threads : {1, 3}) {
    layout.ompthd = threads;
    size_t call = 0;
    for (int32_t mode = 0; mode <= 1; ++mode) {
      for (int32_t i = 1; i <= s.N(); ++i, ++call) {
        relatedness_scores(i, 0.49, mode, q);
        std::vector<double> got(q.vec().begin(), q.vec().begin() + s.K);
        if (threads == 1) {
          const std::vector<double> want = reference_scores(i, 0.49, mode);
          for (int32_t k = 1; k <= s.K; ++k) {
            EXPECT_DOUBLE_EQ(got[static_cast<size_t>(k - 1)], want[static_cast<size_t>(k)])
                << "mode=" << mode << " i=" << i << " k=" << k;
          }
          single.push_back(got);
        } else {
          EXPECT_EQ(got, single[call]) << "mode=" << mode << " i=" << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace grelvantor
