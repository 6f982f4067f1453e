#include "common/parallel.h"
#include "run/driver.h"

int main(int argc, char** argv) {
  // Before anything else: the MPI programs may restart once to settle the OpenMP wait policy.
  grelvantor::par_prepare_process(argv);
  return grelvantor::run_program(argc, argv);
}
