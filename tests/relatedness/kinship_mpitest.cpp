// Kinship with the loci split over 1 to 3 processes: every pair's value is the one-process value
// up to the rounding of the single-precision sums, and the file that process 0 writes holds them.
// SNP words and allele pairs; with three processes and few loci a process may hold none.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "common/run_context.h"
#include "relatedness/kinship_fixture.h"
#include "relatedness/kinship_internal.h"
#include "relatedness/relatedness.h"

namespace grelvantor {
namespace {

std::vector<double> values_of_rows(int32_t N) {
  std::vector<double> t(static_cast<size_t>(N) * N, 0.0);
  kinship::KinshipComputation computation;
  computation.run([&](int32_t i, std::span<const float> num, std::span<const float> den) {
    for (size_t c = 0; c < num.size(); ++c) {
      t[static_cast<size_t>(i - 1) * N + (i - 1) + c] =
          static_cast<double>(num[c]) / (static_cast<double>(den[c]) + 1e-10);
    }
  });
  return t;
}

TEST(KinshipAcrossProcesses, SplitLociGiveTheOneProcessValues) {
  struct Case {
    bool snp;
    int32_t N, L, alleles, K;
  };
  // 2 SNP loci over three processes leave the third without loci.
  for (const Case c : {Case{true, 30, 53, 2, 3}, Case{false, 17, 40, 5, 2}, Case{true, 7, 2, 2, 2}}) {
    SCOPED_TRACE(std::string(c.snp ? "snp" : "general") + " L " + std::to_string(c.L));
    testing::TempDir dir;
    const testing::KinshipCase kase =
        testing::random_estimate(testing::simulate(c.snp, c.N, c.L, c.alleles, 31, 0.1, 0.1), c.K, 9);

    // The one-process computation, on every process by itself.
    const int32_t P = layout.numthreads;
    layout.numthreads = 1;
    testing::load_kinship_case(kase, 1, c.L, dir.path());
    const std::vector<double> one = values_of_rows(c.N);
    layout.numthreads = P;

    const auto slice = testing::even_slice(c.L, layout.threadid, layout.numthreads);
    testing::load_kinship_case(kase, slice[0], slice[1], dir.path());
    const std::vector<double> split = values_of_rows(c.N);
    ::testing::internal::CaptureStdout();
    Kinship();
    ::testing::internal::GetCapturedStdout();
    if (!layout.thd0q) continue;
    const std::vector<double> file = testing::read_kinship_file(dir / "run.Kinship", c.N);
    for (int32_t i = 1; i <= c.N; ++i) {
      for (int32_t j = i; j <= c.N; ++j) {
        const size_t at = static_cast<size_t>(i - 1) * c.N + (j - 1);
        ASSERT_NEAR(split[at], one[at], 1e-5) << i << "," << j;
        ASSERT_NEAR(file[at], one[at], 0.0005 + 1e-5) << i << "," << j;
      }
    }
  }
}

}  // namespace
}  // namespace grelvantor
