// The MPI programs restart once at start-up to settle the OpenMP wait policy. The restarted
// process must keep the program's name, as ps, top and pgrep show it (the kernel's 15 characters
// of the file name), so that a user finds and signals the job by that name.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/process.h"

namespace grelvantor::testing {
namespace {

class ProcessNameUnderMpi : public ::testing::TestWithParam<std::string> {};

TEST_P(ProcessNameUnderMpi, EveryRankKeepsTheProgramNameThroughTheRestart) {
  const std::string flavour = GetParam();
  const std::string probe = env_path(flavour == "mpich" ? "GRELVANTOR_NAME_PROBE_MPICH"
                                                        : "GRELVANTOR_NAME_PROBE_OPENMPI");
  if (probe.empty()) GTEST_SKIP() << flavour << " not built";
  const std::string name = std::filesystem::path(probe).filename().string().substr(0, 15);
  // Without a wait policy of the user's the program restarts itself; "passive" shows it did.
  const std::vector<std::string> unset = {"env", "-u", "OMP_WAIT_POLICY", "-u",
                                          "GRELVANTOR_DEFAULT_WAIT_POLICY"};
  const auto line = [&](int rank) {
    return "rank " + std::to_string(rank) + " name " + name + " policy passive";
  };

  std::vector<std::string> direct = unset;
  direct.push_back(probe);
  const ProcessResult alone = run_process(direct);
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(rank_lines(alone.out), std::set<std::string>{line(0)}) << alone.out;

  std::vector<std::string> launched = unset;
  for (const std::string& word : mpiexec_words(flavour, 2)) launched.push_back(word);
  launched.push_back(probe);
  const ProcessResult job = run_process(launched);
  EXPECT_EQ(job.status, 0) << job.err;
  EXPECT_EQ(rank_lines(job.out), (std::set<std::string>{line(0), line(1)})) << job.out;
}

INSTANTIATE_TEST_SUITE_P(Flavours, ProcessNameUnderMpi, ::testing::Values("mpich", "openmpi"));

}  // namespace
}  // namespace grelvantor::testing
