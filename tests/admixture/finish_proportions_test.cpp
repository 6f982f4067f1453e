// The sharpening ladder after the estimate's loop: the worked values of its steps, their gates,
// and the agreement of every individual's cluster with its largest proportion.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "admixture/admixture_finish_internal.h"
#include "admixture/finish_fixture.h"
#include "common/genotype_store.h"

namespace grelvantor {
namespace {

using Columns = std::vector<std::vector<float>>;

EstimateOutcome open_gates() {
  EstimateOutcome o;
  o.NADMIX = {10, 0};
  o.inbflag = false;
  o.Fbar = 0.1f;
  o.nlow = 0;
  o.FSTMAXMIN = {0.2f, 0.05f};
  o.fstceiling = 0.001;
  return o;
}

std::vector<float> column(int32_t i) {
  const float* q = admixture.indivq.column(i);
  return std::vector<float>(q, q + context.numpop);
}

TEST(FinishProportions, CertaintyStepFlattensAnEvenSample) {
  // K = 2, every individual at (0.6, 0.4): x = 0.262 and the exponent 0.396, below 1.
  const int32_t N = 40;
  testing::set_result(2, Columns(N, {0.6f, 0.4f}), std::vector<int32_t>(N, 1));
  genotypes.nallallelet = 2000;
  const EstimateOutcome o = open_gates();
  EXPECT_EQ(confident_count(o), 0);
  sharpen_by_certainty(o, 0);
  const float q1 = admixture.indivq(1, 1), q2 = admixture.indivq(2, 1);
  const double e = std::log(static_cast<double>(q1) / q2) / std::log(1.5);
  EXPECT_NEAR(e, 0.396, 0.0005);
  EXPECT_NEAR(q1 + q2, 1.0f, 1e-6f);
  EXPECT_EQ(moves.sim.hi(), N);
  EXPECT_NEAR(moves.sim(1), 2.0 * (std::pow(0.6, 2.4) + std::pow(0.4, 1.6)), 1e-5);
}

TEST(FinishProportions, ModeOneGateKeepsStepsTwoAndFourShut) {
  const int32_t N = 40;
  testing::set_result(2, Columns(N, {0.6f, 0.4f}), std::vector<int32_t>(N, 1));
  genotypes.nallallelet = 2000;
  EstimateOutcome o = open_gates();
  o.NADMIX = {9, 0};
  o.inbflag = false;
  sharpen_when_few_certain(o);
  sharpen_by_certainty(o, confident_count(o));
  EXPECT_EQ(column(7), (std::vector<float>{0.6f, 0.4f}));
  o.inbflag = true;  // the gate opens either way
  sharpen_when_few_certain(o);
  EXPECT_GT(admixture.indivq(1, 7), 0.6f);
}

TEST(FinishProportions, TenCertainIndividualsSkipTheFirstSharpening) {
  Columns cols(12, {0.7f, 0.3f});
  for (int i = 0; i < 10; ++i) cols[static_cast<size_t>(i)] = {0.996f, 0.004f};
  testing::set_result(2, cols, std::vector<int32_t>(12, 1));
  sharpen_when_few_certain(open_gates());
  EXPECT_EQ(column(12), (std::vector<float>{0.7f, 0.3f}));
  // With nine of them the step runs: S = 0.7^4 + 0.3^4, e = 1 + 0.05 S.
  cols[9] = {0.7f, 0.3f};
  testing::set_result(2, cols, std::vector<int32_t>(12, 1));
  sharpen_when_few_certain(open_gates());
  const float a2 = 0.7f * 0.7f, b2 = 0.3f * 0.3f;
  const float e = 1.0f + 0.05f * (0.0f + a2 * a2 + b2 * b2);
  const float a = std::pow(0.7f, e), b = std::pow(0.3f, e);
  EXPECT_FLOAT_EQ(admixture.indivq(1, 12), a / (a + b));
}

TEST(FinishProportions, OwnClusterKeepsTheLeadWithinAMargin) {
  // Individual 1: own 0.40, other 0.405 -> values swapped, cluster kept. Individual 2: own 0.40,
  // other 0.42 -> moves to the other cluster, values unchanged.
  testing::set_result(3, {{0.40f, 0.405f, 0.195f}, {0.40f, 0.42f, 0.18f}, {0.1f, 0.1f, 0.8f}},
                      {1, 1, 3});
  EstimateOutcome o = open_gates();
  o.Fbar = 0.001f;  // rescue gate shut
  rescue_and_agree(o);
  EXPECT_EQ(column(1), (std::vector<float>{0.405f, 0.40f, 0.195f}));
  EXPECT_EQ(partition.ClusterID(1), 1);
  EXPECT_EQ(column(2), (std::vector<float>{0.40f, 0.42f, 0.18f}));
  EXPECT_EQ(partition.ClusterID(2), 2);
  EXPECT_EQ(partition.ClusterID(3), 3);
}

TEST(FinishProportions, RescueRaisesTheClearestIndividualToThePowerTwo) {
  // Fewer than 1.5 K individuals: c4 < 3K whenever the gate is open. Cluster 1 has four members.
  Columns cols(5, {0.5f, 0.3f, 0.2f});
  testing::set_result(3, cols, {1, 1, 1, 1, 2});
  EstimateOutcome o = open_gates();
  o.R.resize(1, 5, 1.0);
  o.R(2) = 4.0;  // the largest ratio: exponent 2
  o.R(5) = 2.0;  // member of a cluster of one: not rescued
  rescue_and_agree(o);
  const float s = 0.25f + 0.09f + 0.04f;
  EXPECT_NEAR(admixture.indivq(1, 2), 0.25f / s, 1e-6f);
  EXPECT_EQ(column(1), (std::vector<float>{0.5f, 0.3f, 0.2f}));  // ratio 1: exponent 1
  EXPECT_EQ(column(5), (std::vector<float>{0.5f, 0.3f, 0.2f}));
  EXPECT_EQ(partition.ClusterID(5), 1);  // moved to its largest proportion
}

TEST(FinishProportions, StructureStepLeavesFlatIndividualsAlone) {
  testing::set_result(3, {{0.8f, 0.1f, 0.1f}, {0.4f, 0.35f, 0.25f}, {0.2f, 0.2f, 0.6f}}, {1, 1, 3});
  sharpen_under_structure(open_gates());
  // t = max(1/12, 0.0025) < qmin = 0.1: r = ln t / ln 0.1.
  const double r = std::log(1.0 / 12.0) / std::log(static_cast<double>(0.1f));
  const float e = ((0.2f * static_cast<float>(r - 1.0)) + 1.0f) + 0.8f * 0.8f;
  const float a = std::pow(0.8f, e), b = std::pow(0.1f, e);
  EXPECT_NEAR(admixture.indivq(1, 1), a / (a + b + b), 1e-6f);
  EXPECT_GT(admixture.indivq(3, 3), 0.6f);
  EXPECT_EQ(column(2), (std::vector<float>{0.4f, 0.35f, 0.25f}));  // largest below 0.5: untouched
}

TEST(FinishProportions, OneClusterStaysOne) {
  testing::set_result(1, Columns(8, {1.0f}), std::vector<int32_t>(8, 1));
  genotypes.nallallelet = 100;
  EstimateOutcome o = open_gates();
  o.inbflag = true;
  o.R.resize(1, 8, 1.0);
  finish_proportions(o);
  for (int32_t i = 1; i <= 8; ++i) EXPECT_EQ(admixture.indivq(1, i), 1.0f);
}

}  // namespace
}  // namespace grelvantor
