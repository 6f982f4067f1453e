// The likelihood and the F-statistics with the loci split over 1, 2 or 3 processes agree with the
// values of one process holding every locus.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/parallel.h"
#include "likelihood/likelihood.h"
#include "likelihood/likelihood_fixture.h"

namespace grelvantor {
namespace {

using testing::Dataset;
using testing::DatasetShape;

struct Values {
  double logl = 0.0, pair = 0.0;
  std::vector<double> clusterlogl;
  std::vector<float> Fis, Fst;
  float fstbar = 0.0f;
};

// Evaluates the installed slice: a full evaluation, then a pair of dirty clusters, then Fst.
Values evaluate(int32_t K) {
  Values v;
  ComputeLogL(v.logl);
  for (int32_t k = 1; k <= K; ++k) v.clusterlogl.push_back(partition.clusterlogl(k));
  partition.clusterlogl(1) = partition.clusterlogl(2) = 0.0;
  ComputeLogL(v.pair);
  v.Fis.resize(static_cast<size_t>(K));
  v.Fst.resize(static_cast<size_t>(K));
  ComputeFST(0, v.Fis, v.Fst);
  v.fstbar = partition.fstbar;
  return v;
}

// Every process computes the whole data alone (no collective call), then its own slice.
void compare_split(const Dataset& d, int32_t FrePrior, int32_t Scaling) {
  const int rank = par_rank(), size = par_size();
  testing::InstallOptions io;
  io.FrePrior = FrePrior;
  io.Scaling = Scaling;
  io.ompthd = 2;
  layout.numthreads = 1;
  layout.threadid = 0;
  testing::install(d, io);
  const Values whole = evaluate(d.K);

  layout.numthreads = size;
  layout.threadid = rank;
  io.mkl1 = 1 + rank * d.L / size;
  io.mkl2 = (rank + 1) * d.L / size;
  testing::install(d, io);
  const Values split = evaluate(d.K);

  EXPECT_NEAR(split.logl, whole.logl, 1e-9 * std::fabs(whole.logl));
  EXPECT_NEAR(split.pair, whole.pair, 2e-6 * std::fabs(whole.pair));
  for (int32_t k = 0; k < d.K; ++k) {
    EXPECT_NEAR(split.clusterlogl[static_cast<size_t>(k)], whole.clusterlogl[static_cast<size_t>(k)],
                1e-9 * std::fabs(whole.clusterlogl[static_cast<size_t>(k)]));
    EXPECT_NEAR(split.Fis[static_cast<size_t>(k)], whole.Fis[static_cast<size_t>(k)], 1e-6);
    EXPECT_NEAR(split.Fst[static_cast<size_t>(k)], whole.Fst[static_cast<size_t>(k)], 1e-6);
  }
  EXPECT_NEAR(split.fstbar, whole.fstbar, 1e-6);
  // Every process holds the same values.
  std::vector<double> mine = {split.logl, split.pair, static_cast<double>(split.fstbar)};
  std::vector<double> highest = mine;
  par_allreduce_max(std::span<double>(highest));
  EXPECT_EQ(mine, highest);
}

TEST(LikelihoodOverProcesses, SnpDataAgreeWithOneProcess) {
  DatasetShape sh;
  sh.N = 40;
  sh.L = 75;
  sh.K = 3;
  sh.missing = 0.1;
  const Dataset d = testing::random_dataset(41, sh);
  compare_split(d, 1, 0);
  compare_split(d, 2, 0);
  compare_split(d, 1, 3);
}

TEST(LikelihoodOverProcesses, AlleleCodedDataAgreeWithOneProcess) {
  for (const int32_t maxallele : {2, 5}) {
    DatasetShape sh;
    sh.N = 40;
    sh.L = 50;
    sh.K = 3;
    sh.snp = false;
    sh.maxallele = maxallele;
    sh.single_share = 0.2;
    sh.missing = 0.1;
    sh.half_missing = 0.05;
    const Dataset d = testing::random_dataset(43, sh);
    compare_split(d, 1, 0);
    compare_split(d, 2, 2);
  }
}

// A process whose slice adds nothing to a cluster's value still takes its part in the correction
// for absent alleles, which is made or not on the cluster's whole value.
TEST(LikelihoodOverProcesses, ProcessesWithoutLociTakePartInTheSums) {
  // Two loci over up to three processes: with three, process 0 holds none.
  for (const bool snp : {true, false}) {
    DatasetShape sh;
    sh.N = 20;
    sh.L = 2;
    sh.K = 2;
    sh.snp = snp;
    sh.maxallele = 4;
    sh.missing = 0.1;
    compare_split(testing::random_dataset(47, sh), 1, 0);
  }
}

TEST(LikelihoodOverProcesses, ProcessesWhoseLociHoldOneAlleleTakePartInTheSums) {
  // Allele-coded data keep loci of one allele in the slice (they add nothing); here they are the
  // first half, the whole slice of process 0 on 2 processes.
  DatasetShape sh;
  sh.N = 30;
  sh.L = 12;
  sh.K = 3;
  sh.snp = false;
  sh.maxallele = 3;
  sh.missing = 0.1;
  Dataset d = testing::random_dataset(53, sh);
  for (int32_t l = 1; l <= sh.L / 2; ++l) {
    d.numallele[static_cast<size_t>(l) - 1] = 1;
    for (int32_t i = 1; i <= sh.N; ++i) {
      if (d.at(i, l)[1] > 0) d.at(i, l) = {1, 1};
    }
  }
  compare_split(d, 1, 0);
  compare_split(d, 2, 2);
}

}  // namespace
}  // namespace grelvantor
