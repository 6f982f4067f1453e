// Running the built programs from end-to-end tests.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace grelvantor::testing {

struct ProcessResult {
  int status = -1;      // exit status, or 128 + signal
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs argv[0] with the arguments in directory dir (empty: the current one). Tests set no time
// limit (0): on a loaded machine any limit of a test's own fails runs that are merely slow, and
// CTest's limit ends one that hangs. A positive limit kills the program after that many seconds.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::filesystem::path& dir = {}, int timeout_seconds = 0);

// Paths handed to the tests by CTest (an environment variable of that name, or a line of the file
// named by GRELVANTOR_E2E_PATHS); empty when not set.
std::string env_path(const char* name);
// The program of a flavour: "serial", "mpich" or "openmpi"; empty when not built.
std::string program_path(const std::string& flavour);
// CPUs this test process may run on. MPICH busy-polls while it waits, so a job with more MPICH
// processes than CPUs crawls (minutes instead of a second); long runs check this first.
int available_cpus();
// True when a job of `processes` processes of this flavour would be oversubscribed so badly that a
// long search run is not worth waiting for (MPICH only: Open MPI processes that outnumber their
// CPUs give a waiting process's core away).
bool mpi_too_slow_here(const std::string& flavour, int processes);

// mpiexec command words for a flavour and a process count (Open MPI as root needs extra flags, and
// binds to no core so that its processes keep to the CPU set the test was given).
std::vector<std::string> mpiexec_words(const std::string& flavour, int processes);
// The command of one start of the program of a flavour on `processes` processes (more than one:
// under mpiexec, with MPI:1 and OMP:1) with the parameter file run.par; with `kill_before` set,
// the program kills itself before it renames a file whose name ends so into place.
std::vector<std::string> start_command(const std::string& flavour, int processes,
                                       const std::string& kill_before = "");
// The lines of a probe's output that begin with "rank ": one per rank, whatever order the ranks
// printed them in.
std::set<std::string> rank_lines(const std::string& out);

// A fresh empty directory under the system's temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);
// The lines of text, without their line feeds (a last line without one included).
std::vector<std::string> lines_of(const std::string& text);
// text with CR LF in place of each line feed, as an editor or a copy through another system may
// leave a file.
std::string with_crlf_line_ends(const std::string& text);

}  // namespace grelvantor::testing
