#include "common/parallel.h"
#include "common/parallel_internal.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace grelvantor {
namespace {

TEST(ThreadBlock, CoversTheRangeExactlyOnce) {
  for (int64_t lo : {1, 7}) {
    for (int64_t n : {0, 1, 5, 16, 17, 100}) {
      for (int team : {1, 2, 3, 4, 7, 200}) {
        std::vector<int> hits(static_cast<size_t>(n), 0);
        for (int t = 0; t < team; ++t) {
          const IndexBlock b = thread_block(lo, lo + n - 1, t, team);
          for (int64_t i = b.first; i <= b.last; ++i) ++hits[static_cast<size_t>(i - lo)];
        }
        for (int h : hits) ASSERT_EQ(h, 1) << "lo " << lo << " n " << n << " team " << team;
      }
    }
  }
}

TEST(ThreadBlock, LastThreadTakesTheRemainder) {
  const IndexBlock b = thread_block(1, 10, 2, 3);  // chunk 3: 1-3, 4-6, 7-10
  EXPECT_EQ(b.first, 7);
  EXPECT_EQ(b.last, 10);
}

TEST(Collectives, AreNoOpsWithOneProcess) {
  std::vector<double> v = {1.5, 2.5};
  par_allreduce_sum(std::span<double>(v));
  EXPECT_EQ(v[0], 1.5);
  EXPECT_EQ(par_max(7), 7);
  par_barrier();
}

// The Open MPI start compares a process's CPUs with the count of the list mpiexec was given; a
// text it cannot read as a list gives no count, and the start then leaves the choice to Open MPI.
TEST(CpuList, CountsDistinctCpusAndReadsNothingElse) {
  const std::vector<std::pair<const char*, int>> lists = {
      {"6", 1},     {"6,7", 2}, {"7,6", 2}, {"4-7", 4},         {"3-3", 1},
      {"0-3,6", 5}, {"6,6", 1}, {"4-7,5", 4}, {"0-65536", 65537},
  };
  for (const auto& [text, cpus] : lists) EXPECT_EQ(cpus_in_list(text), cpus) << '"' << text << '"';
  for (const char* text : {"", " ", "6,", ",6", "6,,7", "6-", "-6", "7-4", "6 ", " 6", "6, 7",
                           "6;7", "0-65537", "99999999999999999999", "S0:1"}) {
    EXPECT_EQ(cpus_in_list(text), std::nullopt) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace grelvantor
