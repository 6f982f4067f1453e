// Growth of the log tables: sizes of the worked cases, limits, and entries that never change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/run_options.h"
#include "likelihood/likelihood_internal.h"

namespace grelvantor {
namespace {

void seed_tables() {
  ClusterAlleleModel& cm = clusters;
  cm = ClusterAlleleModel{};
  cm.logn1.resize(0, 2);
  cm.logn2.resize(0, 1);
  cm.logn3.resize(0, 2);
  cm.logn4.resize(0, 1);
  for (int i = 0; i <= 2; ++i) cm.logn1(i) = std::log(i + 1.0);
  cm.logn2(1) = 1.5 * std::log(3.0);
  for (int i = 0; i <= 2; ++i) cm.logn3(i) = (i + 1) * std::log(2.0 * i + 2.0);
  cm.logn4(1) = std::log(3.0);
}

void set_data(int32_t allsnp, int32_t maxna, int32_t minna, int32_t freprior) {
  options.AllSNP = allsnp;
  options.FrePrior = freprior;
  genotypes.maxnumallele = maxna;
  genotypes.minnumallele = minna;
}

TEST(LogTables, TwoAlleleUniformPriorGrowsAllFourTables) {
  // K = 2 with 300 members per cluster: need 2 x 601 + 9 = 1211, grown to 1211 + 100.
  seed_tables();
  set_data(1, 2, 2, 1);
  const TableGrowth g = grow_log_tables(300);
  EXPECT_TRUE(g.U);
  EXPECT_EQ(g.L, 1311);
  EXPECT_EQ(clusters.logn1.hi(), 1311);
  EXPECT_EQ(clusters.logn3.hi(), 1311);
  EXPECT_EQ(clusters.logn4.hi(), 655);
  EXPECT_EQ(clusters.logn2.hi(), 706);
  for (int64_t i = 0; i <= 1311; i += 97) {
    EXPECT_DOUBLE_EQ(clusters.logn1(i), std::log(i + 1.0));
    EXPECT_NEAR(clusters.logn3(i), (i + 1) * std::log(2.0 * i + 2.0), 1e-9);
  }
  for (int64_t m = 0; m <= 706; m += 53) EXPECT_NEAR(clusters.logn2(m), (m + 0.5) * std::log(2.0 * m + 1.0), 1e-9);
  for (int64_t m = 0; m <= 655; m += 31) EXPECT_DOUBLE_EQ(clusters.logn4(m), std::log(2.0 * m + 1.0));
}

TEST(LogTables, OnePercentHeadroomAndNeedsBelowTheBound) {
  seed_tables();
  set_data(0, 5, 3, 1);  // mode 2: v = 5 x 2m
  TableGrowth g = grow_log_tables(5000);
  EXPECT_FALSE(g.U);
  EXPECT_EQ(g.L, 50500);
  EXPECT_EQ(clusters.logn4.hi(), 25250);
  EXPECT_EQ(clusters.logn2.hi(), 1);  // only mode 1 grows logn2 and logn3
  EXPECT_EQ(clusters.logn3.hi(), 2);
  // A smaller need changes nothing; entries below the old bound stay bit-identical.
  const double before = clusters.logn1(12345);
  g = grow_log_tables(10);
  EXPECT_EQ(g.L, 50500);
  g = grow_log_tables(6000);
  EXPECT_EQ(g.L, 60000 + 600);
  const double after = clusters.logn1(12345);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST(LogTables, LimitsLeaveTheTablesAlone) {
  // Mode 2 with the x100 prior and 45000 members: 9,000,100 entries is beyond the limit.
  seed_tables();
  set_data(0, 3, 2, 2);
  TableGrowth g = grow_log_tables(45000);
  EXPECT_EQ(g.L, 2);
  g = grow_log_tables(44999);  // 8,999,900 entries: grown
  EXPECT_EQ(g.L, 8999900 + 89999);
  // Mode 1 beyond 4,500,000: no table, U false.
  seed_tables();
  set_data(1, 2, 2, 1);
  g = grow_log_tables(1200000);
  EXPECT_FALSE(g.U);
  EXPECT_EQ(g.L, 2);
}

}  // namespace
}  // namespace grelvantor
