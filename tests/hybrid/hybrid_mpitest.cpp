// Hybrid classes with the loci split over the processes equal those of one process holding
// every locus, up to the rounding of the sums; candidates are the same on every process, and
// process 0 alone writes the posterior stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "hybrid/hybrid_fixture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

TEST(HybridClassCollective, SplitLociEqualOneProcess) {
  const int P = par_size();
  const int rank = par_rank();
  struct Case {
    int32_t N, K;
    bool snp;
  };
  for (const Case c : {Case{40, 3, false}, Case{40, 5, true}, Case{1001, 2, true}}) {
    SCOPED_TRACE("N=" + std::to_string(c.N) + " K=" + std::to_string(c.K));
    testing::TempDir dir;
    context.croutfile = (dir / "run_K_2_R_1").string();
    options.Model = 3;
    const testing::HybridData d = testing::random_sample(c.N, c.K, 90, c.snp, 100 + c.N);

    // One process's view: every locus here, no collective.
    layout.numthreads = 1;
    testing::install(d, 1, d.L, c.K);
    ::testing::internal::CaptureStdout();
    hybridclass(1);
    ::testing::internal::GetCapturedStdout();
    std::vector<float> whole;
    if (rank == 0) {
      whole = c.N > 1000 ? std::vector<float>() : hybrids.hybrid.vec();
      if (c.N > 1000) {
        const std::string bytes = testing::read_file(hybrid_file_name());
        whole.resize(bytes.size() / 4);
        std::memcpy(whole.data(), bytes.data(), bytes.size());  // little-endian machine
        std::filesystem::remove(hybrid_file_name());
      }
    }

    // The loci split over the processes in contiguous slices.
    layout.numthreads = P;
    const int32_t first = 1 + rank * d.L / P;
    const int32_t last = (rank + 1) * d.L / P;
    testing::install(d, first, last, c.K);
    ::testing::internal::CaptureStdout();
    hybridclass(1);
    ::testing::internal::GetCapturedStdout();
    std::vector<int32_t> indip = hybrids.indip.vec();
    std::vector<int32_t> root_indip = indip;
    par_broadcast(std::span<int32_t>(root_indip));
    EXPECT_EQ(indip, root_indip);
    if (rank == 0) {
      std::vector<float> split = hybrids.hybrid.vec();
      if (c.N > 1000) {
        const std::string bytes = testing::read_file(hybrid_file_name());
        split.resize(bytes.size() / 4);
        std::memcpy(split.data(), bytes.data(), bytes.size());
      }
      ASSERT_EQ(split.size(), whole.size());
      double worst = 0.0;
      for (size_t k = 0; k < split.size(); ++k) worst = std::max(worst, std::fabs(double{split[k]} - whole[k]));
      EXPECT_LT(worst, 1e-6);
    } else {
      EXPECT_FALSE(std::filesystem::exists(hybrid_file_name()));
    }
    par_barrier();
  }
}

}  // namespace
}  // namespace grelvantor
