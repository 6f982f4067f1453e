// Label standardisation against a reference run's report: the worked two-individual example, a
// label-permuted copy of a run giving back the inverse permutation in every size class of the
// report, a reference at K - 1, individual labels that hold blanks, digits or a colon, rows that
// go on over the next line, and references that must be refused (another sample size, another K,
// no table) without a single random draw and with a warning that names the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "admixture/admixture_finish_internal.h"
#include "admixture/finish_fixture.h"
#include "admixture/reference_report.h"
#include "run/random.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::ReportTable;
using testing::TempDir;

struct Match {
  std::vector<int32_t> out;
  float score = 0.0f;
  std::string screen;
};

Match standardise(int32_t Kref, const std::filesystem::path& file) {
  Array1<int32_t> out(1, context.numpop, -7);
  Match m;
  ::testing::internal::CaptureStdout();
  labelstd(Kref, 2, file.string(), out, m.score);
  m.screen = ::testing::internal::GetCapturedStdout();
  m.out = out.vec();
  return m;
}

std::string warning_for(const std::filesystem::path& file) {
  return "  Warning: cannot read the admixture table of " + file.string() +
         "; the clusters of this run are not matched to it\n";
}

void expect_table_of(const Array2<float>& R, const Array2<float>& Q) {
  ASSERT_EQ(R.extent2(), Q.extent2());
  for (int64_t i = 1; i <= Q.extent2(); ++i)
    for (int64_t k = 1; k <= Q.extent1(); ++k)
      EXPECT_NEAR(R(k, i), Q(k, i), 0.0005) << "individual " << i << ", cluster " << k;
}

// This run's proportions: cluster j of this run is cluster sigma[j-1] of the reference.
void permute_clusters(const Array2<float>& reference, const std::vector<int32_t>& sigma) {
  const auto K = static_cast<int32_t>(sigma.size());
  for (int64_t i = 1; i <= reference.extent2(); ++i)
    for (int32_t j = 1; j <= K; ++j) admixture.indivq(j, i) = reference(sigma[static_cast<size_t>(j - 1)], i);
}

TEST(LabelStandardisation, TwoIndividualsWithSwappedLabels) {
  TempDir dir;
  testing::set_result(2, {{1.0f, 0.0f}, {0.0f, 1.0f}}, {1, 2});
  const Array2<float> reference = admixture.indivq;
  testing::write_admixture_report(dir / "ref", reference);
  permute_clusters(reference, {2, 1});

  Array2<float> R;
  ASSERT_TRUE(read_reference_table((dir / "ref").string(), 2, 2, 2, R));
  Array2<double> S(1, 2, 1, 2, 0.0);
  Array2<int32_t> C(1, 2, 1, 2, 0);
  std::vector<int32_t> c(2, 0);
  similarity_sums(R, admixture.indivq, 1, 2, S, C, c);
  // S(1, 1) = S(2, 2) = 1 - sqrt(2/4), S(1, 2) = S(2, 1) = 1 - sqrt(0/2).
  EXPECT_NEAR(1.0 - std::sqrt(S(1, 1) / (C(1, 1) + c[0])), 0.292893, 1e-6);
  EXPECT_NEAR(1.0 - std::sqrt(S(2, 2) / (C(2, 2) + c[1])), 0.292893, 1e-6);
  EXPECT_EQ(S(1, 2), 0.0);
  EXPECT_EQ(C(1, 2) + c[1], 2);

  const Match m = standardise(2, dir / "ref");
  EXPECT_EQ(m.out, (std::vector<int32_t>{2, 1}));
  EXPECT_FLOAT_EQ(m.score, 1.0f);
}

TEST(LabelStandardisation, PermutedCopyGivesTheInversePermutationInEverySizeClass) {
  TempDir dir;
  const std::vector<std::vector<int32_t>> sigmas = {
      {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, {3, 1, 5, 2, 4}, {2, 3, 4, 5, 1}};
  for (int size_class : {0, 1, 2}) {
    testing::set_random_result(5, 200, 41 + static_cast<uint32_t>(size_class));
    const Array2<float> reference = admixture.indivq;
    ReportTable table;
    table.size_class = size_class;
    testing::write_admixture_report(dir / "ref", reference, table);
    for (const auto& sigma : sigmas) {
      SCOPED_TRACE(::testing::Message() << "size class " << size_class << ", sigma " << sigma[0]
                                        << sigma[1] << sigma[2] << sigma[3] << sigma[4]);
      permute_clusters(reference, sigma);
      std::vector<int32_t> inverse(5);
      for (int32_t j = 1; j <= 5; ++j) inverse[static_cast<size_t>(sigma[static_cast<size_t>(j - 1)] - 1)] = j;
      const Match m = standardise(5, dir / "ref");
      EXPECT_EQ(m.out, inverse);
      EXPECT_GT(m.score, 0.99f);
    }
  }
}

TEST(LabelStandardisation, ThousandthsAndFractionsGiveTheSameTable) {
  TempDir dir;
  testing::set_random_result(4, 30, 5);
  ReportTable fractions, thousandths;
  thousandths.size_class = 2;
  testing::write_admixture_report(dir / "f", admixture.indivq, fractions);
  testing::write_admixture_report(dir / "t", admixture.indivq, thousandths);
  Array2<float> a, b;
  ASSERT_TRUE(read_reference_table((dir / "f").string(), 30, 4, 4, a));
  ASSERT_TRUE(read_reference_table((dir / "t").string(), 30, 4, 4, b));
  for (int64_t e = 0; e < a.size(); ++e) EXPECT_NEAR(a.vec()[static_cast<size_t>(e)], b.vec()[static_cast<size_t>(e)], 1e-6);
  EXPECT_NEAR(a(1, 1), admixture.indivq(1, 1), 0.0005);
}

TEST(LabelStandardisation, ReferenceAtOneClusterFewer) {
  TempDir dir;
  testing::set_random_result(4, 120, 9);
  const Array2<float> four = admixture.indivq;
  // The reference run saw clusters 3 and 4 as one.
  Array2<float> three(1, 3, 1, 120);
  for (int32_t i = 1; i <= 120; ++i) {
    three(1, i) = four(1, i);
    three(2, i) = four(2, i);
    three(3, i) = four(3, i) + four(4, i);
  }
  testing::write_admixture_report(dir / "ref", three);
  const std::vector<int32_t> sigma = {4, 2, 1, 3};  // this run's cluster j is cluster sigma(j) of `four`
  permute_clusters(four, sigma);

  Array2<float> R;
  ASSERT_TRUE(read_reference_table((dir / "ref").string(), 120, 3, 4, R));
  for (int32_t i = 1; i <= 120; ++i) EXPECT_EQ(R(4, i), 0.0f);

  const Match m = standardise(3, dir / "ref");
  EXPECT_EQ(m.out[0], 3);  // cluster 1 of `four`
  EXPECT_EQ(m.out[1], 2);
  std::vector<int32_t> rest = {m.out[2], m.out[3]};
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<int32_t>{1, 4}));
  EXPECT_GT(m.score, 0.0f);
}

// Labels of layouts 1 and 2 may hold blanks (quoted, or a whole label line), digits, a colon, or
// be empty; a label of 20 characters widens the label column. None of it may shift the values.
TEST(LabelStandardisation, LabelsWithBlanksDigitsAndColonsAreReadPast) {
  TempDir dir;
  const std::vector<std::string> labels = {"ind 1", "pop 2 ind 17", "x : 4", "7 7 a 2.5 1 : 0.5",
                                           "",      "a b c d e f g h i j", " lead", "12 34",
                                           "tab\there", ":"};
  testing::set_random_result(3, 40, 17);
  const Array2<float> reference = admixture.indivq;
  const std::vector<int32_t> sigma = {3, 1, 2};
  std::vector<int32_t> inverse(3);
  for (int32_t j = 1; j <= 3; ++j)
    inverse[static_cast<size_t>(sigma[static_cast<size_t>(j - 1)] - 1)] = j;
  for (int size_class : {0, 1, 2}) {
    SCOPED_TRACE("size class " + std::to_string(size_class));
    ReportTable table;
    table.size_class = size_class;
    table.label = [&](int32_t i) { return labels[static_cast<size_t>(i - 1) % labels.size()]; };
    testing::write_admixture_report(dir / "ref", reference, table);
    Array2<float> R;
    ASSERT_TRUE(read_reference_table((dir / "ref").string(), 40, 3, 3, R));
    expect_table_of(R, reference);
    permute_clusters(reference, sigma);
    const Match m = standardise(3, dir / "ref");
    EXPECT_EQ(m.out, inverse);
    EXPECT_GT(m.score, 0.99f);
    EXPECT_EQ(m.screen.find("Warning"), std::string::npos) << m.screen;
  }
}

// A row whose values do not all stand on its line goes on over the lines of numbers after it,
// also in a report whose lines end in CR LF.
TEST(LabelStandardisation, ARowGoesOnOverTheNextLines) {
  TempDir dir;
  testing::set_random_result(3, 12, 23);
  const Array2<float> reference = admixture.indivq;
  for (int size_class : {0, 2}) {
    ReportTable table;
    table.size_class = size_class;
    table.decoys = false;
    table.label = [](int32_t i) { return "ind " + std::to_string(i); };
    std::string text = testing::admixture_report(reference, table);
    // Individual 2's values all on the next line, individual 5's last two values there.
    const size_t row2 = text.find(" ind 2 ");
    text.insert(text.find(" :", row2) + 2, "\n");
    const size_t row5 = text.find(" ind 5 ");
    const size_t first_value = text.find_first_not_of(' ', text.find(" :", row5) + 2);
    text.insert(text.find(' ', first_value), "\n");
    const std::string crlf = testing::with_crlf_line_ends(text);
    for (const std::string& written : {text, crlf}) {
      SCOPED_TRACE("size class " + std::to_string(size_class) +
                   (written == crlf ? ", CR LF" : ", LF"));
      testing::write_file(dir / "ref", written);
      Array2<float> R;
      ASSERT_TRUE(read_reference_table((dir / "ref").string(), 12, 3, 3, R)) << written;
      expect_table_of(R, reference);
    }
  }
}

TEST(LabelStandardisation, RefusedReferencesDrawNoRandomNumbers) {
  TempDir dir;
  testing::set_random_result(3, 20, 3);
  const Array2<float> q = admixture.indivq;
  struct Case {
    const char* what;
    std::string text;
    int32_t Kref;
  };
  ReportTable more, fewer, plain;
  more.extra_rows = 1;
  fewer.missing_rows = 1;
  plain.decoys = false;
  testing::set_random_result(2, 20, 3);
  const Array2<float> two = admixture.indivq;
  std::string no_title = testing::admixture_report(q, plain);
  no_title.replace(no_title.find("Admixture analysis\n"), 18, "Admixture analyses");
  std::string not_a_number = testing::admixture_report(q, plain);
  not_a_number.replace(not_a_number.rfind(" 0."), 3, " x.");
  std::string wrong_index = testing::admixture_report(q, plain);
  wrong_index.replace(wrong_index.find("\n    7 "), 7, "\n    8 ");
  // Row 7 one value short: the next line is row 8, not the rest of row 7.
  std::string short_row = testing::admixture_report(q, plain);
  const size_t row7 = short_row.find("\n    7 ");
  short_row.erase(short_row.find('\n', row7 + 1) - 6, 6);
  // Row 20 (the last) goes on over a line that holds a value too many.
  std::string long_row = testing::admixture_report(q, plain);
  const size_t row20 = long_row.find("\n   20 ");
  long_row.insert(long_row.find('\n', row20 + 1) - 6, "\n 0.500");
  // A row without its colon.
  std::string no_colon = testing::admixture_report(q, plain);
  no_colon.erase(no_colon.find(" :", no_colon.find("\n   12 ")), 2);
  const std::vector<Case> cases = {
      {"a larger sample", testing::admixture_report(q, more), 3},
      {"a smaller sample", testing::admixture_report(q, fewer), 3},
      {"another K", testing::admixture_report(two, plain), 3},
      {"a K above the run's", testing::admixture_report(q, plain), 4},
      {"no admixture title", no_title, 3},
      {"a value that is no number", not_a_number, 3},
      {"rows out of order", wrong_index, 3},
      {"a row short of a value", short_row, 3},
      {"a row with a value too many", long_row, 3},
      {"a row without its colon", no_colon, 3},
  };
  testing::set_result(3, std::vector<std::vector<float>>(20, {0.2f, 0.3f, 0.5f}), std::vector<int32_t>(20, 3));
  int draws = 0;
  set_ran1_override([&] {
    ++draws;
    return 0.1 + 0.8 * ((draws * 7) % 10) / 10.0;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_file(dir / "ref", c.text);
    const Match m = standardise(c.Kref, dir / "ref");
    EXPECT_EQ(m.score, -1.0f);
    EXPECT_EQ(m.out, (std::vector<int32_t>{-7, -7, -7}));
    const std::string named = "  Reading output file: " + (dir / "ref").string() + "\n";
    EXPECT_NE(m.screen.find(named + warning_for(dir / "ref")), std::string::npos) << m.screen;
  }
  const Match missing = standardise(3, dir / "absent");
  EXPECT_EQ(missing.score, -1.0f);
  EXPECT_NE(missing.screen.find(warning_for(dir / "absent")), std::string::npos) << missing.screen;
  EXPECT_EQ(draws, 0);
  // The same file, whole, is read.
  testing::write_file(dir / "ref", testing::admixture_report(q, plain));
  const Match whole = standardise(3, dir / "ref");
  EXPECT_GT(whole.score, 0.0f);
  EXPECT_EQ(whole.screen.find("Warning"), std::string::npos) << whole.screen;
  EXPECT_GT(draws, 0);
  set_ran1_override({});
}

}  // namespace
}  // namespace grelvantor
