// K-means with the features split over 1 to 3 processes: kmns gives R's partitions on every
// process, also where a process holds no feature, and KMeanMethod gives the partition, restart
// means and generator state of the one-process computation, duplicate rows included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/cluster_records.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "kmeans/kmeans_fixture.h"
#include "kmeans/kmeans_internal.h"

namespace grelvantor {
namespace {

// Every process holds the same values.
template <typename T>
bool same_everywhere(std::vector<T> v) {
  std::vector<T> lo = v, hi = v;
  par_allreduce_min(std::span<T>(lo));
  par_allreduce_max(std::span<T>(hi));
  return lo == hi;
}

TEST(KmnsAcrossProcesses, SplitFeaturesGiveRsPartitions) {
  for (const char* name : testing::kRCaseNames) {
    // The largest data set costs a collective per point and stage; one process covers it.
    if (std::string(name) == "uniform_overlap") continue;
    SCOPED_TRACE(name);
    const testing::RCase c = testing::read_r_case(name);
    // line_ties has one feature and lattice_ties two: later processes hold none.
    const auto ja = feature_slice(c.P, par_size(), par_rank());
    testing::load_r_case(c, ja[1], ja[2]);
    KmnsWork w;
    w.allocate(c.M, c.K);
    ::testing::internal::CaptureStdout();
    const int32_t ifault = kmns(c.M, c.K, 1000, w);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ifault, kKmnsOk);
    EXPECT_EQ(w.IC1.vec(), c.cluster);
    EXPECT_TRUE(same_everywhere(w.IC1.vec()));
    for (int32_t L = 1; L <= c.K; ++L) {
      const double r = c.withinss[static_cast<size_t>(L - 1)];
      EXPECT_NEAR(w.WSS(L), r, 1e-12 * std::max(1.0, r)) << "cluster " << L;
    }
    EXPECT_TRUE(same_everywhere(w.WSS.vec()));
  }
}

// Three groups (i mod 3) with a scatter; the last individual repeats the row of individual 2.
int16_t groups_with_a_duplicate(int32_t N, int32_t i, int32_t j) {
  auto canon = [N](int32_t k) { return k == N ? 2 : k; };
  const int32_t a = std::min(canon(i), canon(j)), b = std::max(canon(i), canon(j));
  if (a == b) return 32767;
  const int32_t scatter = ((a * 131 + b * 71) % 2001) - 1000;
  return static_cast<int16_t>((a % 3 == b % 3 ? 6000 : -2000) + scatter);
}

TEST(KMeanMethodAcrossProcesses, EqualsTheOneProcessComputation) {
  const int32_t P = par_size(), rank = par_rank();
  // N = 4 on three processes leaves the third without features.
  for (const int32_t N : {4, 11, 25}) {
    for (const int32_t K : {2, 3}) {
      SCOPED_TRACE("N " + std::to_string(N) + " K " + std::to_string(K));
      testing::KMeansRun run(N, [N](int32_t i, int32_t j) { return groups_with_a_duplicate(N, i, j); });

      // The one-process computation, on every process by itself.
      layout.numthreads = 1;
      layout.threadid = 0;
      run.run(K);
      const std::vector<int32_t> kcluster = run.kcluster();
      const std::vector<double> wss = run.kmeanswss();
      const int32_t state = options.idum0;

      layout.numthreads = P;
      layout.threadid = rank;
      std::filesystem::remove(run.kmeans_file(K));
      options.idum0 = -1;
      run.run(K);
      EXPECT_EQ(run.kcluster(), kcluster);
      for (size_t r = 0; r < wss.size(); ++r) {
        EXPECT_NEAR(run.kmeanswss()[r], wss[r], 1e-9 * std::abs(wss[r])) << "restart " << r + 1;
      }
      EXPECT_EQ(options.idum0, state);
      EXPECT_TRUE(same_everywhere(run.kcluster()));
      EXPECT_TRUE(same_everywhere(run.kmeanswss()));
      par_barrier();
    }
  }
}

TEST(KMeanMethodAcrossProcesses, TheFileOfProcessZeroIsReusedEverywhere) {
  testing::KMeansRun run(9, [](int32_t i, int32_t j) { return groups_with_a_duplicate(9, i, j); }, 30);
  // Only process 0's folder holds the file; the others learn its partition from it.
  if (par_rank() == 0) {
    testing::write_file(run.kmeans_file(2),
                        "9 30 2 1.0E+00\n1 2 1 2 1 2 1 2 2\n-1 -1 -1 -1 -1 -1 -1 -1 -1 3.5\n");
  }
  EXPECT_EQ(run.run(2), "");
  EXPECT_EQ(run.kcluster(), (std::vector<int32_t>{1, 2, 1, 2, 1, 2, 1, 2, 2}));
  EXPECT_EQ(run.kmeanswss()[9], 3.5);
  par_barrier();
}

}  // namespace
}  // namespace grelvantor
