// The frequency-prior decision on small relatedness files written here (signed 16-bit values,
// little-endian, the upper triangle with the diagonal, row by row).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "run/setup.h"
#include "support/fatal_capture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::TempDir;

// Writes the relatedness file of n individuals: the diagonal `diagonal`, pair (i, j) value(i, j).
void write_relatedness(const std::filesystem::path& path, int32_t n, int16_t diagonal,
                       const std::function<int16_t(int32_t, int32_t)>& value, int64_t drop_last = 0) {
  std::string bytes;
  auto put = [&bytes](int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    bytes.push_back(static_cast<char>(u & 0xff));
    bytes.push_back(static_cast<char>(u >> 8));
  };
  for (int32_t i = 1; i <= n; ++i) {
    put(diagonal);
    for (int32_t j = i + 1; j <= n; ++j) put(value(i, j));
  }
  bytes.resize(bytes.size() - static_cast<size_t>(2 * drop_last));
  testing::write_file(path, bytes);
}

// Undecided prior, neutral inbreeding summary (the inbreeding rule does not fire).
void reset(int32_t n, const std::string& file) {
  options.FrePrior = 0;
  options.numindiv = n;
  options.cnumindiv = std::to_string(n);
  options.rfile1 = file;
  inbreeding.meaninb = 0.05f;
  inbreeding.numnegf = 0;
  inbreeding.highinb = 0.2f;
  genotypes.maxnumallele = 2;
}

TEST(SetFrePrior, GivenPriorIsKeptWithoutReading) {
  for (int32_t given : {1, 2}) {
    reset(10, "/nonexistent/none.Relatedness1");
    options.FrePrior = given;
    SetFrePrior();
    EXPECT_EQ(options.FrePrior, given);
  }
  // Too many individuals for the matrix: the unequal prior, nothing read.
  reset(65537, "/nonexistent/none.Relatedness1");
  SetFrePrior();
  EXPECT_EQ(options.FrePrior, 2);
  // One fewer is still processed: it looks for the file.
  reset(65536, "/nonexistent/none.Relatedness1");
  testing::expect_fatal_stop([] { SetFrePrior(); },
                             "Error openning relatedness file: /nonexistent/none.Relatedness1",
                             "SetFrePrior");
}

// The mean of the m = nint(sqrt(1 + N(N-1)/2)) largest ratios against 0.25. With the diagonal
// 16384 a value of 4096 is a ratio of exactly 0.25, which does not give the equal prior alone.
TEST(SetFrePrior, MeanOfTheLargestRatios) {
  TempDir dir;
  const auto file = (dir / "run.Relatedness1").string();
  struct Case {
    const char* name;
    int32_t n;
    int16_t diagonal;
    std::function<int16_t(int32_t, int32_t)> value;
    int32_t want;
  };
  const Case cases[] = {
      {"all pairs at 0.5", 6, 32767, [](int32_t, int32_t) -> int16_t { return 16384; }, 1},
      {"exactly 0.25", 6, 16384, [](int32_t, int32_t) -> int16_t { return 4096; }, 2},
      {"just above 0.25", 6, 16384, [](int32_t, int32_t) -> int16_t { return 4100; }, 1},
      {"325 and below or negative never count", 8, 32767,
       [](int32_t i, int32_t j) -> int16_t { return (i + j) % 2 ? 325 : -30000; }, 2},
      // Only two pairs above the threshold (fewer than m = 5): mean over them, (0.9 + 0.2)/2.
      {"fewer kept values than m", 6, 10000,
       [](int32_t i, int32_t j) -> int16_t { return i == 1 && j == 2 ? 9000 : (i == 3 && j == 4 ? 2000 : 0); }, 1},
      // N = 10 gives m = 7: seven pairs at 0.3 among 45 decide, not the bulk at 0.04; with five
      // at 0.3 the mean of the largest seven, (5 x 0.3 + 2 x 0.04) / 7, stays below 0.25.
      {"largest seven of forty-five", 10, 10000,
       [](int32_t i, int32_t j) -> int16_t { return j == i + 1 && i <= 7 ? 3000 : 400; }, 1},
      {"largest seven, two short", 10, 10000,
       [](int32_t i, int32_t j) -> int16_t { return j == i + 1 && i <= 5 ? 3000 : 400; }, 2},
      {"a single individual", 1, 32767, [](int32_t, int32_t) -> int16_t { return 0; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_relatedness(file, c.n, c.diagonal, c.value);
    reset(c.n, file);
    SetFrePrior();
    EXPECT_EQ(options.FrePrior, c.want);
  }
}

// The partial selection finds the m largest of many random ratios: the decision flips exactly
// where the mean of the largest m crosses 0.25.
TEST(SetFrePrior, SelectionMatchesASortOnRandomValues) {
  TempDir dir;
  const auto file = (dir / "run.Relatedness1").string();
  const int32_t n = 60;
  const int64_t m = std::llround(std::sqrt(1.0 + 0.5 * n * (n - 1)));
  std::mt19937 rng(5);
  for (int trial = 0; trial < 12; ++trial) {
    std::vector<int16_t> values;
    const int32_t top = 6000 + 1000 * trial;
    for (int32_t p = 0; p < n * (n - 1) / 2; ++p) values.push_back(static_cast<int16_t>(rng() % top) - 2000);
    size_t next = 0;
    write_relatedness(file, n, 20000, [&](int32_t, int32_t) { return values[next++]; });
    std::vector<double> ratios;
    for (int16_t v : values)
      if (v > 325) ratios.push_back(v / 20000.0);
    std::sort(ratios.rbegin(), ratios.rend());
    const size_t used = std::min<size_t>(static_cast<size_t>(m), ratios.size());
    const double mean = std::accumulate(ratios.begin(), ratios.begin() + static_cast<long>(used), 0.0) / static_cast<double>(used);
    if (std::fabs(mean - 0.25) < 1e-4) continue;
    reset(n, file);
    SetFrePrior();
    EXPECT_EQ(options.FrePrior, mean > 0.25 ? 1 : 2) << "trial " << trial << " mean " << mean;
  }
}

// Without close relatives the inbreeding rule decides: all four conditions give the equal prior,
// any one failing the unequal prior.
TEST(SetFrePrior, InbreedingRule) {
  TempDir dir;
  const auto file = (dir / "run.Relatedness1").string();
  write_relatedness(file, 10, 32767, [](int32_t, int32_t) -> int16_t { return 0; });
  struct Case {
    float meaninb;
    int32_t numnegf;
    float highinb;
    int32_t maxnumallele;
    int32_t want;
  };
  const Case cases[] = {{0.004f, 3, 0.009f, 3, 1}, {0.005f, 3, 0.009f, 3, 2}, {0.004f, 2, 0.009f, 3, 2},
                        {0.004f, 3, 0.01f, 3, 2},  {0.004f, 3, 0.009f, 2, 2}};
  for (const Case& c : cases) {
    reset(10, file);
    inbreeding.meaninb = c.meaninb;
    inbreeding.numnegf = c.numnegf;
    inbreeding.highinb = c.highinb;
    genotypes.maxnumallele = c.maxnumallele;
    SetFrePrior();
    EXPECT_EQ(options.FrePrior, c.want) << c.meaninb << " " << c.numnegf << " " << c.highinb << " " << c.maxnumallele;
  }
}

TEST(SetFrePrior, BadFilesStopWithTheirMessage) {
  TempDir dir;
  const auto file = (dir / "run.Relatedness1").string();
  reset(5, file);
  testing::expect_fatal_stop([] { SetFrePrior(); }, "Error openning relatedness file: " + file, "SetFrePrior");

  write_relatedness(file, 5, 32767, [](int32_t, int32_t) -> int16_t { return 100; }, 1);
  reset(5, file);
  testing::expect_fatal_stop([] { SetFrePrior(); }, "Error reading relatedness matrix", "SetFrePrior");

  write_relatedness(file, 5, 0, [](int32_t, int32_t) -> int16_t { return 100; });
  reset(5, file);
  testing::expect_fatal_stop([] { SetFrePrior(); },
                             "Error reading relatedness matrix: diagonal value 0 in row 1 of " + file +
                                 " (expected a positive value)",
                             "SetFrePrior");

  // A longer file is read only up to N(N+1)/2 values.
  write_relatedness(file, 6, 32767, [](int32_t, int32_t) -> int16_t { return 16384; });
  reset(5, file);
  SetFrePrior();
  EXPECT_EQ(options.FrePrior, 1);
}

// The screen record of the decision: the texts, their order and the progress every 1000 rows.
TEST(SetFrePrior, ScreenRecord) {
  TempDir dir;
  const auto file = (dir / "run.Relatedness1").string();
  struct Case {
    int32_t n;
    std::string want;
  };
  const Case cases[] = {
      {5,
       "\n  Determining frequency prior from relatedness distribution: 10 pairs of individuals.\n"
       "  Reading 10 relatedness values...\n"
       "  Ordering pairwise relatedness values...\n"},
      {1000,
       "\n  Determining frequency prior from relatedness distribution: 499500 pairs of individuals.\n"
       "  Reading 499500 relatedness values...\n"
       "\r  Reading line = 1000"
       "\r  Done for lines 1 ~ 1000\n"
       "  Ordering pairwise relatedness values...\n"},
      {65537,
       "\n  With 65537 individuals, the pairwise relatedness matrix  is too large to be used in "
       "determining frequency prior.\n  The default prior (unequal frequency) will be used.\n"},
  };
  const bool was_zero = layout.thd0q;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    if (c.n < 65537) write_relatedness(file, c.n, 32767, [](int32_t, int32_t) -> int16_t { return 400; });
    reset(c.n, file);
    layout.thd0q = true;
    ::testing::internal::CaptureStdout();
    SetFrePrior();
    const std::string out = ::testing::internal::GetCapturedStdout();
    layout.thd0q = was_zero;
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace grelvantor
