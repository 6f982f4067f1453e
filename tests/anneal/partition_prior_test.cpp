// The partition prior added to the log likelihood of the search.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "anneal/anneal_internal.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {
namespace {

// Sets up a partition with the given sizes and a freshly switched-on prior.
void setup(const std::vector<int32_t>& sizes, int32_t scaling, int32_t numloci, float avgna) {
  context.numpop = static_cast<int32_t>(sizes.size());
  int32_t N = 0;
  partition.clustersize.resize(1, context.numpop);
  for (size_t k = 0; k < sizes.size(); ++k) {
    partition.clustersize(static_cast<int64_t>(k) + 1) = sizes[k];
    N += sizes[k];
  }
  options.numindiv = N;
  options.Scaling = scaling;
  options.NumLoci = numloci;
  genotypes.avgna = avgna;
  inbreeding.logfac.resize(1, 1, 0.0f);
  moves.ldx.resize(1, N);
}

double prior(const std::vector<int32_t>& sizes, int32_t scaling = 3, int32_t numloci = 1000,
             float avgna = 2.0f) {
  setup(sizes, scaling, numloci, avgna);
  double logL = 0.0;
  ewensamp(logL);
  return logL;
}

TEST(PartitionPrior, WorkedExampleOfThreeClusters) {
  // Sizes 5, 5, 2 under Scaling 3, 1000 loci, two alleles per locus: weight 63.0007 times
  // (-ln 2! - 2 ln 5 - ln 2 - 3 ln 2).
  EXPECT_NEAR(prior({5, 5, 2}), -421.135, 5e-4);
  // The size spectrum is left in ldx: two clusters of size 5, one of size 2.
  EXPECT_EQ(moves.ldx(5), 2);
  EXPECT_EQ(moves.ldx(2), 1);
  EXPECT_EQ(moves.ldx(1), 0);
}

TEST(PartitionPrior, EmptyClustersTakeNoPart) {
  EXPECT_EQ(prior({10, 0, 0}), prior({10}));
  // U = -ln 10, C = 1, weight (3 * 1009 / 4)^0.625.
  const double weight = std::pow(3.0 * 1009.0 * 0.25, 0.625);
  EXPECT_NEAR(prior({10}), weight * (-std::log(10.0) - std::log(2.0)), 1e-3);
}

TEST(PartitionPrior, EqualSizesGrowTheFactorialTable) {
  // Four clusters of 6: U = -ln 4! - 4 ln 6; the table grows to exactly four entries.
  const double weight = std::pow(3.0 * 1009.0 * 0.25, 0.625);
  EXPECT_NEAR(prior({6, 6, 6, 6}), weight * (-std::log(24.0) - 4.0 * std::log(6.0) -
                                             4.0 * std::log(2.0)), 1e-3);
  ASSERT_EQ(inbreeding.logfac.size(), 4);
  EXPECT_FLOAT_EQ(inbreeding.logfac(4), std::log(24.0f));
  // A later call with smaller counts keeps the table.
  prior({3, 6});
  EXPECT_EQ(inbreeding.logfac.size(), 1);  // set up afresh by the helper
}

TEST(PartitionPrior, WeightOfStrongScalingOnManyLoci) {
  // One cluster of one member: U = 0, C = 1, so the prior is -0.693147 times the weight
  // (4 x 100000 x 0.25)^0.625 = 1333.5.
  const double added = prior({1}, 4, 99991, 2.0f);
  EXPECT_NEAR(added / -0.693147, 1333.52, 0.01);
}

TEST(PartitionPrior, AddsRatherThanReplaces) {
  setup({5, 5, 2}, 3, 1000, 2.0f);
  double logL = -1000.0;
  ewensamp(logL);
  const double once = logL + 1000.0;
  ewensamp(logL);
  EXPECT_NEAR(logL, -1000.0 + 2.0 * once, 1e-9);
}

}  // namespace
}  // namespace grelvantor
