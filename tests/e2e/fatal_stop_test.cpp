// A fatal stop must look like a failure to a batch script, and under MPI it must bring every
// process down, wherever it was met.
#include <gtest/gtest.h>

#include "support/process.h"

namespace grelvantor::testing {
namespace {

// The parameter is the MPI flavour, "mpich" or "openmpi". It picks both the probe's environment
// variable and the launcher words.
class FatalStopUnderMpi : public ::testing::TestWithParam<std::string> {};

TEST_P(FatalStopUnderMpi, OneFailingRankEndsTheJobWithNonZeroStatus) {
  const std::string flavour = GetParam();
  // env_path gives an empty string when this flavour's probe was not built, and the next line
  // turns that into a skip.
  const std::string probe =
      env_path(flavour == "mpich" ? "GRELVANTOR_PROBE_MPICH" : "GRELVANTOR_PROBE_OPENMPI");
  if (probe.empty()) GTEST_SKIP() << flavour << " not built";
  // Runs the probe as two processes twice, failing first on rank 0 and then on rank 1, so a stop
  // on either rank must end the whole job.
  for (int failing : {0, 1}) {
    auto argv = mpiexec_words(flavour, 2);
    argv.push_back(probe);
    argv.push_back(std::to_string(failing));
    const ProcessResult r = run_process(argv, {});
    EXPECT_NE(r.status, 0) << "failing rank " << failing;
    // A "[timed out]" note in stderr would mean the surviving rank hung instead of being brought
    // down.
    EXPECT_EQ(r.err.find("[timed out]"), std::string::npos);
    const std::string message = "Probe failure on rank " + std::to_string(failing) + ".";
    // Rank 0's message is expected in stdout with the stop line, while rank 1's is expected in
    // stderr behind its rank prefix.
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

namespace grelvantor::testing {
namespace {

TEST(FatalStop, SingleProcessExitsWithStatusOne) {
  const std::string probe = env_path("GRELVANTOR_PROBE_MPICH");
  if (probe.empty()) GTEST_SKIP() << "mpich not built";
  // Runs without mpiexec, so there is a single process of rank 0.
  const ProcessResult r = run_process({probe, "0"}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nProbe failure on rank 0.\n\nProgram stopped in subroutine fatal_probe\n"),
            std::string::npos) << r.out;
}

TEST(SerialProgram, LinksNoMpiLibrary) {
  // ldd lists the shared libraries the serial program loads, and neither an MPI nor an OpenMP
  // runtime may appear among them.
  const ProcessResult r = run_process({"ldd", program_path("serial")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("libmpi"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libgomp"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace grelvantor::testing
