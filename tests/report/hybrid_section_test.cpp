// The report's hybrid-class table in the three output size classes, with the posteriors in
// memory (N <= 1000) or read from the stream (N > 1000), and the stream's failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/hybrid_migration_result.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "hybrid/hybrid.h"
#include "report/binary_fields.h"
#include "report/report_sections.h"
#include "run/text.h"
#include "support/fatal_capture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

// Fixture that fills the shared run globals (options, context, sample, hybrids) for a small hybrid
// run and turns write_hybrid_section's output into text lines. Each test calls start before
// setting any posterior, and a second start begins a fresh run within the same test.
class HybridSectionTest : public ::testing::Test {
 protected:
  // N individuals labelled "Ind<i>" (individual 2 "LongLabel22"), K clusters, candidates
  // (1, 2, 0, 0) for odd and (2, 1, 0, 0) for even individuals, every posterior AAAA = 1.
  void start(int32_t N, int32_t K) {
    options.Model = 3;
    options.numindiv = N;
    options.cnumindiv = itod(N);
    context.numpop = K;
    context.cnumpop = itod(K);
    context.croutfile = (dir / "out_K_2_R_1").string();
    sample.IndivID.clear();
    // Individual 2's label has 11 characters, matching maxlenindivid below, so the fixed-width
    // label column is 12 wide; every other label is shorter.
    for (int32_t i = 1; i <= N; ++i) sample.IndivID.push_back(i == 2 ? "LongLabel22" : "Ind" + itod(i));
    sample.maxlenindivid = 11;
    // Rows 1 to 4 hold the candidate populations printed as A= to D=; rows 3 and 4 stay 0, hence
    // C=0 D=0 in every row.
    hybrids.indip.resize(1, 4, 1, N, 0);
    for (int32_t i = 1; i <= N; ++i) {
      hybrids.indip(1, i) = i % 2 == 1 ? 1 : 2;
      hybrids.indip(2, i) = i % 2 == 1 ? 2 : 1;
    }
    // 55 classes per individual, stored individual by individual. All start at zero with class 1
    // (AAAA) set to 1, so each test overwrites only the values it checks.
    posteriors.assign(static_cast<size_t>(55) * N, 0.0f);
    for (int32_t i = 1; i <= N; ++i) posterior(1, i) = 1.0f;
  }
  // Maps 1-based class c of 1-based individual i into the flat vector: class 5 of individual 2 is
  // index 1 x 55 + 4 = 59.
  float& posterior(size_t c, int32_t i) { return posteriors[static_cast<size_t>(i - 1) * 55 + c - 1]; }
  std::vector<std::string> write_section() {
    const int32_t N = options.numindiv;
    // With at most 1000 individuals the section takes the posteriors from hybrids.hybrid; above
    // that it reads them from the stream file, written here as 32-bit floats in the same order.
    if (N <= 1000) {
      hybrids.hybrid.resize(1, 55, 1, N);
      hybrids.hybrid.vec() = posteriors;
    } else {
      ByteBuffer bytes;
      for (float v : posteriors) put_f32(bytes, v);
      testing::write_file(hybrid_file_name(), bytes);
    }
    const std::string path = (dir / "report").string();
    {
      OutputFile report(path);
      ::testing::internal::CaptureStdout();
      write_hybrid_section(report);
      screen = ::testing::internal::GetCapturedStdout();
      EXPECT_TRUE(report.commit());
    }
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static std::string repeat(const std::string& text, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += text;
    return out;
  }
  std::vector<float> posteriors;
  std::string screen;
  testing::TempDir dir;
};

// The 55 class codes, each right-aligned in a field of 6, as they close the fixed-width header
// line.
const char* const kCodesIn6 =
    "  AAAA  BBBB  CCCC  DDDD  AABB  AACC  AADD  BBCC  BBDD  CCDD  ABAB  ACAC  ADAD  BCBC  BDBD"
    "  CDCD  AAAB  AAAC  AAAD  BBBA  BBBC  BBBD  CCCA  CCCB  CCCD  DDDA  DDDB  DDDC  AABC  AABD"
    "  AACD  BBAC  BBAD  BBCD  CCAB  CCAD  CCBD  DDAB  DDAC  DDBC  ABAC  ABAD  ACAD  ABBC  ABBD"
    "  BCBD  ACBC  ACCD  BCCD  ADBD  ADCD  BDCD  ABCD  ACBD  ADBC";

TEST_F(HybridSectionTest, FixedWidthRowsInSizeClassZero) {
  start(3, 2);
  // Individual 1: AAAA 0.25, AABB 0.7496 (0.750), ABAB 0.0004 (0.000); individual 2 pure.
  posterior(1, 1) = 0.25f;
  posterior(5, 1) = 0.7496f;
  posterior(11, 1) = 0.0004f;
  const std::vector<std::string> lines = write_section();
  // Two blank lines, the dashed title, two explanation lines, the column header and one row per
  // individual.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "---------------------");
  EXPECT_EQ(lines[3], "Hybrid class analysis");
  EXPECT_EQ(lines[4], "---------------------");
  EXPECT_EQ(lines[5],
            "Probability of inferred hybrid class of each individual (Maximum 4 parental "
            "populations (A,B,C,D), Minimal parental contribution = 0.25)");
  EXPECT_EQ(lines[6],
            "\"ABCD\" means the individual's paternal grandparents are in populations A & B, "
            "maternal grandparents are in populations C & D");
  // wI = 5, wL = 12 (longest label 11, plus one), wP = 6.
  EXPECT_EQ(lines[7], std::string("Index     IndivID Pop_A Pop_B Pop_C Pop_D") + kCodesIn6);
  // 0.7496 prints as 0.750 and 0.0004 as 0.000; classes 2 to 4 lie between AAAA and AABB, hence
  // three zeros before 0.750.
  EXPECT_EQ(lines[8], "    1        Ind1 A=1   B=2   C=0   D=0   0.250" + repeat(" 0.000", 3) +
                          " 0.750" + repeat(" 0.000", 50));
  EXPECT_EQ(lines[9], "    2 LongLabel22 A=2   B=1   C=0   D=0   1.000" + repeat(" 0.000", 54));
  EXPECT_EQ(lines[10].substr(0, 18), "    3        Ind3 ");
  EXPECT_EQ(screen, "Writing to file, hybrid classes...\n");
}

TEST_F(HybridSectionTest, CompactRowsInSizeClassesOneAndTwo) {
  // K x N = 1,000,000: blank-separated texts, values still as 0.000; K x N = 100,000,000:
  // integers, and a row whose first class rounds to 1000 ends in zeros without looking further.
  start(1000, 1000);
  posterior(1, 1) = 0.25f;
  posterior(5, 1) = 0.75f;
  std::vector<std::string> lines = write_section();
  // The 8 lines before the rows, then one row per individual.
  ASSERT_EQ(lines.size(), 1008u);
  EXPECT_EQ(lines[5].substr(0, 30), "Probability (*1) of inferred h");
  // wP would be 7 here, but the compact header puts the populations in 6 and the codes in 5.
  std::string codes5;
  for (std::string_view code : kHybridClassCodes) codes5 += " " + std::string(code);
  EXPECT_EQ(lines[7], "Index     IndivID Pop_A Pop_B Pop_C Pop_D" + codes5);
  EXPECT_EQ(lines[8], "1 Ind1 A=1 B=2 C=0 D=0 0.250" + repeat(" 0.000", 3) + " 0.750" +
                          repeat(" 0.000", 50));
  EXPECT_EQ(lines[9], "2 LongLabel22 A=2 B=1 C=0 D=0 1.000" + repeat(" 0.000", 54));

  start(1000, 100000);
  posterior(1, 1) = 0.25f;
  posterior(5, 1) = 0.75f;
  // Individual 2's AAAA text is 1000, so the 0.0004 in class 2 is not looked at and the other 54
  // texts print 0.
  posterior(1, 2) = 0.9996f;
  posterior(2, 2) = 0.0004f;
  posterior(1, 3) = 0.0f;
  posterior(20, 3) = 0.3335f;
  // Individual 3 has AAAA 0 and its values in classes 11 and 20: ten zeros, 667, eight zeros, 334,
  // then 35 zeros, 55 texts in all.
  posterior(11, 3) = 0.6665f;
  lines = write_section();
  EXPECT_EQ(lines[5].substr(0, 33), "Probability (*1000) of inferred h");
  EXPECT_EQ(lines[8], "1 Ind1 A=1 B=2 C=0 D=0 250 0 0 0 750" + repeat(" 0", 50));
  EXPECT_EQ(lines[9], "2 LongLabel22 A=2 B=1 C=0 D=0 1000" + repeat(" 0", 54));
  EXPECT_EQ(lines[10], "3 Ind3 A=1 B=2 C=0 D=0" + repeat(" 0", 10) + " 667" + repeat(" 0", 8) +
                           " 334" + repeat(" 0", 35));
}

TEST_F(HybridSectionTest, StreamReadInBlocksAndDeleted) {
  // 1001 individuals exceed the in-memory limit, so the posteriors go through the stream file; the
  // last individual has AABB = 1 instead of AAAA.
  start(1001, 2);
  posterior(5, 1001) = 1.0f;
  posterior(1, 1001) = 0.0f;
  const std::vector<std::string> lines = write_section();
  ASSERT_EQ(lines.size(), 8u + 1001u);
  EXPECT_EQ(lines[8].substr(0, 47), "    1        Ind1 A=1   B=2   C=0   D=0   1.000");
  EXPECT_EQ(lines.back(), " 1001     Ind1001 A=1   B=2   C=0   D=0  " + repeat(" 0.000", 4) +
                              " 1.000" + repeat(" 0.000", 50));
  // The section deletes the stream file once it has read it.
  EXPECT_FALSE(std::filesystem::exists(hybrid_file_name()));
  // N = 1000 leaves nothing to delete and never looks for a stream.
  start(1000, 2);
  EXPECT_EQ(write_section().size(), 8u + 1000u);
}

TEST_F(HybridSectionTest, MissingStreamStopsTheReport) {
  // write_section is not called, so no stream file exists and opening it stops the run in routine
  // Output.
  testing::CaptureFatal capture;
  start(1001, 2);
  const std::string path = (dir / "report").string();
  OutputFile report(path);
  ::testing::internal::CaptureStdout();
  testing::expect_fatal_stop([&] { write_hybrid_section(report); },
                             "Error openning file " + hybrid_file_name() + " to read.", "Output");
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // the unfinished report is dropped
}

TEST_F(HybridSectionTest, NothingBelowModelThree) {
  start(3, 2);
  options.Model = 2;
  // With Model 2 the section writes no line and prints no screen message.
  EXPECT_TRUE(write_section().empty());
  EXPECT_EQ(screen, "");
}

}  // namespace
}  // namespace grelvantor
