// A small MPI program for the end-to-end tests: it prepares its process as the programs do (the
// restart that settles the OpenMP wait policy), starts MPI and prints one line per rank: its rank,
// the process name the kernel shows to ps, top and pgrep (/proc/self/comm), and the wait policy it
// runs under.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/parallel.h"

int main(int, char** argv) {
  using namespace grelvantor;
  par_prepare_process(argv);
  if (!par_start_mpi()) return 3;
  std::string name;
  std::getline(std::ifstream("/proc/self/comm"), name);
  const char* policy = std::getenv("OMP_WAIT_POLICY");
  std::printf("rank %d name %s policy %s\n", par_rank(), name.c_str(), policy ? policy : "unset");
  std::fflush(stdout);
  par_finalize();
  return 0;
}
