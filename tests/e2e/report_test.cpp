// The per-run report of the serial program on a small simulated SNP sample (40 individuals of two
// populations, 400 SNPs, PLINK .bed, K = 2): every section in its order, the anchors the
// summary across K reads, one admixture row and one .Q line per individual, the side files, no
// temporary file left, and a second start skips the finished run. On a file system that fills
// while the report is written, the run stops naming the file and leaves no result file, and a
// start after space is freed carries the run out again.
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

void prepare_run(const std::filesystem::path& dir, int32_t individuals = kIndividuals,
                 int32_t loci = 400) {
  SimSpec spec;
  spec.numindiv = individuals;
  spec.numloci = loci;
  spec.numpops = 2;
  spec.fst = 0.15;
  spec.seed = 31;
  write_bed(simulate_snp_sample(spec), dir / "geno.bed");
  const std::map<int, std::string> lines = {
      {1, std::to_string(individuals)}, {2, std::to_string(loci)}, {3, "1"}, {5, "4321"},
      {6, "geno.bed"}, {7, "out"}, {8, "0"}, {9, "2"}, {10, "2"}, {11, "1"}, {16, "2"},
      {20, "5"}, {22, "0"}};
  write_file(dir / "run.par", parameter_text(lines));
}

// The lines of a text without those that hold a time stamp or a duration, which differ between
// two starts of the program.
std::string without_times(const std::string& text) {
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    const bool timed = line.rfind("Started ", 0) == 0 || line.rfind("Finished ", 0) == 0 ||
                       line.find("TimeTaken") != std::string::npos;
    if (!timed) kept += line + "\n";
    start = end + 1;
  }
  return kept;
}

size_t count_lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ReportEndToEnd, SerialRunWritesEverySectionAndItsSideFiles) {
  const std::string program = program_path("serial");
  if (program.empty()) GTEST_SKIP() << "serial program not built";
  TempDir dir;
  prepare_run(dir.path());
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

// A small file system of its own (a tmpfs mounted in a user and mount namespace, where the
// machine allows one) with room for the run's other files but not for its report, which the
// co-assignment matrix of 400 individuals makes about 400 KB long.
TEST(ReportEndToEnd, AFullDiskLeavesNoResultFileAndARunAfterwardsRedoesIt) {
  const std::string program = program_path("serial");
  if (program.empty()) GTEST_SKIP() << "serial program not built";
  if (run_process({"unshare", "-rm", "true"}).status != 0) {
    GTEST_SKIP() << "no user and mount namespace here for a small file system";
  }
  constexpr int32_t kMany = 400;
  TempDir dir;
  fs::create_directories(dir / "inputs");
  prepare_run(dir / "inputs", kMany, 100);
  fs::create_directories(dir / "disk");
  fs::create_directories(dir / "roomy");
  for (const auto& entry : fs::directory_iterator(dir / "inputs")) {
    fs::copy(entry.path(), dir / "roomy" / entry.path().filename());
  }
  // The run on a file system with room, for comparison.
  const ProcessResult roomy = run_process({program, "INP:run.par", "COP:1"}, dir / "roomy");
  ASSERT_EQ(roomy.status, 0) << roomy.out << roomy.err;
  const std::string expected = read_file(dir / "roomy" / kRun);
  ASSERT_GT(expected.size(), 100000u);

  // Inside the namespace: fill the small file system up to 48 KB, run, free the space, run again;
  // what the test needs is copied out beside it (the file system goes with the namespace).
  const std::string script =
      "mount -t tmpfs -o size=2m tmpfs disk || exit 77\n"
      "cp inputs/* disk/ && cd disk || exit 78\n"
      "free=$(df -B1 --output=avail . | tail -n 1)\n"
      "head -c $((free - 49152)) /dev/zero > filler || exit 79\n"
      "\"$0\" INP:run.par COP:1 > ../first.out 2>&1; echo $? > ../first.status\n"
      "ls -A > ../first.files\n"
      "rm filler\n"
      "\"$0\" INP:run.par COP:1 > ../second.out 2>&1; echo $? > ../second.status\n"
      "ls -A > ../second.files\n"
      "cp " + kRun + " ../second.report 2>/dev/null\n"
      "exit 0\n";
  const ProcessResult r = run_process({"unshare", "-rm", "sh", "-c", script, program}, dir.path());
  if (r.status == 77) GTEST_SKIP() << "no tmpfs can be mounted here: " << r.err;
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::string first = read_file(dir / "first.out");
  EXPECT_EQ(read_file(dir / "first.status"), "1\n") << first;
  EXPECT_NE(first.find("Error writing file " + kRun), std::string::npos) << first;
  EXPECT_NE(first.find("The disk may be full. No result file of this run is left in place."),
            std::string::npos)
      << first;
  const std::string files = read_file(dir / "first.files");
  EXPECT_EQ(files.find(kRun + "\n"), std::string::npos) << files;
  EXPECT_EQ(files.find(".tmp."), std::string::npos) << files;

  const std::string second = read_file(dir / "second.out");
  ASSERT_EQ(read_file(dir / "second.status"), "0\n") << second;
  EXPECT_EQ(second.find("This run will be skipped"), std::string::npos) << second;
  EXPECT_NE(read_file(dir / "second.files").find(kRun + "\n"), std::string::npos);
  EXPECT_EQ(without_times(read_file(dir / "second.report")), without_times(expected));
}

}  // namespace
}  // namespace grelvantor::testing
