// The sections of the result file one by one, at the values and edge cases of their layouts:
// the worked admixture row and .Q line, the co-assignment runs, the widths of .Admix.Log, the
// display order, the output size class, and the conditional lines of the run summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "report/report_fixture.h"
#include "report/report_sections.h"

namespace grelvantor::testing {
namespace {

namespace fs = std::filesystem;

// The text one section writes.
template <typename Write>
std::string section_text(const std::string& path, Write&& write) {
  // The section writes into an OutputFile, and the returned text is read back from path after
  // commit, so the test sees the bytes on disk. A failed commit is reported by the expectation
  // rather than stopping the test.
  OutputFile file(path);
  ::testing::internal::CaptureStdout();
  // The write runs between the start and end of the stdout capture, so any screen text the writer
  // prints is swallowed and dropped.
  write(file);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(file.commit());
  return read_file(path);
}

// Finds the whole line that begins with start, without its newline, or an empty string when there
// is none. Because the search is for "\n" + start, a match must sit at the start of a line, and
// the first line of text never matches. Example: in "a\n    7 x\n" with start "    7", at is 1 and
// the next newline is at 9, so substr(2, 7) gives "    7 x". On a last line without a newline, the
// length is huge and substr stops at the end of the text.
std::string line_starting(const std::string& text, const std::string& start) {
  const size_t at = text.find("\n" + start);
  if (at == std::string::npos) return {};
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

class ReportSections : public ReportFixture {
 protected:
  // Writes the admixture section at one size class into croutfile + ".part". After this call the
  // tests also read croutfile + ".Q", so the .Q text comes from the same write.
  std::string admixture_section(int32_t size_class) {
    const ReportedProportions q;
    return section_text(context.croutfile + ".part", [&](OutputFile& f) {
      write_admixture_section(f, size_class, q);
    });
  }
};

// The class follows the product K x N, set on the shared context and options. A product below
// 1,000,000 gives 0. From 1,000,000 (1 x 1,000,000 or 4 x 250,000) up to 99,999,990 (10 x
// 9,999,999) it gives 1. At 100,000,000 and above it gives 2.
TEST(OutputSizeClass, ThresholdsOfKTimesN) {
  struct Case {
    int32_t K, N, size_class;
  };
  // Each pair of cases sits just below or exactly on a threshold, so an off-by-one in either
  // comparison changes the expected class.
  for (const Case c : {Case{1, 999999, 0}, Case{1, 1000000, 1}, Case{4, 250000, 1},
                       Case{10, 9999999, 1}, Case{100, 1000000, 2}, Case{1000, 1000000, 2}}) {
    context.numpop = c.K;
    options.numindiv = c.N;
    EXPECT_EQ(output_size_class(), c.size_class) << c.K << " x " << c.N;
  }
}

TEST(ValueTexts, TablesAndRounding) {
  // The value texts take a permille integer: 1000 prints as 1.000. The c6 form pads with a leading
  // blank, and the d6 form puts a comma first for the .Q line.
  EXPECT_EQ(value_text_c6(0), " 0.000");
  EXPECT_EQ(value_text_c6(1000), " 1.000");
  EXPECT_EQ(value_text_d6(250), ",0.250");
  EXPECT_EQ(permille(0.2495), 250);  // halves away from zero
  EXPECT_EQ(permille(0.2494), 249);
  // 0.63f widened to double is about 0.6299999952, so 629.99999 permille must round to 630;
  // truncating would give 629.
  EXPECT_EQ(permille(static_cast<double>(0.63f)), 630);
  EXPECT_EQ(permille(1.0000001), 1000);
  // A tiny negative proportion rounds to 0, not to a negative permille.
  EXPECT_EQ(permille(-1e-7), 0);
}

// Individual 7: display position 12, label Ind7, 2.5 % missing, proportions 0.25 and 0.75; its
// cluster column is 2, the cluster holding more than half of its ancestry.
TEST_F(ReportSections, WorkedAdmixtureRowInEachSizeClass) {
  // Class 0 lays the row out in fixed-width columns. Classes 1 and 2 separate fields by single
  // blanks, and class 2 prints the proportions as permille integers. The heading's "(*1)" or
  // "(*1000)" gives the scale.
  EXPECT_EQ(line_starting(admixture_section(0), "    7"),
            "    7    12  Ind7   2.5       2 : 0.250 0.750");
  const std::string class1 = admixture_section(1);
  EXPECT_EQ(line_starting(class1, "7 "), "7 12 Ind7 2.5 2 : 0.250 0.750");
  EXPECT_NE(class1.find("in clusters 1~2(*1) \n"), std::string::npos);
  const std::string class2 = admixture_section(2);
  EXPECT_EQ(line_starting(class2, "7 "), "7 12 Ind7 2.5 2 : 250 750");
  EXPECT_NE(class2.find("in clusters 1~2(*1000) \n"), std::string::npos);
  // Proportions of exactly one half do not keep the maximum-likelihood cluster 2: the first
  // largest proportion is cluster 1's.
  EXPECT_EQ(line_starting(class1, "20 "), "20 25 Ind20 5.0 1 : 0.500 0.500");
  // The .Q line is the label followed by each proportion with three decimals, all separated by
  // commas.
  EXPECT_EQ(line_starting(read_file(context.croutfile + ".Q"), "Ind7"), "Ind7,0.250,0.750");
}

TEST_F(ReportSections, ClassOnePrefixIsCutAtSixtyCharacters) {
  // Index 6 is individual 7. Its 60-character label, with maxlenindivid raised to match, makes the
  // class 1 prefix "7 12 " plus the label exactly 65 characters long.
  sample.IndivID[6] = std::string(60, 'x');
  sample.maxlenindivid = 60;
  const std::string row = line_starting(admixture_section(1), "7 ");
  // The prefix is cut to 60 characters: "7 12 " takes 5 and the label keeps 55. The %Miss, cluster
  // and colon fields are dropped, and the proportions follow after one blank.
  EXPECT_EQ(row, "7 12 " + std::string(55, 'x') + " 0.250 0.750");
}

TEST_F(ReportSections, OneClusterOrdersByIndexAndGivesWholeAncestry) {
  fill_run(1);
  const std::string text = admixture_section(0);
  // With one cluster, individual 9 keeps display position 9 and its whole ancestry, 1.000, lies in
  // cluster 1.
  EXPECT_EQ(line_starting(text, "    9"), "    9     9  Ind9   7.5       1 : 1.000");
  EXPECT_EQ(line_starting(read_file(context.croutfile + ".Q"), "Ind9"), "Ind9,1.000");
  // The pairwise Fst section is written to its own file. With one cluster it is a one-by-one
  // table.
  const std::string fst = section_text(context.croutfile + ".fst", [](OutputFile& f) {
    write_pairwise_fst_section(f);
  });
  EXPECT_NE(fst.find("     Pop#     Pop1\n     Pop1  0.05230\n"), std::string::npos) << fst;
}

// K = 1 writes every section, each with its single cluster.
TEST_F(ReportSections, OneClusterWritesEverySection) {
  fill_run(1);
  // The locus part file is written before the report, whose locus F-statistics sections the loop
  // below looks for.
  write_locus_f_part_file();
  const std::string report = write_report();
  size_t at = 0;
  for (const char* title :
       {"\nRunning parameters and options\n", "\nSummary of analyses of Run = 1 at K = 1\n",
        "\nDistribution of missing data\n", "\nClustering analysis results\n",
        "\nInferred clusters: F-Statistics analysis\n", "\nInferred Fst between populations\n",
        "\nAdmixture analysis\n", "\nPairwise co-assignment probability from admixture analysis\n",
        "\nLocus specific F-Statistics analysis\n", "Locus  #A    Fis1\n",
        "Locus  #A    Fst1\n", "\nAllele frequency analysis\n",
        "\nLocus 40: 2 alleles, 0.000% missing data\n1 0.770 0.770\n"}) {
    // Each search starts where the previous title was found, so the titles must appear in this
    // order. A title missing or out of place stops the test with its text.
    const size_t next = report.find(title, at);
    ASSERT_NE(next, std::string::npos) << title;
    at = next;
  }
}

TEST_F(ReportSections, AdmixtureRowsComeInBlocksOfAThousandWithoutGaps) {
  options.numindiv = 1001;
  options.cnumindiv = "1001";
  sample.IndivID.assign(1001, "I");
  // All 1001 individuals get zero genotype counts, cluster 1 and proportions 0.5 and 0.5, so every
  // row differs only by its index.
  inbreeding.indgtype.resize(0, 2, 1, 1001, 0);
  partition.ClusterID.resize(1, 1001, 1);
  admixture.indivq.resize(1, 2, 1, 1001, 0.5f);
  const std::string text = admixture_section(1);
  // Row 1000 ends the first block, row 1001 follows on the next line.
  const size_t row1000 = text.find("\n1000 ");
  ASSERT_NE(row1000, std::string::npos);
  // The line after row 1000 must be row 1001 itself. This shows that no blank line or heading is
  // written between the blocks of a thousand.
  const size_t next = text.find('\n', row1000 + 1);
  EXPECT_EQ(text.substr(next + 1, 5), "1001 ");
  // The section ends with the last row's proportions and its newline.
  EXPECT_EQ(text.substr(text.size() - 15), " : 0.500 0.500\n");
}

// Display order: within a cluster decreasing own proportion; members with equal own proportion
// ordered by their next cluster; the index term puts the later of two identical tiny-proportion
// members first; the whole is a permutation with the clusters in turn.
TEST(DisplayOrder, SecondaryClustersAndIndexDecideNearTies) {
  context.numpop = 3;
  options.numindiv = 6;
  // Three clusters by six individuals, filled below from q, where row i - 1 holds individual i.
  admixture.indivq.resize(1, 3, 1, 6);
  const std::vector<std::vector<float>> q = {
      {0.6f, 0.1f, 0.3f}, {0.6f, 0.3f, 0.1f}, {0.9f, 0.05f, 0.05f},
      {0.0f, 0.0f, 1e-20f}, {0.2f, 0.7f, 0.1f}, {0.0f, 0.0f, 1e-20f}};
  for (int32_t i = 1; i <= 6; ++i) {
    for (int32_t k = 1; k <= 3; ++k) {
      admixture.indivq(k, i) = q[static_cast<size_t>(i - 1)][static_cast<size_t>(k - 1)];
    }
  }
  const std::vector<int32_t> cluster = {1, 1, 1, 3, 2, 3};
  const ReportedProportions reported;
  // Element i - 1 of p is the display position of individual i. Positions 1 to 6 therefore hold
  // individuals 3, 1, 2, 5, 6, 4.
  const std::vector<int32_t> p = display_order(reported, cluster);
  // Cluster 1: 3 (0.9) first; 1 and 2 tie at 0.6 and the next pass takes cluster 3 (1 holds
  // 0.3 of it), so 1 precedes 2. Cluster 2: 5. Cluster 3: 4 and 6 have equal proportions near
  // 0, where the index term still tells their keys apart: 6 comes first.
  EXPECT_EQ(p, (std::vector<int32_t>{2, 3, 1, 6, 4, 5}));
  // The proportions in indivq are unchanged after display_order.
  EXPECT_EQ(admixture.indivq(1, 1), 0.6f);  // the proportions are left as they were
}

TEST(CoassignmentRuns, WorkedExampleAndLongRuns) {
  // A run of equal values is written as " count*value" and a single value as " value". The run of
  // 250 shows that a long run is not split.
  EXPECT_EQ(coassignment_runs(std::vector<int32_t>{82, 82, 82, 26}), " 3*82 26");
  EXPECT_EQ(coassignment_runs(std::vector<int32_t>(250, 7)), " 250*7");
  EXPECT_EQ(coassignment_runs(std::vector<int32_t>{100}), " 100");
}

// Row proportions (0.9, 0.1) against columns (0.9, 0.1) three times and (0.2, 0.8): the line is
// the label, " 3*82" and " 26".
TEST_F(ReportSections, WorkedCoassignmentRow) {
  options.numindiv = 4;
  options.cnumindiv = "4";
  admixture.indivq.resize(1, 2, 1, 4);
  for (int32_t i = 1; i <= 3; ++i) {
    admixture.indivq(1, i) = 0.9f;
    admixture.indivq(2, i) = 0.1f;
  }
  // The values match the sum over clusters of the products of two individuals' proportions, in
  // percent. Individual 1 with individuals 1 to 3 gives 0.81 + 0.01 = 82. With individual 4 it
  // gives 0.18 + 0.08 = 26. Individual 4 with itself gives 0.04 + 0.64 = 68.
  admixture.indivq(1, 4) = 0.2f;
  admixture.indivq(2, 4) = 0.8f;
  const ReportedProportions q;
  const std::string text = section_text(context.croutfile + ".co", [&](OutputFile& f) {
    write_coassignment_section(f, q);
  });
  EXPECT_NE(text.find("\nInd1 3*82 26\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nInd4 3*26 68\n"), std::string::npos) << text;
}

TEST_F(ReportSections, CoassignmentOptionAndSizeThresholds) {
  struct Case {
    int32_t cop, N;
    std::string line;
    bool clears_progress;
  };
  // Option 0 leaves the matrix out at both 100 and 101 individuals. Option 2 at 100,000
  // individuals gives the too-big line. The expected screen results show the progress line is
  // cleared only in the N = 101 case.
  const std::vector<Case> cases = {
      {0, 101, "  The co-assignment probability matrix is NOT written.\n", true},
      {2, 100000,
       "  The co-assignment probability matrix is too big to write out: roughly 100000 rows & "
       "100000 columns!\n",
       false},
      {0, 100, "  The co-assignment probability matrix is NOT written.\n", false}};
  for (const Case& c : cases) {
    options.outcoassign = c.cop;
    options.numindiv = c.N;
    options.cnumindiv = itod(c.N);
    // indivq is emptied in every case, so these paths write their closing line without the
    // proportions.
    admixture.indivq.clear();
    partition.ClusterID.resize(1, c.N, 1);
    const ReportedProportions q;
    OutputFile file(context.croutfile + ".co");
    ::testing::internal::CaptureStdout();
    write_coassignment_section(file, q);
    const std::string screen = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(file.commit());
    const std::string text = read_file(context.croutfile + ".co");
    // The option's message is the last text of the file.
    EXPECT_EQ(text.substr(text.size() - c.line.size()), c.line) << c.N;
    EXPECT_EQ(screen.find("\r" + std::string(25, ' ') + "\n") != std::string::npos,
              c.clears_progress)
        << c.N;
  }
}

// A single cluster: every row is one run of N values 100, even when the matrix is written.
TEST_F(ReportSections, OneClusterCoassignmentRowsAreOneRun) {
  fill_run(1);
  const ReportedProportions q;
  const std::string text = section_text(context.croutfile + ".co", [&](OutputFile& f) {
    write_coassignment_section(f, q);
  });
  // fill_run(1) gives 25 individuals, each with co-assignment 100 to every other, so the last row
  // is one run.
  EXPECT_NE(text.find("\nInd25 25*100\n"), std::string::npos);
}

TEST_F(ReportSections, AdmixLogWidthsForOneAndAThousandClusters) {
  struct Case {
    int32_t K;
    std::string heading_part;
    size_t row_length;
  };
  // The row length is 38 fixed characters plus, per cluster, an Fst field and a QPop field. These
  // are 9 and 8 wide at K = 1, and 10 and 9 wide at K = 1000. The last heading field is 8 or 9
  // wide to match.
  for (const Case& c : {Case{1, "Admix(SD)     Fst1   QPop1\n", 38u + 9 + 8},
                        Case{1000, "   Fst1000    QPop1", 38u + 1000 * (10 + 9)}}) {
    context.numpop = c.K;
    context.cnumpop = itod(c.K);
    admixture.popfst.resize(1, c.K, 1, 199, 0.01f);
    admixture.popq.resize(1, c.K, 1, 199, 0.001f);
    // admixn = 2 gives two rows, so the log has three lines counting the heading.
    admixture.admixn = 2;
    write_admix_log();
    const std::string log = read_file(context.croutfile + ".Admix.Log");
    const std::string heading = log.substr(0, log.find('\n') + 1);
    EXPECT_NE(heading.find(c.heading_part), std::string::npos) << c.K;
    const std::string last = text_field("QPop" + itod(c.K), c.K == 1 ? 8 : 9) + "\n";
    EXPECT_EQ(heading.substr(heading.size() - last.size()), last) << c.K;
    const std::string row = log.substr(heading.size(), log.find('\n', heading.size()) - heading.size());
    EXPECT_EQ(row.size(), c.row_length) << c.K;
    // The first 38 characters do not depend on K.
    EXPECT_EQ(row.substr(0, 38), "   1  1.5000E-02    0.620000  0.180000") << c.K;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << c.K;
  }
  // With admixn = 0 the log still has its heading line and nothing else.
  admixture.admixn = 0;
  write_admix_log();
  const std::string header_only = read_file(context.croutfile + ".Admix.Log");
  EXPECT_EQ(std::count(header_only.begin(), header_only.end(), '\n'), 1);
}

// The conditional lines of the first two sections.
TEST_F(ReportSections, ParameterAndSummaryLinesFollowTheSettings) {
  auto sections = [&] {
    return section_text(context.croutfile + ".par", [](OutputFile& f) {
      write_parameters_section(f);
      // The summary is written for run 2 with 7 iterations and log likelihood -1.5.
      write_run_summary_section(f, 2, 7, -1.5);
    });
  };
  options.qfindmthd = 2;
  options.Scaling = 0;
  options.FrePrior = 2;
  options.freprior1 = 0;
  options.LocusAdmixQ = true;
  options.Mthd_R = 2;
  options.Model = 3;
  options.KinShipQ = 1;
  // The wall-clock times checked below, 15, 40 and 0, are differences of entries of comtime.
  context.comtime = {100, 160, 175, 190, 190, 230};
  partition.kmeanswss(3) = -1.0;
  genotypes.nlocus128 = 23;
  genotypes.locus128.clear();
  // The 23 loci, 101 to 123, are listed ten to a line, each followed by a blank.
  for (int32_t l = 1; l <= 23; ++l) genotypes.locus128.push_back(100 + l);
  std::string text = sections();
  EXPECT_NE(text.find("  Clustering search method = AssignProb\n"), std::string::npos);
  // With Scaling 0, no frequency-prior reset note is written.
  EXPECT_EQ(text.find("Frequency prior reset"), std::string::npos);
  EXPECT_NE(text.find("  LocusAdmixQ = 1\n"), std::string::npos);
  EXPECT_NE(text.find("  Relatedness = LynchRitland estimator\n"), std::string::npos);
  EXPECT_NE(text.find("\nWarning: Each of the following 23 loci has more than 127 alleles,\n"
                      "  which were merged into 127 alleles\n"
                      "101 102 103 104 105 106 107 108 109 110 \n"
                      "111 112 113 114 115 116 117 118 119 120 \n"
                      "121 122 123 \n"),
            std::string::npos);
  EXPECT_NE(text.find("Summary of analyses of Run = 2 at K = 2\n"), std::string::npos);
  EXPECT_NE(text.find("  LogL, NumIter = -1.5000000000E+00, 7\n"), std::string::npos);
  EXPECT_NE(text.find("\nHybridization analysis:\n  TimeTaken(WallClock second) = 15\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Migration analysis"), std::string::npos);
  EXPECT_NE(text.find("\nKinship analysis:\n  TimeTaken(WallClock second) = 40\n"),
            std::string::npos);
  EXPECT_NE(text.find("  Replicate   SumSquaredError\n          1  1.2500000000E+01\n"
                      "          2  1.1750000000E+01\n\n  TimeTaken"),
            std::string::npos);
  // At the fixture's number of individuals, labels are kept and no index note appears.
  EXPECT_EQ(text.find("Note: Individual ID"), std::string::npos);

  options.qfindmthd = 1;
  options.Scaling = 1;
  options.Model = 4;
  options.numindiv = 100001;
  options.cnumindiv = "100001";
  // This second pass turns on the reset note (Scaling 1 with freprior1 0), the migration time
  // (Model 4) and the index note (100,001 individuals).
  text = sections();
  EXPECT_NE(text.find("  Clustering search method = Relatedness\n"), std::string::npos);
  EXPECT_NE(text.find("    (Frequency prior reset from 0 to 2 due to Scaling > 0)\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nMigration analysis:\n  TimeTaken(WallClock second) = 0\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nNote: Individual ID (Label) in data is replaced by index (1-100001) \n"
                      "  to save RAM in computation and to save space of this file\n"),
            std::string::npos);
}

TEST_F(ReportSections, MissingDataWithoutMissingGenotypes) {
  inbreeding.mislocdist.fill(0);
  inbreeding.mislocdist(0) = 0;
  const std::string text = section_text(context.croutfile + ".mis", [](OutputFile& f) {
    write_missing_data_section(f);
  });
  // With no missing genotypes at all, the table still shows a single row of zeros.
  EXPECT_NE(text.find("  #MissGtype #Loci\n           0     0\n\nA genotype"), std::string::npos)
      << text;
}

TEST_F(ReportSections, ClusterTableHeadersAndBlocks) {
  options.UseKMeans = 0;
  std::string text = section_text(context.croutfile + ".cl", [](OutputFile& f) {
    // The second argument picks the layout. Here 1 gives single-blank fields, and with UseKMeans 0
    // there is no KM_C column.
    write_clusters_section(f, 1);
  });
  EXPECT_NE(text.find("\nLabel #Hom #Het #Mis F ML_C \nInd1 27 11 2 0.0274 1\n"),
            std::string::npos);
  EXPECT_EQ(text.find("KM_C"), std::string::npos);

  // 2500 individuals: three blocks, the rows one after the other.
  options.numindiv = 2500;
  options.cnumindiv = "2500";
  sample.IndivID.assign(2500, "I");
  inbreeding.indgtype.resize(0, 2, 1, 2500, 0);
  inbreeding.indinb.resize(1, 2500, -0.0312f);
  partition.ClusterID.resize(1, 2500, 2);
  text = section_text(context.croutfile + ".cl", [](OutputFile& f) {
    // With 0 the columns are fixed width, and 2500 rows span three blocks.
    write_clusters_section(f, 0);
  });
  const std::string row = "     I    0    0    0 -0.0312    2\n";
  EXPECT_NE(text.find(" Label #Hom #Het #Mis       F ML_C\n" + row), std::string::npos) << text.substr(0, 400);
  size_t rows = 0;
  // Because the row text ends with a newline, each match is a separate row. A count of 2500 shows
  // that no row is lost or repeated across the blocks.
  for (size_t at = text.find(row); at != std::string::npos; at = text.find(row, at + 1)) ++rows;
  EXPECT_EQ(rows, 2500u);
}

}  // namespace
}  // namespace grelvantor::testing
