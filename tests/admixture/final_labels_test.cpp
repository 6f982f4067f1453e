// Final cluster labels: first appearance, the per-mille cleaning of every column, the migration
// model's tie of clusters to sampling locations, the choice of the reference run, and
// standardisation against a reference report.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "admixture/admixture_finish_internal.h"
#include "admixture/finish_fixture.h"
#include "admixture/reference_report.h"
#include "common/inbreeding_summary.h"
#include "common/sample_info.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using Columns = std::vector<std::vector<float>>;

std::vector<float> column(int32_t i) {
  const float* q = admixture.indivq.column(i);
  return std::vector<float>(q, q + context.numpop);
}

void label(int32_t run) {
  ::testing::internal::CaptureStdout();
  assign_final_labels(run);
  ::testing::internal::GetCapturedStdout();
}

TEST(FinalLabels, FirstAppearanceThenEmptyClusters) {
  testing::set_result(4, Columns(4, {0.1f, 0.1f, 0.7f, 0.1f}), {3, 3, 1, 3});
  admixture.indivq(1, 3) = 0.7f;
  admixture.indivq(3, 3) = 0.1f;
  options.K_LOW = 4;
  label(1);
  EXPECT_EQ(admixture.clusterorder.vec(), (std::vector<int32_t>{3, 1, 2, 4}));
  EXPECT_EQ(partition.ClusterID.vec(), (std::vector<int32_t>{1, 1, 2, 1}));
  // Old clusters 2 and 4 were empty: their shares are gone, the rest cleaned to thousandths.
  // Individual 1: (0.7, 0.1) in the new labels count 800 thousandths; the largest takes the rest.
  const std::vector<float> q1 = column(1), q3 = column(3);
  EXPECT_FLOAT_EQ(q1[0], 0.9f);
  EXPECT_FLOAT_EQ(q1[1], 0.1f);
  EXPECT_FLOAT_EQ(q3[0], 0.1f);
  EXPECT_FLOAT_EQ(q3[1], 0.9f);
  EXPECT_EQ(q1[2] + q1[3] + q3[2] + q3[3], 0.0f);
  // Clusters stay as they were counted.
  EXPECT_EQ(partition.clustersize.vec(), (std::vector<int32_t>{1, 0, 3, 0}));
}

TEST(FinalLabels, ColumnsAreCleanedToWholeThousandths) {
  struct Case {
    std::vector<float> in;
    int32_t cluster;
    std::vector<double> out;
  };
  const std::vector<Case> cases = {
      {{0.3334f, 0.3333f, 0.3333f}, 1, {0.3344, 0.3333, 0.3333}},
      {{0.5004f, 0.4996f, 0.0f}, 1, {0.5004, 0.4996, 0.0}},
      // Almost nothing: own cluster 2/3, the others share the rest; 1001 thousandths, so 0.001
      // comes off the largest.
      {{0.0f, 0.0f, 0.001f}, 2, {1.0 / 6, 2.0 / 3 - 0.001, 1.0 / 6}},
      {{NAN, NAN, NAN}, 3, {1.0 / 6, 1.0 / 6, 2.0 / 3 - 0.001}},
  };
  for (const Case& c : cases) {
    testing::set_result(3, {c.in, {0.1f, 0.1f, 0.8f}, {0.1f, 0.8f, 0.1f}, {0.8f, 0.1f, 0.1f}},
                        {c.cluster, 3, 2, 1});
    label(1);
    const Array1<int32_t>& order = admixture.clusterorder;
    for (int32_t j = 1; j <= 3; ++j)
      EXPECT_NEAR(admixture.indivq(j, 1), c.out[static_cast<size_t>(order(j) - 1)], 1e-6) << "j " << j;
  }
}

TEST(FinalLabels, ZeroColumnOfFourClusters) {
  // K = 4, all clusters used, ClusterID 2: (1/6, 1/2, 1/6, 1/6) counts 1001, so 0.001 comes off
  // the largest value.
  testing::set_result(4, {{0.7f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.7f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.7f, 0.1f},
                          {0.1f, 0.1f, 0.1f, 0.7f}, {0.0f, 0.0f, 0.0f, 0.0f}},
                      {1, 2, 3, 4, 2});
  label(1);
  EXPECT_EQ(admixture.clusterorder.vec(), (std::vector<int32_t>{1, 2, 3, 4}));
  const std::vector<float> expected = {static_cast<float>(1.0 / 6), 0.499f, static_cast<float>(1.0 / 6),
                                       static_cast<float>(1.0 / 6)};
  EXPECT_EQ(column(5), expected);
}

TEST(FinalLabels, IndividualWithoutGenotypesSharesEquallyOverNonEmptyClusters) {
  // Cluster 3 is empty; individual 4 has no genotype at any locus.
  testing::set_result(4, {{0.9f, 0.05f, 0.0f, 0.05f}, {0.05f, 0.9f, 0.0f, 0.05f}, {0.05f, 0.05f, 0.0f, 0.9f},
                          {0.25f, 0.25f, 0.25f, 0.25f}},
                      {1, 2, 4, 1});
  options.NumLoci = 30;
  inbreeding.indgtype.resize(0, 2, 1, 4, 0);
  inbreeding.indgtype(0, 4) = 30;
  label(1);
  const std::vector<float> q = column(4);
  // Labels: old 1, 2, 4 by first appearance, then the empty old 3; whole thousandths 334, 333,
  // 333 and 0 (not 250 each, with the empty cluster's quarter lost).
  EXPECT_NEAR(q[0], 1.0 / 3 + 0.001, 1e-6);
  EXPECT_NEAR(q[1], 1.0 / 3, 1e-6);
  EXPECT_NEAR(q[2], 1.0 / 3, 1e-6);
  EXPECT_EQ(q[3], 0.0f);
}

TEST(FinalLabels, MigrationModelTiesClustersToLocations) {
  // Individuals of locations 1 and 2 both lean to cluster 1: location 1 takes it, location 2 its
  // best remaining cluster (3), location 3 what is left.
  options.Model = 4;
  testing::set_result(3, {{0.6f, 0.1f, 0.3f}, {0.5f, 0.2f, 0.3f}, {0.2f, 0.7f, 0.1f}}, {1, 1, 2});
  sample.source.resize(1, 3);
  sample.source(1) = 1;
  sample.source(2) = 2;
  sample.source(3) = 3;
  admixture.popq.resize(1, 3, 1, 199, 0.0f);
  admixture.admixn = 2;
  for (int32_t k = 1; k <= 3; ++k) admixture.popq(k, 1) = admixture.popq(k, 2) = static_cast<float>(k);
  label(2);
  EXPECT_EQ(admixture.clusterorder.vec(), (std::vector<int32_t>{1, 3, 2}));
  EXPECT_EQ(partition.ClusterID.vec(), (std::vector<int32_t>{1, 1, 3}));
  EXPECT_EQ(admixture.popq(2, 2), 3.0f);
  EXPECT_EQ(admixture.popq(3, 2), 2.0f);
  EXPECT_EQ(admixture.popq(3, 3), 0.0f);  // beyond admixn: untouched
}

TEST(FinalLabels, ReferenceRunByReplicateAndK) {
  options.outfile = "/data/out";
  options.K_LOW = 2;
  struct Case {
    int32_t K, run, Kref;
    const char* file;
  };
  const std::vector<Case> cases = {
      {1, 2, 0, ""}, {2, 1, 0, ""}, {3, 1, 2, "/data/out_K_2_R_1"}, {3, 2, 3, "/data/out_K_3_R_1"},
      {4, 3, 4, "/data/out_K_4_R_1"},
  };
  for (const Case& c : cases) {
    context.numpop = c.K;
    context.cnumpop = std::to_string(c.K);
    const ReferenceRun ref = reference_run(c.run);
    EXPECT_EQ(ref.file, c.file) << "K " << c.K << " run " << c.run;
    if (*c.file) {
      EXPECT_EQ(ref.Kref, c.Kref);
    }
  }
  options.K_LOW = 3;
  context.numpop = 3;
  context.cnumpop = "3";
  EXPECT_EQ(reference_run(1).file, "");
}

TEST(FinalLabels, StandardisedAgainstReplicateOne) {
  testing::TempDir dir;
  options.outfile = (dir / "out").string();
  options.K_LOW = 2;
  // Replicate run 1 numbered the clusters so that individual 1 is in its cluster 3.
  testing::set_random_result(3, 60, 17);
  const Array2<float> base = admixture.indivq;
  const std::vector<int32_t> tau = {2, 3, 1};  // reference cluster r is base cluster tau(r)
  std::vector<std::vector<float>> ref_cols, cols;
  std::vector<int32_t> ref_ids, ids;
  const std::vector<int32_t> out = {2, 3, 1};  // this run's cluster that should get label r
  for (int32_t i = 1; i <= 60; ++i) {
    const int32_t b = 1 + (i - 1) % 3;
    const int32_t r = b == 1 ? 3 : b - 1;
    ref_cols.push_back({base(tau[0], i), base(tau[1], i), base(tau[2], i)});
    ref_ids.push_back(r);
    // This run's cluster j is reference cluster (3, 1, 2)(j).
    const auto& q = ref_cols.back();
    cols.push_back({q[2], q[0], q[1]});
    ids.push_back(out[static_cast<size_t>(r - 1)]);
  }
  testing::set_result(3, ref_cols, ref_ids);
  const Array2<float> reference = admixture.indivq;
  testing::write_admixture_report(dir / "out_K_3_R_1", reference);

  testing::set_result(3, cols, ids);
  label(2);
  EXPECT_EQ(admixture.clusterorder.vec(), out);
  for (int32_t i = 1; i <= 60; ++i) {
    EXPECT_EQ(partition.ClusterID(i), ref_ids[static_cast<size_t>(i - 1)]);
    for (int32_t k = 1; k <= 3; ++k) EXPECT_NEAR(admixture.indivq(k, i), reference(k, i), 0.0011);
  }
  // Without the reference file the first-appearance order stands.
  testing::set_result(3, cols, ids);
  std::filesystem::remove(dir / "out_K_3_R_1");
  label(2);
  EXPECT_EQ(admixture.clusterorder.vec(), (std::vector<int32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace grelvantor
