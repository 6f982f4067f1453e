// Admixture-aware kinship on one process: the sizes and texts of the file, the kernels against
// their scalar reference, every pair against a plain double-precision computation (SNP words and
// allele pairs, missing and half-missing genotypes, loci of many alleles), the same file whatever
// the threads, kernel form or pass length, simulated sibs and diverged populations, and the stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/cluster_records.h"
#include "common/output_file.h"
#include "common/parallel.h"
#include "relatedness/kinship_fixture.h"
#include "relatedness/kinship_internal.h"
#include "relatedness/relatedness.h"
#include "support/fatal_capture.h"

namespace grelvantor {
namespace {

using testing::KinshipCase;

// Kinship() with its screen lines captured; returns the file's text.
std::string run_kinship(const std::filesystem::path& dir, std::string* screen = nullptr) {
  ::testing::internal::CaptureStdout();
  Kinship();
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (screen) *screen = out;
  return testing::read_file(dir / "run.Kinship");
}

// The pair values of a case on this process, straight from the sums (no text rounding).
std::vector<double> kinship_values(int32_t N) {
  std::vector<double> t(static_cast<size_t>(N) * N, 0.0);
  kinship::KinshipComputation computation;
  computation.run([&](int32_t i, std::span<const float> num, std::span<const float> den) {
    for (size_t c = 0; c < num.size(); ++c) {
      t[static_cast<size_t>(i - 1) * N + (i - 1) + c] =
          static_cast<double>(num[c]) / (static_cast<double>(den[c]) + 1e-10);
    }
  });
  return t;
}

TEST(KinshipSizes, BlockRowsAndProgressInterval) {
  struct Case {
    int32_t N, loci, rows;
  };
  for (const Case c : {Case{100, 100000, 20}, Case{1000, 100000, 89}, Case{10000, 100000, 398},
                       Case{1, 100000, 2}, Case{2, 100000, 2}, Case{10000, 1000000, 252},
                       Case{5000, 0, 254}}) {
    EXPECT_EQ(kinship::block_rows(c.N, c.loci), c.rows) << c.N << " " << c.loci;
  }
  EXPECT_EQ(kinship::progress_interval(10000), 100001);
  EXPECT_EQ(kinship::progress_interval(3), 333333334);
}

TEST(KinshipText, ValuesAsTheFileShowsThem) {
  const kinship::ValueTexts texts = kinship::build_value_texts();
  struct Case {
    double t;
    bool first;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case c : {Case{0.12345, false, " 0.123"}, Case{0.12345, true, "0.123"},
                       Case{-0.0004, false, " -0.000"}, Case{-0.0004, true, "-0.000"},
                       Case{0.0, true, "0.000"}, Case{-0.0, false, " 0.000"},
                       Case{1.0, false, " 1.000"}, Case{-1.0, true, "-1.000"},
                       Case{0.0005, false, " 0.001"}, Case{-0.0015, false, " -0.002"},
                       Case{0.9996, false, " 1.000"}, Case{1.5, false, " 1.500"},
                       Case{1.5, true, " 1.500"}, Case{-2.25, true, " -2.250"},
                       Case{1.0004, false, " 1.000"}, Case{-999.9991, false, " -999.999"},
                       Case{12345.0, false, " ********"}, Case{nan, true, " NaN"}}) {
    std::string row = "x";
    kinship::append_value_text(row, c.t, c.first, texts);
    EXPECT_EQ(row, std::string("x") + c.text) << c.t << (c.first ? " first" : "");
  }
}

TEST(KinshipKernel, VectorFormGivesTheBitsOfTheScalarForm) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-0.6f, 0.6f);
  for (const int64_t n : {0, 4, 8, 36, 1000}) {
    std::vector<float> row(static_cast<size_t>(2 * n) + 1), cols(static_cast<size_t>(8 * n) + 1);
    for (float& x : row) x = u(rng);
    for (float& x : cols) x = u(rng);
    const float* c[4] = {cols.data(), cols.data() + 2 * n, cols.data() + 4 * n, cols.data() + 6 * n};
    kinship::PairLanes a{}, b{};
    // Two passes, as the pairs with later individuals are added.
    for (const auto& [first, last] : {std::pair<int64_t, int64_t>{0, n / 8 * 4}, {n / 8 * 4, n}}) {
      kinship::add_pair_lanes(row.data(), c, n, first, last, a);
      kinship::add_pair_lanes_scalar(row.data(), c, n, first, last, b);
    }
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << n;
    double ref = 0.0;
    for (int64_t s = 0; s < n; ++s) ref += static_cast<double>(row[static_cast<size_t>(s)]) * c[2][s];
    EXPECT_NEAR(kinship::lane_total(a.num[2]), ref, 1e-4) << n;
  }
}

// Rows against interleaved columns, in two passes as the pairs with later individuals are added:
// the scalar and the wide form give the bits of the four-lane kernel row by row (seven rows: one
// group of four and a rest of three).
TEST(KinshipKernel, InterleavedColumnsGiveTheBitsOfTheFourLaneKernel) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-0.6f, 0.6f);
  const int64_t nrows = 7;
  for (const int64_t n : {4, 36, 1000}) {
    std::vector<float> rows(static_cast<size_t>(2 * n * nrows)), cols(static_cast<size_t>(8 * n));
    for (float& x : rows) x = u(rng);
    for (float& x : cols) x = u(rng);
    const float* c[4] = {cols.data(), cols.data() + 2 * n, cols.data() + 4 * n, cols.data() + 6 * n};
    std::vector<float> quad(static_cast<size_t>(8 * n));
    kinship::interleave_columns(c, n, quad.data());
    std::vector<kinship::PairLanes> lanes(nrows), scalar(nrows), wide(nrows);
    for (const auto& [first, last] : {std::pair<int64_t, int64_t>{0, n / 8 * 4}, {n / 8 * 4, n}}) {
      for (int64_t r = 0; r < nrows; ++r) {
        kinship::add_pair_lanes(rows.data() + 2 * n * r, c, n, first, last, lanes[r]);
      }
      kinship::add_rows_quad_scalar(rows.data(), 2 * n, nrows, quad.data(), n, first, last, scalar.data());
      if (kinship::wide_rows_available()) {
        kinship::add_rows_quad_wide(rows.data(), 2 * n, nrows, quad.data(), n, first, last, wide.data());
      }
    }
    EXPECT_EQ(std::memcmp(scalar.data(), lanes.data(), nrows * sizeof(kinship::PairLanes)), 0) << n;
    if (kinship::wide_rows_available()) {
      EXPECT_EQ(std::memcmp(wide.data(), lanes.data(), nrows * sizeof(kinship::PairLanes)), 0) << n;
    }
  }
}

class KinshipTest : public ::testing::Test {
 protected:
  void load(const KinshipCase& c) {
    kase = c;
    testing::load_kinship_case(c, 1, c.sample.L(), dir.path());
  }
  // Every pair of the file within the text's rounding (0.0005) and the single-precision sums of
  // the plain double-precision kinship.
  void expect_file_near_plain(const std::string& label) {
    const int32_t N = kase.sample.N;
    const std::vector<double> plain = testing::plain_kinship(kase);
    const std::vector<double> sums = kinship_values(N);
    run_kinship(dir.path());
    const std::vector<double> file = testing::read_kinship_file(dir / "run.Kinship", N);
    for (int32_t i = 1; i <= N; ++i) {
      for (int32_t j = i; j <= N; ++j) {
        const size_t at = static_cast<size_t>(i - 1) * N + (j - 1);
        ASSERT_NEAR(sums[at], plain[at], 1e-5) << label << " pair " << i << "," << j;
        ASSERT_NEAR(file[at], plain[at], 0.0005 + 1e-5) << label << " pair " << i << "," << j;
      }
    }
  }
  testing::TempDir dir;
  KinshipCase kase;
};

TEST_F(KinshipTest, EveryPairIsThePlainDoublePrecisionKinship) {
  // SNP words (the last word partly filled) and allele pairs with half-missing genotypes, loci of
  // up to six alleles and loci left with one allele or none.
  struct Case {
    bool snp;
    int32_t N, L, alleles, K;
  };
  for (const Case c : {Case{true, 23, 37, 2, 3}, Case{true, 9, 16, 2, 1}, Case{false, 19, 30, 6, 2},
                       Case{false, 14, 25, 2, 4}}) {
    const std::string label = std::string(c.snp ? "snp" : "general") + " N " + std::to_string(c.N);
    load(testing::random_estimate(testing::simulate(c.snp, c.N, c.L, c.alleles, 11, 0.1, 0.1), c.K, 5));
    expect_file_near_plain(label);
  }
}

TEST_F(KinshipTest, FileLayoutAndAlleleP) {
  load(testing::random_estimate(testing::simulate(true, 5, 20, 2, 3), 2, 1));
  std::string screen;
  const std::string text = run_kinship(dir.path(), &screen);
  std::vector<std::string> header;
  testing::read_kinship_file(dir / "run.Kinship", 5, &header);
  ASSERT_EQ(header.size(), 2u);
  EXPECT_EQ(header[0], "Pairwise kinship between individuals i (row) and j (col), with j >= i and i = 1~5");
  EXPECT_EQ(header[1], "Upper triangle of kinship matrix (n * n, n = 5)");
  // Rows of 5, 4, ..., 1 values, single blanks between them; the first value without its blank
  // unless it lies outside [-1, 1] (random frequencies give self-kinships above 1 here).
  std::istringstream in(text);
  std::string line;
  std::getline(in, line), std::getline(in, line);
  for (int32_t i = 1; i <= 5; ++i) {
    ASSERT_TRUE(std::getline(in, line));
    const bool in_range = std::abs(std::stod(line)) <= 1.0;
    EXPECT_EQ(line.front() == ' ', !in_range) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 5 - i + (in_range ? 0 : 1)) << line;
  }
  EXPECT_FALSE(std::getline(in, line));
  EXPECT_EQ(screen,
            "\nCalculating kinship of 5 individuals with genotypes at 20 loci\n"
            "  Dyad I:J, of a total number of 10 dyads\n\r  Finished kinship inference\n");
  // AlleleP keeps the frequencies of allele 1 of each locus in single precision.
  const Array2<float>& P = clusters.AlleleP;
  ASSERT_EQ(P.extent1(), 2);
  ASSERT_EQ(P.extent2(), 20);
  EXPECT_EQ(P(2, 7), static_cast<float>(kase.p(7, 1, 2)));
}

TEST_F(KinshipTest, OneIndividualAndAnUntypedOne) {
  load(testing::random_estimate(testing::simulate(true, 1, 10, 2, 4, 0.0), 2, 2));
  const std::vector<double> plain = testing::plain_kinship(kase);
  run_kinship(dir.path());
  const std::string text = testing::read_file(dir / "run.Kinship");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_NEAR(testing::read_kinship_file(dir / "run.Kinship", 1)[0], plain[0], 0.00051);

  // Individual 3 untyped everywhere: 0 with everyone, itself included.
  testing::Sample s = testing::simulate(false, 6, 12, 4, 9, 0.0, 0.0);
  for (auto& locus : s.pairs) locus[2] = {0, 0};
  load(testing::random_estimate(s, 3, 4));
  run_kinship(dir.path());
  const std::vector<double> v = testing::read_kinship_file(dir / "run.Kinship", 6);
  for (int32_t i = 1; i <= 6; ++i) {
    const size_t at = i <= 3 ? static_cast<size_t>(i - 1) * 6 + 2 : 2 * 6 + static_cast<size_t>(i - 1);
    EXPECT_EQ(v[at], 0.0) << i;
  }
  const std::string rows = testing::read_file(dir / "run.Kinship");
  EXPECT_NE(rows.find("\n0.000 0.000 0.000 0.000\n"), std::string::npos) << rows;
}

// A genotype with one allele missing at a two-allele locus is untyped: the file is the file of the
// sample with the genotype missing. At a locus of more alleles the known allele counts.
TEST_F(KinshipTest, HalfMissingGenotypeAtATwoAlleleLocusIsUntyped) {
  testing::Sample s = testing::simulate(false, 8, 6, 2, 21, 0.0, 0.0);
  for (auto& locus : s.pairs) locus[1] = {1, 2}, locus[5] = {2, 2};
  s.numallele.assign(6, 2);
  const KinshipCase full = testing::random_estimate(s, 2, 3);
  KinshipCase half = full, none = full;
  half.sample.pairs[2][1] = {0, 2};
  half.sample.pairs[4][5] = {0, 1};
  none.sample.pairs[2][1] = {0, 0};
  none.sample.pairs[4][5] = {0, 0};
  load(half);
  const std::string with_half = run_kinship(dir.path());
  load(none);
  EXPECT_EQ(with_half, run_kinship(dir.path()));
  load(full);
  EXPECT_NE(with_half, run_kinship(dir.path()));

  testing::Sample many = testing::simulate(false, 6, 4, 2, 22, 0.0, 0.0);
  many.numallele.assign(4, 3);
  for (auto& locus : many.pairs) locus[0] = {1, 3};
  KinshipCase known = testing::random_estimate(many, 2, 5);
  known.sample.pairs[1][0] = {0, 3};
  load(known);
  expect_file_near_plain("three alleles, one known");
  KinshipCase missing = known;
  missing.sample.pairs[1][0] = {0, 0};
  const std::string with_known = testing::read_file(dir / "run.Kinship");
  load(missing);
  EXPECT_NE(with_known, run_kinship(dir.path()));
}

// Threads, the scalar kernel and short passes over the slots change no sum: the same file.
TEST_F(KinshipTest, SameFileWhateverThreadsKernelAndPasses) {
  load(testing::random_estimate(testing::simulate(true, 61, 301, 2, 13, 0.1), 3, 8));
  ASSERT_LT(kinship::KinshipComputation().block(), 61);  // several blocks
  const std::string one = run_kinship(dir.path());
  par_set_threads(3);
  layout.ompthd = 3;
  EXPECT_EQ(run_kinship(dir.path()), one);
  kinship::set_chunk_slots(8);
  EXPECT_EQ(run_kinship(dir.path()), one);
  kinship::set_vector_kernel(false);
  EXPECT_EQ(run_kinship(dir.path()), one);
}

// Full sibs about 0.25 and every individual with itself about 0.5; unrelated individuals of two
// populations apart by Fst 0.2 about 0, where one cluster with pooled frequencies makes them
// clearly negative (and unrelated members of one population positive).
TEST_F(KinshipTest, SimulatedSibsAndDivergedPopulations) {
  const int32_t unrelated = 12, sibs = 5, admixed = 4;
  const testing::TwoPopulations t =
      testing::simulate_two_populations(unrelated, sibs, admixed, 2000, 0.2, 17);
  const int32_t N = t.truth.sample.N;
  auto mean_of = [&](const std::vector<double>& v, auto&& keep) {
    double sum = 0.0;
    int32_t n = 0;
    for (int32_t i = 1; i <= N; ++i) {
      for (int32_t j = i; j <= N; ++j) {
        if (keep(i, j)) sum += v[static_cast<size_t>(i - 1) * N + (j - 1)], ++n;
      }
    }
    return sum / n;
  };
  auto pop = [&](int32_t i) { return t.population[static_cast<size_t>(i - 1)]; };
  auto across = [&](int32_t i, int32_t j) { return i < j && pop(i) * pop(j) == 2; };
  auto within = [&](int32_t i, int32_t j) { return i < j && j <= unrelated; };
  auto self = [](int32_t i, int32_t j) { return i == j; };
  auto sib = [&](int32_t i, int32_t j) {
    for (const auto& p : t.sib_pairs) {
      if (p[0] == i && p[1] == j) return true;
    }
    return false;
  };

  load(t.truth);
  run_kinship(dir.path());
  const std::vector<double> v = testing::read_kinship_file(dir / "run.Kinship", N);
  EXPECT_NEAR(mean_of(v, self), 0.5, 0.03);
  EXPECT_NEAR(mean_of(v, sib), 0.25, 0.03);
  EXPECT_NEAR(mean_of(v, across), 0.0, 0.01);
  EXPECT_NEAR(mean_of(v, within), 0.0, 0.01);

  load(t.pooled);
  run_kinship(dir.path());
  const std::vector<double> pooled = testing::read_kinship_file(dir / "run.Kinship", N);
  EXPECT_LT(mean_of(pooled, across), -0.06);
  EXPECT_GT(mean_of(pooled, within), 0.06);
}

TEST_F(KinshipTest, FilesThatCannotBeWrittenStopTheProgram) {
  load(testing::random_estimate(testing::simulate(true, 4, 8, 2, 6), 2, 6));
  testing::CaptureFatal capture;
  const std::string name = (dir / "run.Kinship").string();
  // A file that cannot be created: the disk refuses it, or its folder is missing.
  set_output_failure_for_tests(".Kinship");
  ::testing::internal::CaptureStdout();
  testing::expect_fatal_stop([] { Kinship(); }, "Cannot create the kinship file " + name, "Kinship");
  set_output_failure_for_tests("");
  context.croutfile = (dir / "absent" / "run").string();
  testing::expect_fatal_stop(
      [] { Kinship(); }, "Cannot create the kinship file " + context.croutfile + ".Kinship", "Kinship");
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(std::filesystem::exists(name));
}

}  // namespace
}  // namespace grelvantor
