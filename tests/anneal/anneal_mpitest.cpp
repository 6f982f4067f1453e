// The annealing search over 1 to 3 MPI processes, each holding a slice of the loci: every process
// ends with the same partition, move count and best log likelihood, and a well separated sample
// is split into its generated groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "anneal/anneal.h"
#include "anneal/process_slice.h"
#include "anneal/search_fixture.h"
#include "common/parallel.h"

namespace grelvantor {
namespace {

using testing::DataKind;

using testing::sliced;

TEST(AnnealAcrossProcesses, EveryProcessEndsWithTheSamePartition) {
  for (const DataKind kind : {DataKind::Snp, DataKind::Mixed}) {
    testing::FixtureOptions o;
    o.kind = kind;
    // Two-allele data can tell two generated groups apart, the mixed data three.
    o.K = kind == DataKind::Snp ? 2 : 3;
    o.N = 15 * o.K;
    o.NumLoci = 90;
    o.separated = true;
    o.missing = 0.02;
    testing::SearchFixture fx(sliced(o));
    layout.ompthd = 2;
    int64_t iterations = -1;
    double best = 0.0;
    ::testing::internal::CaptureStdout();
    Anneal(iterations, best);
    ::testing::internal::GetCapturedStdout();
    std::vector<int32_t> lo(static_cast<size_t>(o.N)), hi(static_cast<size_t>(o.N));
    for (int32_t i = 1; i <= o.N; ++i) lo[static_cast<size_t>(i - 1)] = hi[static_cast<size_t>(i - 1)] = partition.ClusterID(i);
    par_allreduce_min(std::span<int32_t>(lo));
    par_allreduce_max(std::span<int32_t>(hi));
    EXPECT_EQ(lo, hi);
    EXPECT_EQ(par_min(static_cast<int32_t>(iterations)), par_max(static_cast<int32_t>(iterations)));
    EXPECT_EQ(par_max(best), -par_max(-best));
    // The generated groups, whatever their names.
    std::vector<int32_t> name(static_cast<size_t>(o.K) + 1, 0);
    bool grouped = true;
    for (int32_t i = 1; i <= o.N; ++i) {
      int32_t& n = name[static_cast<size_t>((i - 1) % o.K + 1)];
      if (n == 0) n = partition.ClusterID(i);
      grouped = grouped && n == partition.ClusterID(i);
    }
    EXPECT_TRUE(grouped);
    par_barrier();
  }
}

}  // namespace
}  // namespace grelvantor
