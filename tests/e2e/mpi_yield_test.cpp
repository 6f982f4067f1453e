// A waiting Open MPI process gives its CPU away only with mpi_yield_when_idle on, and Open MPI
// turns that on by itself only when it counts more processes than the machine's slots: processes
// kept to fewer CPUs than they are (unbound in a CPU set with --bind-to none, or all bound to one
// CPU list or set given to mpiexec) then poll on CPUs their peers need and barely move. Yielding
// everywhere is no cure: on CPUs of the job's own each wait becomes a system call, and beside
// other busy work it hands the CPU to that work at every wait. So the Open MPI program turns it on
// only where the job's processes that share a set of CPUs outnumber them, and otherwise leaves it
// to Open MPI (bound processes with CPUs of their own: its default binding, --bind-to socket,
// one CPU each from a list); a user's value is kept, one of blanks only counts as none. MPICH has
// no such setting and is left alone. The probe prints what the library took.
#include <gtest/gtest.h>
#include <sched.h>

#include <cctype>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/process.h"

namespace grelvantor::testing {
namespace {

// The CPUs this test may run on, in the system's numbering.
std::vector<int> cpus_of_this_test() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

enum class Binding {
  None,     // taskset to two CPUs of the test, mpiexec --oversubscribe --bind-to none
  Mpiexec,  // mpiexec binds as its options say (none given: its default binding)
};

struct YieldCase {
  const char* what;
  const char* flavour;
  int processes;
  Binding binding;
  int cpus_needed;  // CPUs the test must have for the case to mean what it says
  std::vector<std::string> environment;  // VAR=value set for mpiexec and so for the ranks
  std::vector<std::string> mpiexec_options;  // "CPUS" stands for two CPUs of the test ("4,5")
  const char* expected;  // what each rank prints after its rank number
};

void PrintTo(const YieldCase& c, std::ostream* out) { *out << c.what; }

// The case's description as a test name: letters and digits, a '_' for each run of others.
std::string case_name(const ::testing::TestParamInfo<YieldCase>& info) {
  std::string name;
  for (const char* at = info.param.what; *at != '\0'; ++at) {
    if (std::isalnum(static_cast<unsigned char>(*at))) {
      name += *at;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  if (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// The mpiexec command of a case, run through env so that the case's variables reach the ranks.
std::vector<std::string> job_command(const YieldCase& c, const std::string& two_cpus,
                                     const std::string& probe) {
  std::vector<std::string> command = {"env", "-u", "OMPI_MCA_mpi_yield_when_idle"};
  command.insert(command.end(), c.environment.begin(), c.environment.end());
  if (c.binding == Binding::None) command.insert(command.end(), {"taskset", "-c", two_cpus});
  std::vector<std::string> launcher = mpiexec_words(c.flavour, c.processes);
  if (c.binding == Binding::Mpiexec) {
    launcher = {launcher.front(), "--allow-run-as-root", "-n", std::to_string(c.processes)};
  }
  command.push_back(launcher.front());
  for (const std::string& option : c.mpiexec_options) {
    command.push_back(option == "CPUS" ? two_cpus : option);
  }
  command.insert(command.end(), launcher.begin() + 1, launcher.end());
  command.push_back(probe);
  return command;
}

class YieldWhenIdleUnderMpi : public ::testing::TestWithParam<YieldCase> {};

TEST_P(YieldWhenIdleUnderMpi, EachRankPrintsWhatTheLibraryTook) {
  const YieldCase& c = GetParam();
  const std::string flavour = c.flavour;
  const std::string probe = env_path(flavour == "mpich" ? "GRELVANTOR_YIELD_PROBE_MPICH"
                                                        : "GRELVANTOR_YIELD_PROBE_OPENMPI");
  if (probe.empty()) GTEST_SKIP() << flavour << " is not built here";
  const std::vector<int> cpus = cpus_of_this_test();
  if (static_cast<int>(cpus.size()) < c.cpus_needed) {
    GTEST_SKIP() << "the case needs " << c.cpus_needed << " CPUs, the test has " << cpus.size();
  }
  const std::string two_cpus = std::to_string(cpus[0]) + "," + std::to_string(cpus[1]);
  const ProcessResult job = run_process(job_command(c, two_cpus, probe));
  EXPECT_EQ(job.status, 0) << job.err;
  std::set<std::string> expected;
  for (int rank = 0; rank < c.processes; ++rank) {
    expected.insert("rank " + std::to_string(rank) + " " + c.expected);
  }
  EXPECT_EQ(rank_lines(job.out), expected) << job.out << job.err;
}

// Open MPI numbers the CPUs of a list among the cores unless told to count hardware threads, and
// the program counts a process's CPUs as the system does, by hardware thread: with
// --use-hwthread-cpus the two agree on machines whose cores run two threads. The list's numbers
// are taken from the test's own CPUs; Open MPI reads them in its own order, which on a machine
// without such threads is the system's.
const std::vector<std::string> kSharedList = {"--use-hwthread-cpus", "--cpu-list", "CPUS",
                                              "--bind-to", "cpu-list", "--oversubscribe"};
const std::vector<std::string> kSharedSet = {"--use-hwthread-cpus", "--cpu-set", "CPUS",
                                             "--bind-to", "core", "--oversubscribe"};
const std::vector<std::string> kOrderedList = {"--use-hwthread-cpus", "--cpu-list", "CPUS",
                                               "--bind-to", "cpu-list:ordered"};

INSTANTIATE_TEST_SUITE_P(
    Cases, YieldWhenIdleUnderMpi,
    ::testing::Values(
        YieldCase{"Open MPI, 2 unbound processes on 2 CPUs", "openmpi", 2, Binding::None, 2, {},
                  {}, "yield 0 variable unset"},
        YieldCase{"Open MPI, 3 unbound processes on 2 CPUs", "openmpi", 3, Binding::None, 2, {},
                  {}, "yield 1 variable 1"},
        // Open MPI's own binding: one core per process (2 processes never oversubscribe a
        // machine of two CPUs or more, so it binds them).
        YieldCase{"Open MPI, 2 processes under the default binding", "openmpi", 2,
                  Binding::Mpiexec, 2, {}, {}, "yield 0 variable unset"},
        // Each process gets the whole socket: at least 3 CPUs where the test has 3.
        YieldCase{"Open MPI, 3 processes bound to the socket", "openmpi", 3, Binding::Mpiexec, 3,
                  {}, {"--bind-to", "socket"}, "yield 0 variable unset"},
        YieldCase{"Open MPI, 3 processes bound to a list of 2 CPUs", "openmpi", 3,
                  Binding::Mpiexec, 2, {}, kSharedList, "yield 1 variable 1"},
        YieldCase{"Open MPI, 3 processes bound by core to a set of 2 CPUs", "openmpi", 3,
                  Binding::Mpiexec, 2, {}, kSharedSet, "yield 1 variable 1"},
        YieldCase{"Open MPI, 2 processes bound to a list of 2 CPUs", "openmpi", 2,
                  Binding::Mpiexec, 2, {}, kSharedList, "yield 0 variable unset"},
        YieldCase{"Open MPI, 2 processes bound to one CPU each of a list", "openmpi", 2,
                  Binding::Mpiexec, 2, {}, kOrderedList, "yield 0 variable unset"},
        YieldCase{"Open MPI, 3 on 2 CPUs, the user's 0", "openmpi", 3, Binding::None, 2,
                  {"OMPI_MCA_mpi_yield_when_idle=0"}, {}, "yield 0 variable 0"},
        YieldCase{"Open MPI, 2 on 2 CPUs, the user's 1", "openmpi", 2, Binding::None, 2,
                  {"OMPI_MCA_mpi_yield_when_idle=1"}, {}, "yield 1 variable 1"},
        YieldCase{"Open MPI, 3 bound to a list of 2 CPUs, the user's 0", "openmpi", 3,
                  Binding::Mpiexec, 2, {"OMPI_MCA_mpi_yield_when_idle=0"}, kSharedList,
                  "yield 0 variable 0"},
        YieldCase{"Open MPI, 3 on 2 CPUs, mpiexec --mca 0", "openmpi", 3, Binding::None, 2, {},
                  {"--mca", "mpi_yield_when_idle", "0"}, "yield 0 variable 0"},
        YieldCase{"Open MPI, 3 on 2 CPUs, an empty value", "openmpi", 3, Binding::None, 2,
                  {"OMPI_MCA_mpi_yield_when_idle="}, {}, "yield 1 variable 1"},
        YieldCase{"Open MPI, 2 on 2 CPUs, an empty value", "openmpi", 2, Binding::None, 2,
                  {"OMPI_MCA_mpi_yield_when_idle="}, {}, "yield 0 variable unset"},
        // Open MPI takes blanks for no value and leaves yielding off.
        YieldCase{"Open MPI, 3 on 2 CPUs, a value of spaces", "openmpi", 3, Binding::None, 2,
                  {"OMPI_MCA_mpi_yield_when_idle=  "}, {}, "yield 1 variable 1"},
        YieldCase{"Open MPI, 2 on 2 CPUs, a value of a tab and a space", "openmpi", 2,
                  Binding::None, 2, {"OMPI_MCA_mpi_yield_when_idle=\t "}, {},
                  "yield 0 variable unset"},
        YieldCase{"MPICH, nothing set", "mpich", 2, Binding::None, 2, {}, {},
                  "yield none variable unset"}),
    case_name);

}  // namespace
}  // namespace grelvantor::testing
