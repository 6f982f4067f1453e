// A waiting Open MPI process gives its core away only with mpi_yield_when_idle on, and Open MPI
// turns that on by itself only when it counts more processes than the machine's slots: a job kept
// to fewer cores (taskset with --bind-to none, or cores taken by other work) then polls on cores
// its other processes need and barely moves. The Open MPI program turns it on unless the user set
// it; MPICH has no such setting and is left alone. The probe prints what the library took.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/process.h"

namespace grelvantor::testing {
namespace {

struct YieldCase {
  const char* what;
  const char* flavour;
  std::vector<std::string> environment;  // VAR=value set for mpiexec and so for the ranks
  std::vector<std::string> mpiexec_options;
  const char* expected;  // what each rank prints after its rank number
};

TEST(YieldWhenIdleUnderMpi, OpenMpiRanksYieldUnlessTheUserSetTheParameter) {
  const std::vector<YieldCase> cases = {
      {"Open MPI, nothing set", "openmpi", {}, {}, "yield 1 variable 1"},
      {"Open MPI, the user's 0", "openmpi", {"OMPI_MCA_mpi_yield_when_idle=0"}, {},
       "yield 0 variable 0"},
      {"Open MPI, the user's 1", "openmpi", {"OMPI_MCA_mpi_yield_when_idle=1"}, {},
       "yield 1 variable 1"},
      {"Open MPI, mpiexec --mca 0", "openmpi", {}, {"--mca", "mpi_yield_when_idle", "0"},
       "yield 0 variable 0"},
      {"MPICH, nothing set", "mpich", {}, {}, "yield none variable unset"},
  };
  for (const YieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string flavour = c.flavour;
    const std::string probe = env_path(flavour == "mpich" ? "GRELVANTOR_YIELD_PROBE_MPICH"
                                                          : "GRELVANTOR_YIELD_PROBE_OPENMPI");
    if (probe.empty()) continue;  // that MPI is not built here
    // Two processes fit on any machine the suite runs on, so Open MPI never turns the setting on
    // by itself here: what the ranks show is the program's doing or the user's.
    std::vector<std::string> command = {"env", "-u", "OMPI_MCA_mpi_yield_when_idle"};
    command.insert(command.end(), c.environment.begin(), c.environment.end());
    const std::vector<std::string> launcher = mpiexec_words(flavour, 2);
    command.push_back(launcher.front());
    command.insert(command.end(), c.mpiexec_options.begin(), c.mpiexec_options.end());
    command.insert(command.end(), launcher.begin() + 1, launcher.end());
    command.push_back(probe);
    const ProcessResult job = run_process(command);
    EXPECT_EQ(job.status, 0) << job.err;
    const std::set<std::string> expected = {"rank 0 " + std::string(c.expected),
                                            "rank 1 " + std::string(c.expected)};
    EXPECT_EQ(rank_lines(job.out), expected) << job.out << job.err;
  }
}

}  // namespace
}  // namespace grelvantor::testing
