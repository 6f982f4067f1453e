// The result file read back the way the rest of the program reads it: the label standardisation
// of later runs reads the admixture table (in every output size class) with its own reader, and
// the summary across K finds the clustering and admixture lines and the F-statistics table by
// their anchors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "admixture/admixture_finish_internal.h"
#include "common/listdirected.h"
#include "report/report_fixture.h"
#include "report/report_sections.h"

namespace grelvantor::testing {
namespace {

// The text from the first line whose first `width` characters contain `anchor` (that line
// included).
std::string from_anchor(const std::string& text, const std::string& anchor, size_t width) {
  std::istringstream in(text);
  std::string line;
  size_t offset = 0;
  while (std::getline(in, line)) {
    if (line.substr(0, width).find(anchor) != std::string::npos) return text.substr(offset);
    offset += line.size() + 1;
  }
  return {};
}

class ReportRoundTrip : public ReportFixture, public ::testing::WithParamInterface<int32_t> {};

// The label standardisation of a later run reads the admixture table back (in whole thousandths
// in class 2) to the proportions as printed.
// The table read back holds every individual's two proportions as the report printed them, in
// whole thousandths.
void expect_printed_proportions(const Array2<float>& rows, int size_class) {
  for (int32_t i = 1; i <= kN; ++i) {
    for (int32_t k = 1; k <= 2; ++k) {
      const double q = static_cast<double>(admixture.indivq(k, i));
      EXPECT_NEAR(static_cast<double>(rows(k, i)), permille(q) / 1000.0, 1e-6)
          << "class " << size_class << " individual " << i << " cluster " << k;
    }
  }
}

TEST_P(ReportRoundTrip, LabelStandardisationReadsBackTheProportions) {
  set_output_size_class_for_tests(GetParam());
  options.LocusFst = 0;
  write_report();
  Array2<float> rows;
  ASSERT_TRUE(read_reference_table(context.croutfile, kN, 2, 2, rows));
  expect_printed_proportions(rows, GetParam());
  // A report of another number of clusters or individuals is not taken for this one.
  EXPECT_FALSE(read_reference_table(context.croutfile, kN, 3, 3, rows));
  EXPECT_FALSE(read_reference_table(context.croutfile, kN - 1, 2, 2, rows));
}

// Labels of the text layouts may hold blanks, digits and colons (a quoted label, a whole label
// line of layout 1), or nothing: the table is still read back to the proportions as printed.
TEST_P(ReportRoundTrip, LabelsWithBlanksAreReadPast) {
  set_output_size_class_for_tests(GetParam());
  options.LocusFst = 0;
  const std::vector<std::string> labels = {"ind 1", "pop 2 ind 17", "x : 4", "7 7 a 2.5 1 : 0.5",
                                           "", "a b c d e f g h i j", " lead", "12 34"};
  sample.maxlenindivid = 0;
  for (int32_t i = 1; i <= kN; ++i) {
    std::string& label = sample.IndivID[static_cast<size_t>(i - 1)];
    label = labels[static_cast<size_t>(i - 1) % labels.size()];
    sample.maxlenindivid = std::max(sample.maxlenindivid, static_cast<int32_t>(label.size()));
  }
  const std::string report = write_report();
  ASSERT_NE(report.find(" pop 2 ind 17 "), std::string::npos);
  Array2<float> rows;
  ASSERT_TRUE(read_reference_table(context.croutfile, kN, 2, 2, rows));
  expect_printed_proportions(rows, GetParam());
}

INSTANTIATE_TEST_SUITE_P(SizeClasses, ReportRoundTrip, ::testing::Values(0, 1, 2));

// The summary's reading: the "LogL, NumIter" line (three words, LogL, iterations), the next line
// (three words, seconds), one word (the "Admixture analysis:" line), the "Tol, NumIter" line and
// its time, then the K rows after the "#Members" header.
TEST_F(ReportRoundTrip, SummaryAcrossKFindsItsAnchors) {
  options.LocusFst = 0;
  const std::string report = write_report();
  std::istringstream in(from_anchor(report, "LogL, NumIter", 29));
  TextLineSource source(in);
  std::string word;
  double logl = 0.0, tolerance = 0.0;
  int64_t iterations = 0, admix_iterations = 0;
  int32_t clustering_time = 0, admix_time = 0;
  {
    ListRecord r(source);
    for (int t = 0; t < 3; ++t) ASSERT_EQ(r.read_text(word), ReadStatus::ok);
    ASSERT_EQ(r.read(logl), ReadStatus::ok);
    ASSERT_EQ(r.read(iterations), ReadStatus::ok);
  }
  {
    ListRecord r(source);
    for (int t = 0; t < 3; ++t) ASSERT_EQ(r.read_text(word), ReadStatus::ok);
    ASSERT_EQ(r.read(clustering_time), ReadStatus::ok);
  }
  {
    ListRecord r(source);
    ASSERT_EQ(r.read_text(word), ReadStatus::ok);
    EXPECT_EQ(word, "Admixture");
  }
  {
    ListRecord r(source);
    for (int t = 0; t < 3; ++t) ASSERT_EQ(r.read_text(word), ReadStatus::ok);
    ASSERT_EQ(r.read(tolerance), ReadStatus::ok);
    ASSERT_EQ(r.read(admix_iterations), ReadStatus::ok);
  }
  {
    ListRecord r(source);
    for (int t = 0; t < 3; ++t) ASSERT_EQ(r.read_text(word), ReadStatus::ok);
    ASSERT_EQ(r.read(admix_time), ReadStatus::ok);
  }
  EXPECT_DOUBLE_EQ(logl, -1.2345678901e4);
  EXPECT_EQ(iterations, 51234);
  EXPECT_EQ(clustering_time, 60);
  EXPECT_DOUBLE_EQ(tolerance, 8e-6);
  EXPECT_EQ(admix_iterations, 3);
  EXPECT_EQ(admix_time, 15);

  std::istringstream table(from_anchor(report, "#Members", 29));
  TextLineSource rows(table);
  std::string header;
  ASSERT_TRUE(rows.next_line(header));
  for (int32_t k = 1; k <= 2; ++k) {
    ListRecord r(rows);
    int32_t cluster = 0, members = 0;
    double fst = 0.0, fis = 0.0;
    ASSERT_EQ(r.read(cluster), ReadStatus::ok);
    ASSERT_EQ(r.read(members), ReadStatus::ok);
    ASSERT_EQ(r.read(fst), ReadStatus::ok);
    ASSERT_EQ(r.read(fis), ReadStatus::ok);
    EXPECT_EQ(cluster, k);
    EXPECT_EQ(members, k == 1 ? 11 : 14);
    EXPECT_NEAR(fst, static_cast<double>(partition.Fst(k)), 5e-6);
    EXPECT_NEAR(fis, static_cast<double>(partition.Fis(k)), 5e-6);
  }
}

}  // namespace
}  // namespace grelvantor::testing
