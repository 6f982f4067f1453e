// The relatedness driver: the two files and their layout, the screen lines of the blocks, the
// block sizes, and the reuse of an existing file: only one of exactly this sample's size whose
// side file (when there is one) matches this run's data and estimator.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/relatedness_matrix.h"
#include "relatedness/relatedness.h"
#include "relatedness/relatedness_fixture.h"
#include "relatedness/relatedness_internal.h"
#include "support/fatal_capture.h"
#include "support/process.h"
#include "support/relatedness_file.h"

namespace grelvantor {
namespace {

namespace fs = std::filesystem;
using testing::Encoding;
using testing::Pair;
using testing::Sample;

std::vector<int16_t> binary_values(const fs::path& path) {
  const std::string bytes = testing::read_file(path);
  std::vector<int16_t> v;
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
    v.push_back(static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(bytes[k]) |
                                                           (static_cast<unsigned char>(bytes[k + 1]) << 8))));
  }
  return v;
}

class RelatednessDriverTest : public ::testing::Test {
 protected:
  void TearDown() override {
    set_relatedness_word_kernels(true);
    set_output_failure_for_tests("");
    release_relatedness();
    testing::reset_records();
  }
  fs::path binary() const { return dir / "rel.Relatedness1"; }
  fs::path text() const { return dir / "rel.Relatedness"; }
  fs::path info() const { return dir / "rel.Relatedness1.info"; }
  // Relatedness() on the loaded sample; returns the screen text.
  std::string run(int32_t qfindmthd = 0) {
    options.qfindmthd = qfindmthd;
    ::testing::internal::CaptureStdout();
    Relatedness();
    return ::testing::internal::GetCapturedStdout();
  }
  testing::TempDir dir;
};

// Seven individuals with an untyped one, opposite homozygotes and a pair sharing no locus.
Sample small_sample(bool snp) {
  constexpr Pair M{0, 0}, A{1, 1}, B{2, 2}, H{1, 2};
  return testing::make_sample(snp, {{A, M, M, A, B, H, B},
                                    {M, H, M, M, M, A, H},
                                    {M, B, M, M, M, B, A},
                                    {H, A, M, B, A, H, H}});
}

TEST_F(RelatednessDriverTest, WritesBothFilesRowByRow) {
  for (int32_t method : {1, 2}) {
    SCOPED_TRACE("estimator " + std::to_string(method));
    const Sample s = small_sample(true);
    testing::load_for_relatedness(s, Encoding::snp_words, dir.path(), method);
    const std::string screen = run();
    const int32_t N = s.N;
    const std::vector<int16_t> want = testing::reference_relatedness(s, method);

    // Binary: the upper triangle with its diagonal, row by row, nothing else.
    const std::vector<int16_t> values = binary_values(binary());
    ASSERT_EQ(values.size(), static_cast<size_t>(N * (N + 1) / 2));
    std::vector<int16_t> got(static_cast<size_t>(N * N), -32768);
    size_t k = 0;
    for (int32_t i = 1; i <= N; ++i) {
      for (int32_t j = i; j <= N; ++j) got[static_cast<size_t>((i - 1) * N + j - 1)] = values[k++];
    }
    testing::expect_within_one_unit(got, want, N, "file");

    // Text: two header lines, then each row's label and values.
    const std::vector<std::string> lines = testing::lines_of(testing::read_file(text()));
    ASSERT_EQ(lines.size(), static_cast<size_t>(N + 2));
    EXPECT_EQ(lines[0], "Inferred pairwise relatedness between an individual in a row (i) and an "
                        "individual in a column (j>=i)");
    EXPECT_EQ(lines[1], std::string("  Individuals in both row i and column j are ordered as in the "
                                    "genotype data. Values are r(i,j)*32767. Estimator = ") +
                            (method == 1 ? "DOLV" : "LynchRitland"));
    k = 0;
    for (int32_t i = 1; i <= N; ++i) {
      std::string row = "I" + std::to_string(i);
      for (int32_t j = i; j <= N; ++j) row += " " + std::to_string(values[k++]);
      EXPECT_EQ(lines[static_cast<size_t>(i + 1)], row);
    }
    if (method == 1) {
      EXPECT_NE(lines[5].find(" -32767"), std::string::npos);  // 4 and 5: opposite homozygotes
    }

    EXPECT_NE(screen.find("----------------------------------\nComputing pairwise relatedness...\n"
                          "----------------------------------\n"),
              std::string::npos);
    EXPECT_NE(screen.find(std::string("  Calculating relatedness (") +
                          (method == 1 ? "Dolv" : "LynchRitland") +
                          " estimator) between individuals X-Y with individuals 1-7\n"),
              std::string::npos);
    EXPECT_NE(screen.find("\r  1-7"), std::string::npos);
    EXPECT_NE(screen.find("\r  Relatedness estimates written to file: " + text().string() + "        \n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(info()));
    // The SNP words are back in their normal layout.
    EXPECT_TRUE(genotypes.IndivGtype2.allocated());
    EXPECT_FALSE(genotypes.indivgtype1.allocated());
  }
}

TEST_F(RelatednessDriverTest, BlockPrefixesAndSizes) {
  const Sample s = testing::simulate(false, 120, 3, 3, 9u);
  testing::load_for_relatedness(s, Encoding::byte_codes, dir.path());
  const std::string screen = run();
  for (const char* prefix : {"\r  1-50", "\r  51-100", "\r  101-120"}) {
    EXPECT_NE(screen.find(prefix), std::string::npos) << prefix;
  }
  EXPECT_EQ(screen.find("\r  101-150"), std::string::npos);
  struct Case {
    int32_t N, threads, rows;
  };
  for (const Case c : {Case{12000, 4, 10}, Case{12001, 4, 1}, Case{12001, 1, 50}, Case{1000000, 1, 50},
                       Case{1000001, 1, 1}, Case{5, 2, 10}}) {
    EXPECT_EQ(relatedness_block_rows(c.N, c.threads), c.rows) << c.N << " " << c.threads;
  }
}

TEST_F(RelatednessDriverTest, OneIndividual) {
  const Sample s = testing::make_sample(true, {{Pair{1, 2}}, {Pair{1, 1}}});
  testing::load_for_relatedness(s, Encoding::snp_words, dir.path());
  run();
  EXPECT_EQ(binary_values(binary()), std::vector<int16_t>{32767});
  EXPECT_EQ(testing::lines_of(testing::read_file(text())).size(), 3u);
}

TEST_F(RelatednessDriverTest, ReusesOnlyAFileThatFitsThisRun) {
  const Sample s = small_sample(false);
  testing::load_for_relatedness(s, Encoding::byte_codes, dir.path());
  run();
  const std::string original = testing::read_file(binary());
  const int32_t N = s.N;
  const std::string valid = "\r  Relatedness file exists. It is valid and no computation needed.\n";
  const std::string invalid =
      "\r  Relatedness file exists but is invalid/incomplete. Recomputation initiated.\n";

  // The same run again: reused, nothing written.
  fs::last_write_time(text(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto stamp = fs::last_write_time(text());
  std::string screen = run();
  EXPECT_NE(screen.find("\r  Relatedness file exists. Checking validity...\n" + valid), std::string::npos);
  EXPECT_EQ(screen.find("Calculating"), std::string::npos);
  EXPECT_EQ(fs::last_write_time(text()), stamp);

  // One value short, or one value too many (a larger sample): recomputed and replaced.
  for (const size_t size : {original.size() - 2, original.size() + 2}) {
    testing::write_file(binary(), std::string(size, '\x01'));
    screen = run();
    EXPECT_NE(screen.find(invalid), std::string::npos) << size;
    EXPECT_EQ(testing::read_file(binary()), original) << size;
  }

  // A side file of other data or of the other estimator: recomputed. No side file: reused.
  const std::string good_info = testing::read_file(info());
  const std::string foreign(static_cast<size_t>(N * (N + 1)), '\x02');
  for (const std::string& side : {good_info.substr(0, good_info.size() - 3) + "00\n",
                                  std::string("individuals 7\n")}) {
    testing::write_file(binary(), foreign);
    testing::write_file(info(), side);
    EXPECT_NE(run().find(invalid), std::string::npos);
    EXPECT_EQ(testing::read_file(binary()), original);
    EXPECT_EQ(testing::read_file(info()), good_info);
  }
  options.Mthd_R = 2;
  EXPECT_NE(run().find(invalid), std::string::npos);
  options.Mthd_R = 1;
  run();
  fs::remove(info());
  testing::write_file(binary(), foreign);
  EXPECT_NE(run().find(valid), std::string::npos);
  EXPECT_EQ(testing::read_file(binary()), foreign);
  EXPECT_FALSE(fs::exists(info()));  // a reused file gets no side file

  // The side file follows the genotypes: one genotype changed, and the file is recomputed.
  fs::remove(binary());
  run();
  genotypes.indivgtype3l(4, 1) = genotypes.indivgtype3l(5, 1);
  genotypes.indivgtype(1, 1, 4) = genotypes.indivgtype(1, 1, 5);
  genotypes.indivgtype(2, 1, 4) = genotypes.indivgtype(2, 1, 5);
  set_genotype_check_values();
  EXPECT_NE(run().find(invalid), std::string::npos);
}

TEST_F(RelatednessDriverTest, WithRelatednessMovesAValidFileStaysLoaded) {
  const Sample s = small_sample(true);
  testing::load_for_relatedness(s, Encoding::snp_words, dir.path());
  run(1);
  EXPECT_FALSE(relatedness_loaded());  // computed: the main program loads it
  const std::string screen = run(1);
  EXPECT_NE(screen.find("  Reading & normalising relatedness matrix (7*7)...\n"), std::string::npos);
  ASSERT_TRUE(relatedness_loaded());
  EXPECT_EQ(relatedness.related(1, 1), 0);
  EXPECT_EQ(relatedness.minmaxr[2], 32767.0);

  testing::write_file(binary(), testing::read_file(binary()).substr(2));
  run(1);
  EXPECT_FALSE(relatedness_loaded());
}

// A file that cannot be written stops the program before the estimate starts.
TEST_F(RelatednessDriverTest, AFileThatCannotBeWrittenStopsAndLeavesNoPartFile) {
  const Sample s = small_sample(true);
  testing::load_for_relatedness(s, Encoding::snp_words, dir.path());
  set_output_failure_for_tests(".Relatedness1");
  testing::CaptureFatal capture;
  ::testing::internal::CaptureStdout();
  testing::expect_fatal_stop([] { Relatedness(); },
                             "Cannot create the relatedness file " + binary().string(),
                             "Relatedness");
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(binary()));
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find("Relatedness1."), std::string::npos) << entry.path();
  }
}

// The side file guards later reuse: one that cannot be written stops the program like the other
// two, and no binary file is left that a later start could take without it; the earlier,
// non-matching pair is gone as well. The next start computes the whole set.
TEST_F(RelatednessDriverTest, ASideFileThatCannotBeWrittenStopsBeforeTheBinaryFileIsInPlace) {
  const Sample s = small_sample(true);
  testing::load_for_relatedness(s, Encoding::snp_words, dir.path());
  const int32_t N = s.N;
  testing::write_file(binary(), std::string(static_cast<size_t>(N * (N + 1)), '\x01'));
  testing::write_file(info(), "individuals 7\nloci 4\nestimator LynchRitland\ngenotypes 0\n");
  set_output_failure_for_tests(".Relatedness1.info");
  {
    testing::CaptureFatal capture;
    ::testing::internal::CaptureStdout();
    testing::expect_fatal_stop([] { Relatedness(); },
                               "Error in writing relatedness file, " + info().string() + "!",
                               "Relatedness");
    ::testing::internal::GetCapturedStdout();
  }
  EXPECT_FALSE(fs::exists(binary()));
  EXPECT_FALSE(fs::exists(info()));
  set_output_failure_for_tests("");

  testing::load_for_relatedness(s, Encoding::snp_words, dir.path());
  const std::string screen = run();
  EXPECT_NE(screen.find("Calculating"), std::string::npos);
  EXPECT_EQ(binary_values(binary()).size(), static_cast<size_t>(N * (N + 1) / 2));
  EXPECT_TRUE(fs::exists(text()));
  EXPECT_TRUE(fs::exists(info()));
}

}  // namespace
}  // namespace grelvantor
