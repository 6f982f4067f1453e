// The admixture estimate's test fixture: a simulated sample prepared as the program prepares it
// (estimate_setup.h) in a temporary directory, with the screen captured.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "admixture/admixture.h"
#include "admixture/admixture_internal.h"
#include "admixture/estimate_setup.h"
#include "common/admixture_result.h"
#include "support/process.h"

namespace grelvantor::testing {

struct AdmixtureFixture {
  TempDir dir;
  AdmixtureFixture(const SimSample& s, int32_t K, std::vector<int32_t> assign = {},
                   int32_t scaling = 0, bool whole = false) {
    ::testing::internal::CaptureStdout();
    prepare_admixture_run(s, EstimateSetup{K, std::move(assign), scaling, whole}, dir.path());
    ::testing::internal::GetCapturedStdout();
  }
  ~AdmixtureFixture() { reset_clock_source(); }
};

// Runs the estimate with the screen captured.
inline void run_estimate() {
  ::testing::internal::CaptureStdout();
  ComputeQ(1);
  ::testing::internal::GetCapturedStdout();
}

// The estimate's proportions as [(i - 1) K + (k - 1)], for the error measure of the sample.
inline std::vector<double> estimated_proportions() {
  const Array2<float>& q = admixture.indivq;
  std::vector<double> out;
  for (int64_t i = q.lo2(); i <= q.hi2(); ++i) {
    for (int64_t k = q.lo1(); k <= q.hi1(); ++k) out.push_back(q(k, i));
  }
  return out;
}

}  // namespace grelvantor::testing
