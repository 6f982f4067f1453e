// A waiting Open MPI process gives its CPU away only with mpi_yield_when_idle on, and Open MPI
// turns that on by itself only when it counts more processes than the machine's slots: unbound
// processes kept to fewer CPUs (a CPU set with --bind-to none) then poll on CPUs their peers need
// and barely move. Yielding everywhere is no cure: on CPUs of the job's own each wait becomes a
// system call, and beside other busy work it hands the CPU to that work at every wait. So the Open
// MPI program turns it on only where mpiexec left the processes unbound and they outnumber their
// CPUs, and otherwise leaves it to Open MPI; a user's value is kept. MPICH has no such setting
// and is left alone. The probe prints what the library took.
#include <gtest/gtest.h>
#include <sched.h>

#include <set>
#include <string>
#include <vector>

#include "support/process.h"

namespace grelvantor::testing {
namespace {

// The first two CPUs this test may use, as a taskset list ("4,5"); empty when it has fewer.
std::string two_cpus_of_this_test() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  if (cpus.size() < 2) return {};
  return std::to_string(cpus[0]) + "," + std::to_string(cpus[1]);
}

struct YieldCase {
  const char* what;
  const char* flavour;
  int processes;
  bool unbound;  // --bind-to none inside a set of two CPUs; else mpiexec's default binding
  std::vector<std::string> environment;  // VAR=value set for mpiexec and so for the ranks
  std::vector<std::string> mpiexec_options;
  const char* expected;  // what each rank prints after its rank number
};

TEST(YieldWhenIdleUnderMpi, OpenMpiRanksYieldOnlyWhereTheyOutnumberTheirCpusOrTheUserSaysSo) {
  const std::string two_cpus = two_cpus_of_this_test();
  if (two_cpus.empty()) GTEST_SKIP() << "the cases need two CPUs";
  const std::vector<YieldCase> cases = {
      {"Open MPI, 2 unbound processes on 2 CPUs", "openmpi", 2, true, {}, {},
       "yield 0 variable unset"},
      {"Open MPI, 3 unbound processes on 2 CPUs", "openmpi", 3, true, {}, {},
       "yield 1 variable 1"},
      {"Open MPI, 2 processes under the default binding", "openmpi", 2, false, {}, {},
       "yield 0 variable unset"},
      {"Open MPI, 3 on 2 CPUs, the user's 0", "openmpi", 3, true,
       {"OMPI_MCA_mpi_yield_when_idle=0"}, {}, "yield 0 variable 0"},
      {"Open MPI, 2 on 2 CPUs, the user's 1", "openmpi", 2, true,
       {"OMPI_MCA_mpi_yield_when_idle=1"}, {}, "yield 1 variable 1"},
      {"Open MPI, 3 on 2 CPUs, mpiexec --mca 0", "openmpi", 3, true, {},
       {"--mca", "mpi_yield_when_idle", "0"}, "yield 0 variable 0"},
      {"Open MPI, 3 on 2 CPUs, an empty value", "openmpi", 3, true,
       {"OMPI_MCA_mpi_yield_when_idle="}, {}, "yield 1 variable 1"},
      {"Open MPI, 2 on 2 CPUs, an empty value", "openmpi", 2, true,
       {"OMPI_MCA_mpi_yield_when_idle="}, {}, "yield 0 variable unset"},
      {"MPICH, nothing set", "mpich", 2, true, {}, {}, "yield none variable unset"},
  };
  for (const YieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string flavour = c.flavour;
    const std::string probe = env_path(flavour == "mpich" ? "GRELVANTOR_YIELD_PROBE_MPICH"
                                                          : "GRELVANTOR_YIELD_PROBE_OPENMPI");
    if (probe.empty()) continue;  // that MPI is not built here
    std::vector<std::string> command = {"env", "-u", "OMPI_MCA_mpi_yield_when_idle"};
    command.insert(command.end(), c.environment.begin(), c.environment.end());
    if (c.unbound) command.insert(command.end(), {"taskset", "-c", two_cpus});
    std::vector<std::string> launcher = mpiexec_words(flavour, c.processes);
    if (flavour == "openmpi" && !c.unbound) {
      // Open MPI's own binding: one core per process (2 processes never oversubscribe a machine
      // of two CPUs or more, so it binds them).
      launcher = {launcher.front(), "--allow-run-as-root", "-n", std::to_string(c.processes)};
    }
    command.push_back(launcher.front());
    command.insert(command.end(), c.mpiexec_options.begin(), c.mpiexec_options.end());
    command.insert(command.end(), launcher.begin() + 1, launcher.end());
    command.push_back(probe);
    const ProcessResult job = run_process(command);
    EXPECT_EQ(job.status, 0) << job.err;
    std::set<std::string> expected;
    for (int rank = 0; rank < c.processes; ++rank) {
      expected.insert("rank " + std::to_string(rank) + " " + c.expected);
    }
    EXPECT_EQ(rank_lines(job.out), expected) << job.out << job.err;
  }
}

}  // namespace
}  // namespace grelvantor::testing
