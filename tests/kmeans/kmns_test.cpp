// Hartigan-Wong kmns on one process: R's kmeans answers from the same starting centres, the
// generator's first deviates, the failure codes and the progress lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kmeans/kmeans_fixture.h"
#include "kmeans/kmeans_internal.h"

namespace grelvantor {
namespace {

using testing::RCase;

int32_t run_kmns(const RCase& c, KmnsWork& w, int32_t iter = 1000, std::string* screen = nullptr) {
  testing::load_r_case(c, 1, c.P);
  w.allocate(c.M, c.K);
  ::testing::internal::CaptureStdout();
  const int32_t ifault = kmns(c.M, c.K, iter, w);
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (screen) *screen = out;
  return ifault;
}

TEST(Ran0, FirstDeviatesFromMinusOne) {
  int32_t state = -1;
  const float expected[] = {0.75741386f, 0.85499263f, 0.86125582f};
  for (float e : expected) EXPECT_NEAR(ran0(state), e, 5e-9);
  // The state carries over: a second stream from the state reached goes on, not again.
  int32_t again = -1;
  for (int k = 0; k < 3; ++k) ran0(again);
  EXPECT_EQ(again, state);
}

TEST(Ran0, StaysInTheUnitIntervalAndCanReachOne) {
  // u = s 2^-31 in single precision: s near 2^31 rounds to 1.0, which callers cap.
  int32_t state = -1;
  float lo = 1.0f, hi = 0.0f;
  for (int k = 0; k < 200000; ++k) {
    const float u = ran0(state);
    lo = std::min(lo, u);
    hi = std::max(hi, u);
  }
  EXPECT_GT(lo, 0.0f);
  EXPECT_LE(hi, 1.0f);
  EXPECT_GT(hi, 0.9999f);
}

TEST(Kmns, EqualsRsHartiganWongFromTheSameCentres) {
  for (const char* name : testing::kRCaseNames) {
    SCOPED_TRACE(name);
    const RCase c = testing::read_r_case(name);
    KmnsWork w;
    ASSERT_EQ(run_kmns(c, w), kKmnsOk);
    for (int32_t i = 1; i <= c.M; ++i) {
      EXPECT_EQ(w.IC1(i), c.cluster[static_cast<size_t>(i - 1)]) << "point " << i;
    }
    for (int32_t L = 1; L <= c.K; ++L) {
      const double r = c.withinss[static_cast<size_t>(L - 1)];
      EXPECT_NEAR(w.WSS(L), r, 1e-12 * std::max(1.0, r)) << "cluster " << L;
    }
    // The final centres are the means of the final clusters.
    for (int32_t L = 1; L <= c.K; ++L) {
      double sum = 0.0;
      for (int32_t i = 1; i <= c.M; ++i) {
        if (w.IC1(i) == L) sum += kmnsvar.a(1, i);
      }
      EXPECT_NEAR(kmnsvar.c(1, L), sum / w.NC(L), 1e-9 * (1.0 + std::fabs(sum)));
    }
  }
}

TEST(Kmns, FailureCodes) {
  const RCase c = testing::read_r_case("uniform_overlap");  // five iterations in R
  KmnsWork w;
  std::string screen;

  // K below 2 or not below M: nothing computed, nothing printed.
  testing::load_r_case(c, 1, c.P);
  w.allocate(c.M, c.M);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(kmns(c.M, 1, 1000, w), kKmnsBadK);
  EXPECT_EQ(kmns(c.M, c.M, 1000, w), kKmnsBadK);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // The iteration limit: still a partition and its sums, with the warning.
  EXPECT_EQ(run_kmns(c, w, 1, &screen), kKmnsIterationLimit);
  EXPECT_NE(screen.find("\n\nKMNS - Warning!\n  Maximum number of iterations reached without "
                        "convergence.\n"),
            std::string::npos);
  double total = 0.0;
  for (int32_t L = 1; L <= c.K; ++L) total += w.WSS(L);
  EXPECT_GT(total, 0.0);

  // A quick-transfer stage that keeps moving points past its step limit ends the call.
  set_quick_transfer_factor_for_tests(1);
  EXPECT_EQ(run_kmns(c, w, 1000, &screen), kKmnsQuickTransferLimit);
  EXPECT_NE(screen.find("KMNS - Warning!\n  Quick-transfer stage stopped"), std::string::npos);
  set_quick_transfer_factor_for_tests(0);
  EXPECT_EQ(run_kmns(c, w), kKmnsOk);

  // Two equal starting centres: the second gets no point in the initial assignment.
  testing::load_r_case(c, 1, c.P);
  for (int32_t j = 1; j <= c.P; ++j) kmnsvar.c(j, 2) = kmnsvar.c(j, 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(kmns(c.M, c.K, 1000, w), kKmnsEmptyCluster);
  ::testing::internal::GetCapturedStdout();
}

TEST(Kmns, ProgressLinesOfTheInitialAssignment) {
  // Point counts every 50 points, and the last count when M is not a multiple of 50; then the
  // iteration lines. Width max(digits of M + 1, 6).
  struct Case {
    int32_t M;
    std::string counts;
  };
  for (const Case& k : {Case{49, "\r    49"}, Case{50, "\r    50"}, Case{51, "\r    50\r    51"}}) {
    SCOPED_TRACE(k.M);
    RCase c;
    c.M = k.M;
    c.P = 1;
    c.K = 2;
    c.idx = {1, 2};
    for (int32_t i = 1; i <= k.M; ++i) c.x.push_back(i <= k.M / 2 ? i : 1000 + i);
    KmnsWork w;
    std::string screen;
    ASSERT_EQ(run_kmns(c, w, 1000, &screen), kKmnsOk);
    EXPECT_EQ(screen.substr(0, k.counts.size()), k.counts);
    EXPECT_EQ(screen.substr(k.counts.size(), 13), "\r" + std::string(4, ' ') + std::to_string(k.M) +
                                                      "     1");
  }
}

TEST(SliceDistance, EqualsThePlainSumForEveryTailLength) {
  std::vector<int16_t> a;
  std::vector<double> c;
  for (int j = 0; j < 40; ++j) {
    a.push_back(static_cast<int16_t>((j * 7919) % 65535 - 32767));
    c.push_back(0.25 * j - 3.0);
  }
  for (int64_t n = 0; n <= 40; ++n) {
    double plain = 0.0;
    for (int64_t j = 0; j < n; ++j) plain += (a[static_cast<size_t>(j)] - c[static_cast<size_t>(j)]) * (a[static_cast<size_t>(j)] - c[static_cast<size_t>(j)]);
    EXPECT_NEAR(slice_distance(a.data(), c.data(), n), plain, 1e-12 * plain) << n;
  }
}

}  // namespace
}  // namespace grelvantor
