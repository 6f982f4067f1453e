// The result file read back the way the rest of the program reads it: the label standardisation
// of later runs reads the admixture table (in every output size class), and the summary across
// K finds the clustering and admixture lines and the F-statistics table by their anchors.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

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

// The label standardisation's reading: after the first line containing "Index" in its first 30
// characters, N records of six tokens and K numbers; thousandths when a number of the first
// record exceeds 1.005.
std::vector<std::vector<double>> read_admixture_table(const std::string& report, int32_t N,
                                                      int32_t K) {
  const std::string table = from_anchor(report, "Index", 30);
  std::istringstream in(table);
  TextLineSource source(in);
  std::string header;
  EXPECT_TRUE(source.next_line(header));
  std::vector<std::vector<double>> rows;
  for (int32_t i = 1; i <= N; ++i) {
    ListRecord record(source);
    for (int t = 0; t < 6; ++t) EXPECT_EQ(record.skip(), ReadStatus::ok) << i;
    std::vector<double> q(static_cast<size_t>(K));
    for (double& v : q) EXPECT_EQ(record.read(v), ReadStatus::ok) << i;
    rows.push_back(q);
  }
  bool thousandths = false;
  for (const double v : rows.front()) thousandths = thousandths || v > 1.005;
  if (thousandths) {
    for (auto& row : rows) {
      for (double& v : row) v *= 0.001;
    }
  }
  return rows;
}

class ReportRoundTrip : public ReportFixture, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ReportRoundTrip, LabelStandardisationReadsBackTheProportions) {
  set_output_size_class_for_tests(GetParam());
  options.LocusFst = 0;
  const std::string report = write_report();
  const auto rows = read_admixture_table(report, kN, 2);
  for (int32_t i = 1; i <= kN; ++i) {
    for (int32_t k = 1; k <= 2; ++k) {
      const double q = static_cast<double>(admixture.indivq(k, i));
      EXPECT_NEAR(rows[static_cast<size_t>(i - 1)][static_cast<size_t>(k - 1)],
                  permille(q) / 1000.0, 1e-12)
          << "class " << GetParam() << " individual " << i << " cluster " << k;
    }
  }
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
