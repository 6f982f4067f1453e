// A small MPI program for the end-to-end tests: it starts as the programs do and prints one line
// per rank: its rank, whether the MPI library gives the core away while the process waits
// (Open MPI's mpi_yield_when_idle as the library took it: 1 or 0; "none" where the library has no
// such setting) and the value of OMPI_MCA_mpi_yield_when_idle in its environment ("unset" when
// absent).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/parallel.h"

int main(int, char** argv) {
  using namespace grelvantor;
  par_prepare_process(argv);
  if (!par_start_mpi()) return 3;
  const std::optional<int> yield = par_mpi_setting("mpi_yield_when_idle");
  const char* variable = std::getenv("OMPI_MCA_mpi_yield_when_idle");
  std::printf("rank %d yield %s variable %s\n", par_rank(),
              yield ? std::to_string(*yield).c_str() : "none", variable ? variable : "unset");
  std::fflush(stdout);
  par_finalize();
  return 0;
}
