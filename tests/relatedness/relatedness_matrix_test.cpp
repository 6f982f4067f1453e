// Loading the binary relatedness file into the relatedness matrix: placement of every value in
// both layouts, extremes, screen lines, and the refusal of missing, short and long files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "common/relatedness_matrix.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "relatedness/relatedness.h"
#include "run/text.h"
#include "support/fatal_capture.h"
#include "support/process.h"
#include "support/relatedness_file.h"

namespace grelvantor {
namespace {

using testing::patterned_pair;
using testing::upper_triangle;
using testing::write_relatedness_values;

class ReadRelatednessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    par_set_threads(2);  // a small default team: real threads without oversubscribing CI
    layout.threadid = 0;
    layout.numthreads = 1;
    layout.thd0q = true;
    set_relatedness_split_threshold(0);
    options.rfile1 = (dir / "run.Relatedness1").string();
  }
  void TearDown() override {
    par_set_threads(1);
    layout.threadid = 0;
    layout.numthreads = 1;
    layout.thd0q = true;
    set_relatedness_split_threshold(0);
    release_relatedness();
  }
  void use_sample(int32_t N) {
    options.numindiv = N;
    options.cnumindiv = itod(N);
  }
  void write(const std::vector<int16_t>& values) {
    write_relatedness_values(options.rfile1, values);
  }
  testing::TempDir dir;
};

// The value the matrix must hold at (r, c): the file's pair (min, max), zero on the diagonal.
int16_t expected_entry(const testing::PairValue& value, int32_t r, int32_t c) {
  if (r == c) return 0;
  return value(std::min(r, c), std::max(r, c));
}

TEST(RelatednessRows, WholeMatrixUnlessSeveralProcessesAndALargeSample) {
  struct Case {
    int32_t N, processes, rank, split_above, first, last;
  };
  const Case cases[] = {
      {20000, 2, 0, 20000, 1, 20000},  // at the threshold every process holds every row
      {20000, 2, 1, 20000, 1, 20000},
      {20001, 2, 0, 20000, 1, 10001},  // one above: ceil(N/2) rows each
      {20001, 2, 1, 20000, 10002, 20001},
      {500000, 1, 0, 20000, 1, 500000},  // one process always holds everything
      {11, 3, 0, 4, 1, 4},
      {11, 3, 1, 4, 5, 8},
      {11, 3, 2, 4, 9, 11},
      {5, 4, 2, 1, 5, 5},  // w = 2: ranks 0..2 hold 1-2, 3-4, 5
      {5, 4, 3, 1, 1, 0},  // the first row would lie beyond N: none
  };
  for (const Case& c : cases) {
    const RelatednessRows rows = relatedness_rows(c.N, c.processes, c.rank, c.split_above);
    EXPECT_EQ(rows.first, c.first) << "N=" << c.N << " P=" << c.processes << " rank=" << c.rank;
    EXPECT_EQ(rows.last, c.last) << "N=" << c.N << " P=" << c.processes << " rank=" << c.rank;
  }
  EXPECT_EQ(relatedness_split_threshold(), 20000);
}

TEST_F(ReadRelatednessTest, ThreeIndividualsGiveTheSymmetricMatrixWithZeroDiagonal) {
  // File pairs (1,1) (1,2) (1,3) (2,2) (2,3) (3,3) = a b c d e f.
  const int16_t a = 500, b = -1200, c = 30000, d = -32767, e = 77, f = 32767;
  use_sample(3);
  write({a, b, c, d, e, f});
  int32_t status = -1;
  ReadRelatedness(1, status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(relatedness_loaded());
  const auto& R = relatedness.related;
  const int16_t rows[3][3] = {{0, b, c}, {b, 0, e}, {c, e, 0}};
  for (int r = 1; r <= 3; ++r) {
    for (int col = 1; col <= 3; ++col) EXPECT_EQ(R(r, col), rows[r - 1][col - 1]) << r << "," << col;
  }
  EXPECT_EQ(relatedness.JA[1], 1);
  EXPECT_EQ(relatedness.JA[2], 3);
  // The extremes come from the stored diagonal values d and f, which the matrix no longer holds.
  EXPECT_EQ(relatedness.minmaxr[1], -32767.0);
  EXPECT_EQ(relatedness.minmaxr[2], 32767.0);
}

// Every entry against its pair, for samples around the progress-line and tile boundaries; the
// diagonal of the file is all 32767, which must reach minmaxr(2) but not the matrix.
TEST_F(ReadRelatednessTest, WholeMatrixHoldsEveryPairAndReportsProgressForLargeSamples) {
  const testing::PairValue value = [](int32_t i, int32_t j) -> int16_t {
    return i == j ? int16_t{32767} : patterned_pair(i, j);
  };
  for (const int32_t N : {1, 2, 599, 601, 999, 1000, 1201}) {
    use_sample(N);
    const std::vector<int16_t> values = upper_triangle(N, value);
    write(values);
    ::testing::internal::CaptureStdout();
    int32_t status = -1;
    ReadRelatedness(0, status);
    const std::string screen = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0) << "N=" << N;
    const auto& R = relatedness.related;
    ASSERT_EQ(R.extent1(), N);
    ASSERT_EQ(R.extent2(), N);
    int64_t wrong = 0;
    for (int32_t c = 1; c <= N; ++c) {
      for (int32_t r = 1; r <= N; ++r) wrong += R(r, c) != expected_entry(value, r, c);
    }
    EXPECT_EQ(wrong, 0) << "N=" << N;
    EXPECT_EQ(relatedness.minmaxr[1], *std::min_element(values.begin(), values.end()));
    EXPECT_EQ(relatedness.minmaxr[2], 32767.0);

    const std::string head = "  Reading & normalising relatedness matrix (" + itod(N) + "*" +
                             itod(N) + ")...\n";
    EXPECT_EQ(screen.substr(0, head.size()), head) << "N=" << N;
    const bool large = N > 999;
    EXPECT_EQ(screen.find("\r  Reading line = 1000") != std::string::npos, large) << "N=" << N;
    const std::string finished = "\r  Finished reading relatedness file\n";
    EXPECT_EQ(screen.ends_with(finished), large) << "N=" << N;
  }
}

// Split rows, exercised on one process by posing as each rank in turn (the loader makes no
// collective call): each rank holds complete rows of the whole matrix, and the same extremes.
TEST_F(ReadRelatednessTest, SplitRowsAreCompleteRowsOfTheWholeMatrix) {
  const int32_t N = 11;
  use_sample(N);
  const std::vector<int16_t> values = upper_triangle(N, patterned_pair);
  write(values);
  set_relatedness_split_threshold(4);
  const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
  for (const int32_t P : {2, 3, 4}) {
    int32_t covered = 0;
    for (int32_t rank = 0; rank < P; ++rank) {
      layout.numthreads = P;
      layout.threadid = rank;
      int32_t status = -1;
      ReadRelatedness(1, status);
      ASSERT_EQ(status, 0);
      const RelatednessRows rows = relatedness_rows(N, P, rank, 4);
      EXPECT_EQ(relatedness.JA[1], rows.first);
      EXPECT_EQ(relatedness.JA[2], rows.last);
      for (int32_t j = rows.first; j <= rows.last; ++j) {
        for (int32_t c = 1; c <= N; ++c) {
          EXPECT_EQ(relatedness.related(j, c), expected_entry(patterned_pair, j, c))
              << "P=" << P << " rank=" << rank << " (" << j << "," << c << ")";
        }
      }
      covered += std::max(0, rows.last - rows.first + 1);
      EXPECT_EQ(relatedness.minmaxr[1], *lowest);
      EXPECT_EQ(relatedness.minmaxr[2], *highest);
    }
    EXPECT_EQ(covered, N) << "P=" << P;
  }
}

TEST_F(ReadRelatednessTest, ANewLoadReplacesTheMatrix) {
  use_sample(3);
  write({1, 2, 3, 4, 5, 6});
  int32_t status = -1;
  ReadRelatedness(1, status);
  ASSERT_EQ(status, 0);
  use_sample(4);
  write(upper_triangle(4, patterned_pair));
  ReadRelatedness(1, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(relatedness.related.extent1(), 4);
  EXPECT_EQ(relatedness.related(4, 2), patterned_pair(2, 4));
  release_relatedness();
  EXPECT_FALSE(relatedness_loaded());
  EXPECT_FALSE(relatedness.related.allocated());
}

// A file that cannot fill the matrix, or that holds more values than the sample has pairs (another
// sample's file), is refused: check mode reports it and leaves no matrix (also none from an
// earlier load); stop-on-error mode stops with the file and its size.
TEST_F(ReadRelatednessTest, MissingShortAndLongFilesAreRefused) {
  const int32_t N = 4;
  const std::vector<int16_t> good = upper_triangle(N, patterned_pair);  // 10 values, 20 bytes
  struct Case {
    const char* what;
    int64_t values;  // -1: no file
  };
  const Case cases[] = {{"missing", -1}, {"empty", 0}, {"one value short", 9},
                        {"one value long", 11}, {"a larger sample", 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_sample(N);
    write(good);
    int32_t status = -1;
    ReadRelatedness(0, status);
    ASSERT_EQ(status, 0);

    std::filesystem::remove(options.rfile1);
    std::string detail = "Cannot open file " + options.rfile1;
    if (c.values >= 0) {
      std::vector<int16_t> v(good);
      v.resize(static_cast<size_t>(c.values), int16_t{3});
      write(v);
      detail = "File " + options.rfile1 + " holds " + std::to_string(2 * c.values) +
               " bytes; 4 individuals need 20 bytes.";
    }
    ::testing::internal::CaptureStdout();
    ReadRelatedness(0, status);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(relatedness_loaded());
    EXPECT_FALSE(relatedness.related.allocated());

    ::testing::internal::CaptureStdout();
    testing::expect_fatal_stop([&] { ReadRelatedness(1, status); },
                               "Error reading relatedness matrix\n" + detail, "ReadRelatedness");
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(relatedness_loaded());
  }
}

TEST_F(ReadRelatednessTest, AMatrixTooLargeForMemoryStopsInBothModes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer aborts on impossible allocations instead of failing them";
#else
  // 2^31 - 1 individuals: 2^62 two-byte entries, more than any address space; the size
  // computation itself must not overflow.
  use_sample(2147483647);
  for (const int32_t mode : {0, 1}) {
    int32_t status = -1;
    testing::expect_fatal_stop(
        [&] { ReadRelatedness(mode, status); },
        "Too many individuals for pairwise relatedness matrix. Out of memory!\n"
        "Please use the assignment probability method and disable K-Means method.",
        "ReadRelatedness");
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(relatedness_loaded());
  }
#endif
}

}  // namespace
}  // namespace grelvantor
