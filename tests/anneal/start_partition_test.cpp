// The random start partition: balanced deal, uniform start, known populations, draws and text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anneal/anneal_internal.h"
#include "anneal/scripted_random.h"
#include "common/cluster_records.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "support/fatal_capture.h"

namespace grelvantor {
namespace {

using testing::ScriptedRandom;

void setup(int32_t N, int32_t K) {
  options.numindiv = N;
  options.cnumindiv = std::to_string(N);
  context.numpop = K;
  layout.thd0q = true;
  partition.ClusterID.resize(1, N);
  partition.clustersize.resize(1, K);
  moves.indiv.resize(1, N);
  sample.numpopflag1 = 0;
  sample.PopFlag.resize(1, N, 0);
  sample.source.resize(1, N, 0);
}

std::vector<int32_t> sizes() {
  return std::vector<int32_t>(partition.clustersize.vec().begin(), partition.clustersize.vec().end());
}

void expect_sizes_match_ids(int32_t N, int32_t K) {
  std::vector<int32_t> count(static_cast<size_t>(K) + 1, 0);
  for (int32_t i = 1; i <= N; ++i) {
    ASSERT_GE(partition.ClusterID(i), 1);
    ASSERT_LE(partition.ClusterID(i), K);
    count[static_cast<size_t>(partition.ClusterID(i))] += 1;
  }
  for (int32_t k = 1; k <= K; ++k) EXPECT_EQ(partition.clustersize(k), count[static_cast<size_t>(k)]);
}

TEST(StartPartition, BalancedDealSizesAndDraws) {
  struct Case {
    int32_t N, K;
    std::vector<int32_t> expected;
  };
  const std::vector<Case> cases = {
      {10, 3, {4, 3, 3}},
      {3, 5, {1, 1, 1, 0, 0}},  // more clusters than individuals: the last ones stay empty
      {7, 1, {7}},
      {999, 1, {999}},
  };
  for (const Case& c : cases) {
    setup(c.N, c.K);
    auto random = ScriptedRandom::counting(7);
    ::testing::internal::CaptureStdout();
    initialq();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(sizes(), c.expected) << c.N << " individuals, K " << c.K;
    EXPECT_EQ(random.draws(), c.N);
    expect_sizes_match_ids(c.N, c.K);
  }
}

TEST(StartPartitionDeal, PoolOrderFollowsTheDraws) {
  // Draws of 1.0 always take the last individual of the pool: 10, 9, 8, ... dealt to 1, 2, 3, 1...
  setup(10, 3);
  ScriptedRandom random(std::vector<double>(10, 1.0));
  ::testing::internal::CaptureStdout();
  initialq();
  ::testing::internal::GetCapturedStdout();
  const std::vector<int32_t> expected = {1, 3, 2, 1, 3, 2, 1, 3, 2, 1};  // individuals 1..10
  for (int32_t i = 1; i <= 10; ++i) EXPECT_EQ(partition.ClusterID(i), expected[static_cast<size_t>(i - 1)]);
  // Small draws take the first of the pool, which the last one then replaces.
  setup(4, 2);
  ScriptedRandom first(std::vector<double>(4, 0.01));
  ::testing::internal::CaptureStdout();
  initialq();
  ::testing::internal::GetCapturedStdout();
  // Pool 1 2 3 4: take 1 (label 1), pool 4 2 3: take 4 (label 2), pool 3 2: take 3, then 2.
  EXPECT_EQ(partition.ClusterID(1), 1);
  EXPECT_EQ(partition.ClusterID(4), 2);
  EXPECT_EQ(partition.ClusterID(3), 1);
  EXPECT_EQ(partition.ClusterID(2), 2);
}

TEST(StartPartition, UniformStartRepeatsUntilNoClusterIsEmpty) {
  // 2000 individuals and K = 2: the uniform way. A first pass of small draws fills cluster 1
  // only, so the whole pass is repeated with fresh draws.
  setup(2000, 2);
  std::vector<double> script(2000, 0.25);
  for (int32_t i = 0; i < 2000; ++i) script.push_back(i % 2 == 0 ? 0.25 : 0.75);
  ScriptedRandom random(script);
  ::testing::internal::CaptureStdout();
  initialq();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(random.draws(), 4000);
  EXPECT_EQ(sizes(), (std::vector<int32_t>{1000, 1000}));
  EXPECT_EQ(partition.ClusterID(1), 1);
  EXPECT_EQ(partition.ClusterID(2), 2);
}

TEST(StartPartition, KnownPopulations) {
  // Two flags: the flagged individuals take their population, only the others draw.
  setup(6, 3);
  sample.numpopflag1 = 2;
  sample.PopFlag(2) = 1;
  sample.source(2) = 3;
  sample.PopFlag(5) = 1;
  sample.source(5) = 2;
  ScriptedRandom random({0.1, 0.1, 0.5, 0.9});
  ::testing::internal::CaptureStdout();
  initialq();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(random.draws(), 4);
  const std::vector<int32_t> expected = {1, 3, 1, 2, 2, 3};
  for (int32_t i = 1; i <= 6; ++i) EXPECT_EQ(partition.ClusterID(i), expected[static_cast<size_t>(i - 1)]);
  EXPECT_EQ(sizes(), (std::vector<int32_t>{2, 2, 2}));

  // A single flag is ignored: every individual takes part in the deal.
  setup(6, 3);
  sample.numpopflag1 = 1;
  sample.PopFlag(2) = 1;
  sample.source(2) = 3;
  auto counting = ScriptedRandom::counting(3);
  ::testing::internal::CaptureStdout();
  initialq();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(counting.draws(), 6);
  EXPECT_EQ(sizes(), (std::vector<int32_t>{2, 2, 2}));
}

TEST(StartPartition, KnownPopulationOutsideTheClustersStops) {
  setup(4, 2);
  sample.numpopflag1 = 2;
  sample.PopFlag(1) = 1;
  sample.source(1) = 1;
  sample.PopFlag(3) = 1;
  sample.source(3) = 3;
  auto random = ScriptedRandom::counting(1);
  testing::expect_fatal_stop([] { initialq(); },
                             "Individual 3 has known population 3, outside clusters 1-2 of this run.",
                             "initialq");
}

TEST(StartPartition, ProgressTextOfLargeSamples) {
  // Exactly one million: only the closing line. One more: the progress number first.
  for (const int32_t N : {1000000, 1000001}) {
    setup(N, 1);
    auto random = ScriptedRandom::counting(5);
    ::testing::internal::CaptureStdout();
    initialq();
    const std::string text = ::testing::internal::GetCapturedStdout();
    const std::string last = "\r  Done for individuals 1-" + std::to_string(N) + "\n";
    if (N == 1000000) {
      EXPECT_EQ(text, last);
    } else {
      EXPECT_EQ(text, "\r  1000000" + last);
    }
    EXPECT_EQ(random.draws(), N);
  }
}

}  // namespace
}  // namespace grelvantor
