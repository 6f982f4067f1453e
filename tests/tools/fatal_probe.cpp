// A small MPI program for the end-to-end tests: the process whose rank is given on the command
// line meets a fatal stop while the others wait at a barrier. The job must end, with a non-zero
// status, instead of hanging.
#include <cstdlib>
#include <string>

#include "common/parallel.h"
#include "common/run_context.h"
#include "run/fatal.h"

int main(int argc, char** argv) {
  using namespace grelvantor;
  const int failing_rank = argc > 1 ? std::atoi(argv[1]) : 0;
  if (!par_start_mpi()) return 3;
  layout.threadid = par_rank();
  layout.numthreads = par_size();
  layout.thd0q = layout.threadid == 0;
  if (par_rank() == failing_rank) {
    stoponerror("Probe failure on rank " + std::to_string(failing_rank) + ".", "fatal_probe");
  }
  par_barrier();
  par_barrier();
  par_finalize();
  return 0;
}
