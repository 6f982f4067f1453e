// Collective operations under mpiexec with 1, 2 and 3 processes.
#include <gtest/gtest.h>

#include <vector>

#include "common/fpmode.h"
#include "common/parallel.h"

namespace grelvantor {
namespace {

// Rank r adds r+1 and 10r, so with 3 processes the sums are 1+2+3 = 6 and 0+10+20 = 30.
TEST(Collectives, SumsMaximaAndMinimaOverProcesses) {
  const int rank = par_rank();
  const int size = par_size();
  std::vector<int32_t> ints = {rank + 1, 10 * rank};
  par_allreduce_sum(std::span<int32_t>(ints));
  EXPECT_EQ(ints[0], size * (size + 1) / 2);
  EXPECT_EQ(ints[1], 10 * size * (size - 1) / 2);

  // 2^40 does not fit in 32 bits, so this checks that the 64-bit sum keeps its width: 3 processes
  // give 3*2^40.
  std::vector<int64_t> big = {int64_t{1} << 40};
  par_allreduce_sum(std::span<int64_t>(big));
  EXPECT_EQ(big[0], size * (int64_t{1} << 40));

  std::vector<float> floats = {0.5f};
  par_allreduce_sum(std::span<float>(floats));
  EXPECT_EQ(floats[0], 0.5f * static_cast<float>(size));

  std::vector<double> doubles = {static_cast<double>(rank), -static_cast<double>(rank)};
  par_allreduce_max(std::span<double>(doubles));
  EXPECT_EQ(doubles[0], size - 1);
  // The maximum of -rank is 0, from rank 0.
  EXPECT_EQ(doubles[1], 0.0);

  EXPECT_EQ(par_max(rank), size - 1);
  EXPECT_EQ(par_min(rank), 0);
  EXPECT_EQ(par_sum(int64_t{2}), int64_t{2} * size);

  std::vector<int32_t> mins = {100 - rank};
  par_allreduce_min(std::span<int32_t>(mins));
  EXPECT_EQ(mins[0], 100 - (size - 1));

  const std::vector<double> in = {1.0, 2.0};
  std::vector<double> out(2);
  // The two-span form leaves in as it is and writes the sums into out.
  par_allreduce_sum(std::span<const double>(in), std::span<double>(out));
  EXPECT_EQ(out[0], 1.0 * size);
  EXPECT_EQ(out[1], 2.0 * size);
}

TEST(Collectives, BarrierAndBroadcast) {
  par_barrier();
  // Only rank 0 starts with 42; after the broadcast every rank must hold it.
  std::vector<int32_t> v = {par_rank() == 0 ? 42 : -1};
  par_broadcast(std::span<int32_t>(v));
  EXPECT_EQ(v[0], 42);
  par_barrier();
}

TEST(Threads, WorkersRunInFlushToZeroMode) {
  par_set_threads(3);
  set_flush_to_zero();
  std::vector<int> active(8, -1);
#pragma omp parallel num_threads(3)
  { active[static_cast<size_t>(par_thread_id())] = flush_to_zero_active() ? 1 : 0; }
  for (int t = 0; t < 3; ++t) EXPECT_EQ(active[static_cast<size_t>(t)], 1) << "thread " << t;
  // A denormal result is flushed inside a worker.
  volatile float tiny = 1e-38f;
  float result = 1.0f;
#pragma omp parallel num_threads(2)
  {
    // Thread 1 is a worker, not the thread that called set_flush_to_zero.
    if (par_thread_id() == 1) result = tiny * 1e-5f;
  }
  EXPECT_EQ(result, 0.0f);
  par_set_threads(1);
}

}  // namespace
}  // namespace grelvantor
