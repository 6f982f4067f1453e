// The report's migration-rate and effective-size tables: the whole section for two populations,
// the guards of the Ne estimates, the name column, and one population.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/cluster_records.h"
#include "common/hybrid_migration_result.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "report/report_sections.h"
#include "run/text.h"
#include "support/process.h"

namespace grelvantor {
namespace {

// Fixture for the migration section: start sizes every table to the number of names given, all
// zeros, and write_section returns the report's lines and keeps the screen text.
class MigrationSectionTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> names) {
    const int32_t K = static_cast<int32_t>(names.size());
    // Model 4; OnePopulationAndOtherModels shows that Models 1 to 3 write no lines.
    options.Model = 4;
    context.numpop = K;
    context.cnumpop = itod(K);
    sample.PopID = std::move(names);
    hybrids.migrate.resize(1, K, 1, K, 0.0f);
    // Per-generation rates for generations 0, 1 and 2, indexed like migrate: first the emigrant,
    // then the recipient population.
    hybrids.migrategen.resize(1, K, 1, K, 0, 2, 0.0f);
    partition.Fst.resize(1, K, 0.0f);
  }
  std::vector<std::string> write_section() {
    const std::string path = (dir / "report").string();
    {
      OutputFile report(path);
      ::testing::internal::CaptureStdout();
      write_migration_section(report);
      screen = ::testing::internal::GetCapturedStdout();
      EXPECT_TRUE(report.commit());
    }
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string screen;
  testing::TempDir dir;
};

TEST_F(MigrationSectionTest, WholeSectionForTwoPopulations) {
  start({"North", "South"});
  // Recipient 1 (column 1) takes 0.1 of its ancestry from 2; recipient 2 takes 0.25 from 1.
  auto& m = hybrids.migrate;
  // The first index is the emigrant, the second the recipient. The printed row of recipient r
  // lists m(1, r), m(2, r), so m(2, 1) = 0.1 appears in row 1, column 2.
  m(1, 1) = 0.9f, m(2, 1) = 0.1f, m(1, 2) = 0.25f, m(2, 2) = 0.75f;
  auto& g = hybrids.migrategen;
  const float resident1[3] = {0.9f, 0.8f, 0.7f}, resident2[3] = {1.0f, 1.0f, 1.0f};
  for (int g_ = 0; g_ <= 2; ++g_) {
    // Recipient 1 keeps 0.9, 0.8 and 0.7 of itself over generations 0 to 2; recipient 2 keeps all
    // of itself in each generation.
    g(1, 1, g_) = resident1[g_], g(2, 1, g_) = 1.0f - resident1[g_];
    g(2, 2, g_) = resident2[g_], g(1, 2, g_) = 1.0f - resident2[g_];
  }
  partition.Fst(1) = 0.2f;
  partition.Fst(2) = 0.05f;  // its residents average 1: d = 0, both estimates 1e10
  // The two mean tables follow from the generations: (0.9 + 0.8 + 0.7) / 3 = 0.8 and (0.8 + 0.7) /
  // 2 = 0.75 for North's residents. These are the m values of its Ne estimates.
  const std::vector<std::string> expected = {
      "",
      "",
      "-----------------------",
      "Migration rate analysis",
      "-----------------------",
      "Estimated migration rates among pre-set populations (index):",
      " North(1) South(2)",
      "The rate is for migration from a column (emigrant) population to a row (recipient) "
      "population",
      "",
      "",
      " Admixture-based migration rate",
      "PopIdx     1     2",
      "     1 0.900 0.100",
      "     2 0.250 0.750",
      "",
      " 0-generation-migrant-based migration rate",
      "PopIdx     1     2",
      "     1 0.900 0.100",
      "     2 0.000 1.000",
      "",
      " 1-generation-migrant-based migration rate",
      "PopIdx     1     2",
      "     1 0.800 0.200",
      "     2 0.000 1.000",
      "",
      " 2-generation-migrant-based migration rate",
      "PopIdx     1     2",
      "     1 0.700 0.300",
      "     2 0.000 1.000",
      "",
      " Mean(0,1,2)-generation-migrant-based migration rate",
      "PopIdx     1     2",
      "     1 0.800 0.200",
      "     2 0.000 1.000",
      "",
      " Mean(1,2)-generation-migrant-based migration rate",
      "PopIdx     1     2",
      "     1 0.750 0.250",
      "     2 0.000 1.000",
      "",
      "",
      "----------------------------------",
      "Effective population size analysis",
      "----------------------------------",
      "Estimated Ne of each pre-defined population, from Fst=1/(1+4Nm)",
      "Ne(0-2) and Ne(1-2) are estimated from mean migration rates of generations 0-2 and 1-2",
      " PopID     Fst     Ne(0-2)     Ne(1-2)",
      // Ne = (1 - 0.2) / (4 x 0.2 x (1 - m)) with m = 0.8 and 0.75.
      "North   0.2000  5.0000E+00  4.0000E+00",
      "South   0.0500  1.0000E+10  1.0000E+10",
  };
  EXPECT_EQ(write_section(), expected);
  EXPECT_EQ(screen, "Writing to file, migration rate...\n");
}

TEST_F(MigrationSectionTest, EffectiveSizeGuardsAndNameColumn) {
  // Fst 0 (and anything up to 1e-9) gives 1e10 without looking at the rates; residents
  // averaging 1 over one range but not the other give 1e10 for that range only.
  start({"Abcdefghijklmnopqrst", "B", "C"});
  auto& g = hybrids.migrategen;
  for (int32_t k = 1; k <= 3; ++k) {
    for (int gen = 0; gen <= 2; ++gen) g(k, k, gen) = 0.5f;
  }
  // Population 3 keeps none of itself in generation 0 and all of itself in generations 1 and 2, so
  // the two ranges average 2/3 and 1.
  g(3, 3, 0) = 0.0f;
  g(3, 3, 1) = 1.0f;
  g(3, 3, 2) = 1.0f;
  // Populations 1 and 2 have resident rates of 0.5, which would give a finite Ne; their Fst alone
  // makes both estimates 1e10.
  partition.Fst(1) = 0.0f;
  partition.Fst(2) = 1e-9f;
  partition.Fst(3) = 0.5f;
  const std::vector<std::string> lines = write_section();
  // The effective-size table ends the section: its heading is the fourth line from the end,
  // followed by one row per population.
  const size_t header = lines.size() - 4;
  // Names of 20 characters make the column 21 wide, right-aligned.
  EXPECT_EQ(lines[header], "                PopID     Fst     Ne(0-2)     Ne(1-2)");
  EXPECT_EQ(lines[header + 1], " Abcdefghijklmnopqrst  0.0000  1.0000E+10  1.0000E+10");
  EXPECT_EQ(lines[header + 2], " B                     0.0000  1.0000E+10  1.0000E+10");
  // m(0-2) = 2/3: Ne = 0.5 / (2 x 1/3) = 0.75; m(1-2) = 1: d = 0.
  EXPECT_EQ(lines[header + 3], " C                     0.5000  7.5000E-01  1.0000E+10");
}

TEST_F(MigrationSectionTest, OnePopulationAndOtherModels) {
  start({"Only"});
  // A single population keeps all of itself in every generation, so both Ne estimates are 1e10
  // whatever its Fst.
  hybrids.migrate(1, 1) = 1.0f;
  for (int gen = 0; gen <= 2; ++gen) hybrids.migrategen(1, 1, gen) = 1.0f;
  partition.Fst(1) = 0.1f;
  const std::vector<std::string> lines = write_section();
  // lines[11] is the heading of the admixture-based table, with one index column for the one
  // population.
  EXPECT_EQ(lines[11], "PopIdx     1");
  EXPECT_EQ(lines[12], "     1 1.000");
  EXPECT_EQ(lines.back(), "Only   0.1000  1.0000E+10  1.0000E+10");
  // The same globals under Models 1 to 3 give an empty report.
  for (const int32_t model : {1, 2, 3}) {
    options.Model = model;
    EXPECT_TRUE(write_section().empty());
  }
}

}  // namespace
}  // namespace grelvantor
