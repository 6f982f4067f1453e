// A fatal stop must look like a failure to a batch script, and under MPI it must bring every
// process down, wherever it was met.
#include <gtest/gtest.h>

#include "support/process.h"

namespace grelvantor::testing {
namespace {

class FatalStopUnderMpi : public ::testing::TestWithParam<std::string> {};

TEST_P(FatalStopUnderMpi, OneFailingRankEndsTheJobWithNonZeroStatus) {
  const std::string flavour = GetParam();
  const std::string probe =
      env_path(flavour == "mpich" ? "GRELVANTOR_PROBE_MPICH" : "GRELVANTOR_PROBE_OPENMPI");
  if (probe.empty()) GTEST_SKIP() << flavour << " not built";
  for (int failing : {0, 1}) {
    auto argv = mpiexec_words(flavour, 2);
    argv.push_back(probe);
    argv.push_back(std::to_string(failing));
    const ProcessResult r = run_process(argv, {}, 60);
    EXPECT_NE(r.status, 0) << "failing rank " << failing;
    EXPECT_EQ(r.err.find("[timed out]"), std::string::npos);
    const std::string message = "Probe failure on rank " + std::to_string(failing) + ".";
    if (failing == 0) {
      EXPECT_NE(r.out.find(message + "\n\nProgram stopped in subroutine fatal_probe"),
                std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.err.find("[rank 1] " + message), std::string::npos) << r.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Flavours, FatalStopUnderMpi, ::testing::Values("mpich", "openmpi"));

}  // namespace
}  // namespace grelvantor::testing
