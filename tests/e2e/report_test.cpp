// The per-run report of the serial program on a small simulated SNP sample (40 individuals of two
// populations, 400 SNPs, PLINK .bed, K = 2): every section in its order, the anchors the
// summary across K reads, one admixture row and one .Q line per individual, the side files, no
// temporary file left, and a second start skips the finished run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/startup_fixture.h"
#include "support/process.h"
#include "support/sim_sample.h"

namespace grelvantor::testing {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kIndividuals = 40;
const std::string kRun = "out_K_2_R_1";

void prepare_run(const TempDir& dir) {
  SimSpec spec;
  spec.numindiv = kIndividuals;
  spec.numloci = 400;
  spec.numpops = 2;
  spec.fst = 0.15;
  spec.seed = 31;
  write_bed(simulate_snp_sample(spec), dir / "geno.bed");
  const std::map<int, std::string> lines = {
      {1, std::to_string(kIndividuals)}, {2, "400"}, {3, "1"}, {5, "4321"}, {6, "geno.bed"},
      {7, "out"}, {8, "0"}, {9, "2"}, {10, "2"}, {11, "1"}, {16, "2"}, {20, "5"}, {22, "0"}};
  write_file(dir / "run.par", parameter_text(lines));
}

size_t count_lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ReportEndToEnd, SerialRunWritesEverySectionAndItsSideFiles) {
  const std::string program = program_path("serial");
  if (program.empty()) GTEST_SKIP() << "serial program not built";
  TempDir dir;
  prepare_run(dir);
  const ProcessResult r = run_process({program, "INP:run.par"}, dir.path(), 300);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Results in file: "), std::string::npos);

  const std::string report = read_file(dir / kRun);
  size_t at = 0;
  for (const char* title :
       {"Grelvantor, Version", "\nRunning parameters and options\n",
        "\nSummary of analyses of Run = 1 at K = 2\n", "\n  LogL, NumIter = ",
        "\nAdmixture analysis:\n  Tol, NumIter = ", "\nDistribution of missing data\n",
        "\nClustering analysis results\n", "\nInferred clusters: F-Statistics analysis\n",
        "\nInferred Fst between populations\n", "\nAdmixture analysis\n",
        "\nPairwise co-assignment probability from admixture analysis\n"}) {
    const size_t next = report.find(title, at);
    ASSERT_NE(next, std::string::npos) << title;
    at = next;
  }
  EXPECT_EQ(report.find("Locus specific"), std::string::npos);
  EXPECT_EQ(report.find("Allele frequency analysis"), std::string::npos);

  // One admixture row per individual after the header that holds "Index".
  const size_t header = report.find("\nIndex Order");
  ASSERT_NE(header, std::string::npos);
  const std::string rows = report.substr(report.find('\n', header + 1) + 1);
  EXPECT_EQ(count_lines(rows.substr(0, rows.find("\n\n") + 1)), static_cast<size_t>(kIndividuals));

  const std::string q = read_file(dir / (kRun + ".Q"));
  EXPECT_EQ(count_lines(q), static_cast<size_t>(kIndividuals));
  // Label, then the two proportions, each after a comma.
  const std::regex q_line(R"([^ ,]+,[01]\.\d\d\d,[01]\.\d\d\d\n)");
  for (size_t line = 0; line < q.size(); line = q.find('\n', line) + 1) {
    EXPECT_TRUE(std::regex_match(q.substr(line, q.find('\n', line) + 1 - line), q_line)) << line;
  }
  EXPECT_EQ(read_file(dir / (kRun + ".Admix.Log")).substr(0, 38),
            "Iter   Tolerance Admix(mean) Admix(SD)");
  EXPECT_TRUE(fs::exists(dir / (kRun + ".Log")));
  EXPECT_FALSE(fs::exists(dir / (kRun + ".Log1")));
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }

  const ProcessResult again = run_process({program, "INP:run.par"}, dir.path(), 120);
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("This run will be skipped"), std::string::npos);
  EXPECT_EQ(read_file(dir / kRun), report);
}

}  // namespace
}  // namespace grelvantor::testing
