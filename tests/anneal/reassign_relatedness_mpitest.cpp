// Reassignment by relatedness on 1, 2 and 3 processes with the relatedness rows split (threshold
// lowered): the scores equal those of the whole matrix to the last bit, and a run of moves from
// one seed takes the same path with either layout and on every process.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "anneal/reassign_relatedness.h"
#include "common/cluster_records.h"
#include "common/parallel.h"
#include "common/relatedness_matrix.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "relatedness/relatedness.h"
#include "run/random.h"
#include "run/text.h"
#include "support/process.h"
#include "support/relatedness_file.h"

namespace grelvantor {
namespace {

constexpr int32_t kN = 23;
constexpr int32_t kK = 4;

std::vector<int32_t> start_clusters() {
  std::mt19937 rng(5);
  std::vector<int32_t> c;
  for (int32_t i = 0; i < kN; ++i) c.push_back(static_cast<int32_t>(rng() % kK) + 1);
  return c;
}

void set_partition(const std::vector<int32_t>& clusters) {
  partition.ClusterID.resize(1, kN);
  partition.clustersize.resize(1, kK);
  for (int32_t i = 1; i <= kN; ++i) {
    partition.ClusterID(i) = clusters[static_cast<size_t>(i - 1)];
    ++partition.clustersize(partition.ClusterID(i));
  }
}

void load(int32_t split_above) {
  set_relatedness_split_threshold(split_above);
  ::testing::internal::CaptureStdout();
  int32_t status = -1;
  ReadRelatedness(1, status);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
}

// Scores of every individual in both modes, in call order.
std::vector<double> all_scores() {
  Array1<double> q(1, kK + 1);
  std::vector<double> out;
  for (int32_t mode = 0; mode <= 1; ++mode) {
    for (int32_t i = 1; i <= kN; ++i) {
      relatedness_scores(i, 0.3, mode, q);
      for (int32_t k = 1; k <= kK; ++k) out.push_back(q(k));
    }
  }
  return out;
}

// 120 moves from one seed, the caller's size bookkeeping after each; the cluster of the moved
// individual after every call.
std::vector<int32_t> move_path() {
  options.idum = -4711;
  ran1_state = Ran1State{};
  set_partition(start_clusters());
  Array1<double> q(1, kK + 1);
  std::vector<int32_t> path;
  for (int32_t t = 0; t < 120; ++t) {
    const int32_t i = t % kN + 1;
    const int32_t before = partition.ClusterID(i);
    const double weight = 1.0 / (1.0 + 0.05 * t);
    updateq2(i, weight, t % 3 == 0 ? 1 : 0, q);
    const int32_t after = partition.ClusterID(i);
    --partition.clustersize(before);
    ++partition.clustersize(after);
    path.push_back(after);
  }
  return path;
}

TEST(ReassignByRelatednessCollective, SplitRowsGiveTheScoresAndMovesOfTheWholeMatrix) {
  testing::TempDir dir;  // every process writes and reads its own copy of the same file
  options.numindiv = kN;
  options.cnumindiv = itod(kN);
  options.rfile1 = (dir / "run.Relatedness1").string();
  options.Scaling = 2;
  context.numpop = kK;
  layout.ompthd = 2;
  testing::write_relatedness_values(options.rfile1,
                                    testing::upper_triangle(kN, testing::patterned_pair));

  load(0);
  ASSERT_EQ(relatedness.rows_held(), kN);
  set_partition(start_clusters());
  const std::vector<double> whole_scores = all_scores();
  const std::vector<int32_t> whole_path = move_path();

  load(5);
  if (par_size() > 1) {
    EXPECT_LT(relatedness.rows_held(), kN);
  }
  set_partition(start_clusters());
  EXPECT_EQ(all_scores(), whole_scores);
  const std::vector<int32_t> split_path = move_path();
  EXPECT_EQ(split_path, whole_path);

  // Every process took the same path.
  int64_t checksum = 0;
  for (size_t t = 0; t < split_path.size(); ++t) checksum = checksum * 31 % 1000000007 + split_path[t];
  std::vector<int64_t> lo = {checksum}, hi = {checksum};
  par_allreduce_min(std::span<int64_t>(lo));
  par_allreduce_max(std::span<int64_t>(hi));
  EXPECT_EQ(lo[0], hi[0]);

  // The path really moves individuals around.
  const std::vector<int32_t> start = start_clusters();
  int32_t moved = 0;
  for (int32_t t = 0; t < kN; ++t) moved += split_path[static_cast<size_t>(t)] != start[static_cast<size_t>(t)];
  EXPECT_GT(moved, 0);

  set_relatedness_split_threshold(0);
  release_relatedness();
  options.Scaling = 0;
  layout.ompthd = 1;
}

}  // namespace
}  // namespace grelvantor
