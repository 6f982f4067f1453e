// Entry point of the collective tests: starts MPI through the parallel layer, runs every test on
// every process, and lets only process 0 report (the others' failures still set the exit status).
#include <gtest/gtest.h>

#include "common/parallel.h"
#include "common/run_context.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!grelvantor::par_start_mpi()) return 2;
  grelvantor::layout.threadid = grelvantor::par_rank();
  grelvantor::layout.numthreads = grelvantor::par_size();
  grelvantor::layout.thd0q = grelvantor::layout.threadid == 0;
  if (grelvantor::par_rank() != 0) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
  }
  int status = RUN_ALL_TESTS();
  // Every process must agree on success: one failing rank fails the job.
  status = grelvantor::par_max(status);
  grelvantor::par_finalize();
  return status;
}
