// The relatedness matrix loaded on 1, 2 and 3 processes with the split threshold lowered: each
// process's rows equal the same rows of the whole matrix, the rows cover the sample exactly once,
// and the extremes agree everywhere.
#include <gtest/gtest.h>

#include <vector>

#include "common/parallel.h"
#include "common/relatedness_matrix.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "relatedness/relatedness.h"
#include "run/text.h"
#include "support/process.h"
#include "support/relatedness_file.h"

namespace grelvantor {
namespace {

TEST(RelatednessMatrixCollective, SplitRowsEqualTheWholeMatrixRows) {
  const int P = par_size();
  // N = 4 on three processes leaves the last one without rows.
  for (const int32_t N : {4, 11, 25}) {
    SCOPED_TRACE("N=" + std::to_string(N));
    testing::TempDir dir;  // every process writes and reads its own copy of the same file
    options.numindiv = N;
    options.cnumindiv = itod(N);
    options.rfile1 = (dir / "run.Relatedness1").string();
    testing::write_relatedness_values(options.rfile1,
                                      testing::upper_triangle(N, testing::patterned_pair));
    int32_t status = -1;

    set_relatedness_split_threshold(0);
    ::testing::internal::CaptureStdout();
    ReadRelatedness(1, status);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    ASSERT_EQ(relatedness.rows_held(), N);
    const Array2<int16_t> whole = relatedness.related;
    const auto whole_minmax = relatedness.minmaxr;

    set_relatedness_split_threshold(3);
    ::testing::internal::CaptureStdout();
    ReadRelatedness(1, status);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    const RelatednessRows rows = relatedness_rows(N, P, par_rank(), 3);
    EXPECT_EQ(relatedness.JA[1], rows.first);
    EXPECT_EQ(relatedness.JA[2], rows.last);
    int64_t wrong = 0;
    for (int32_t j = rows.first; j <= rows.last; ++j) {
      for (int32_t c = 1; c <= N; ++c) wrong += relatedness.related(j, c) != whole(j, c);
    }
    EXPECT_EQ(wrong, 0);
    const int64_t held = par_sum(relatedness.rows_held());
    EXPECT_EQ(held, N);
    EXPECT_EQ(relatedness.minmaxr, whole_minmax);
    EXPECT_EQ(par_max(relatedness.minmaxr[1]), relatedness.minmaxr[1]);
    EXPECT_EQ(par_max(relatedness.minmaxr[2]), relatedness.minmaxr[2]);
    EXPECT_EQ(par_max(-relatedness.minmaxr[2]), -relatedness.minmaxr[2]);
  }
  set_relatedness_split_threshold(0);
  release_relatedness();
}

}  // namespace
}  // namespace grelvantor
