// Kinship run end to end with KIN:1 on a small simulated SNP sample (40 individuals of two
// populations, 400 SNPs, PLINK .bed, K = 2): the run writes its .Kinship file with one row per
// individual, each individual about 0.5 with itself and unrelated individuals about 0; the
// MPICH program on one process writes the same file as the serial program, and on two and three
// processes the same values up to the last digit's rounding of the single-precision sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/startup_fixture.h"
#include "support/process.h"
#include "support/sim_sample.h"

namespace grelvantor::testing {
namespace {

constexpr int32_t kIndividuals = 40;
constexpr int32_t kLoci = 400;
const std::string kKinshipFile = "out_K_2_R_1.Kinship";

SimSample small_sample() {
  SimSpec spec;
  spec.numindiv = kIndividuals;
  spec.numloci = kLoci;
  spec.numpops = 2;
  spec.fst = 0.15;
  spec.seed = 21;
  return simulate_snp_sample(spec);
}

// Runs the command in a fresh folder with the sample and KinShipQ 1; returns the kinship file.
std::string kinship_file_of(const std::vector<std::string>& command, std::string* screen = nullptr) {
  TempDir dir;
  write_bed(small_sample(), dir / "geno.bed");
  const std::map<int, std::string> lines = {
      {1, std::to_string(kIndividuals)}, {2, std::to_string(kLoci)}, {3, "1"}, {5, "4321"},
      {6, "geno.bed"}, {7, "out"}, {8, "0"}, {9, "2"}, {10, "2"}, {11, "1"}, {12, "0"},
      {16, "1"}, {20, "5"}, {22, "0"}, {23, "1"}};
  write_file(dir / "run.par", parameter_text(lines));
  std::vector<std::string> argv = command;
  argv.push_back("INP:run.par");
  const ProcessResult r = run_process(argv, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  if (screen) *screen = r.out;
  return std::filesystem::exists(dir / kKinshipFile) ? read_file(dir / kKinshipFile) : "";
}

// The rows of the file after its two header lines, as numbers.
std::vector<std::vector<double>> rows_of(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line), std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    rows.emplace_back();
    for (double v; row >> v;) rows.back().push_back(v);
  }
  return rows;
}

TEST(KinshipEndToEnd, TheRunWritesTheKinshipOfEveryPair) {
  const std::string program = program_path("serial");
  if (program.empty()) GTEST_SKIP() << "serial program not built";
  std::string screen;
  const std::string text = kinship_file_of({program}, &screen);
  EXPECT_NE(screen.find("Calculating kinship of 40 individuals with genotypes at "), std::string::npos);
  EXPECT_NE(screen.find("  Dyad I:J, of a total number of 780 dyads\n"), std::string::npos);
  EXPECT_NE(screen.find("\r  Finished kinship inference\n"), std::string::npos);
  ASSERT_EQ(text.rfind("Pairwise kinship between individuals i (row) and j (col), with j >= i and "
                       "i = 1~40\nUpper triangle of kinship matrix (n * n, n = 40)\n",
                       0),
            0u)
      << text.substr(0, 200);
  const std::vector<std::vector<double>> rows = rows_of(text);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kIndividuals));
  const SimSample s = small_sample();
  double self = 0.0, others = 0.0;
  int32_t pairs = 0;
  for (int32_t i = 1; i <= kIndividuals; ++i) {
    ASSERT_EQ(rows[static_cast<size_t>(i - 1)].size(), static_cast<size_t>(kIndividuals - i + 1));
    self += rows[static_cast<size_t>(i - 1)][0];
    for (int32_t j = i + 1; j <= kIndividuals; ++j) {
      others += rows[static_cast<size_t>(i - 1)][static_cast<size_t>(j - i)], ++pairs;
    }
  }
  // The sample holds no relatives: every pair but the diagonal is about 0 on average.
  EXPECT_NEAR(self / kIndividuals, 0.5, 0.1);
  EXPECT_NEAR(others / pairs, 0.0, 0.03);
}

TEST(KinshipEndToEnd, ProcessesGiveTheValuesOfTheSerialProgram) {
  const std::string serial = program_path("serial");
  const std::string mpich = program_path("mpich");
  if (serial.empty() || mpich.empty()) GTEST_SKIP() << "programs not built";
  const std::string reference = kinship_file_of({serial});
  ASSERT_FALSE(reference.empty());
  const std::vector<std::vector<double>> expected = rows_of(reference);
  for (int processes : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    if (mpi_too_slow_here("mpich", processes)) {
      std::printf("skipped: mpich with %d processes on %d CPUs\n", processes, available_cpus());
      continue;
    }
    std::vector<std::string> command = mpiexec_words("mpich", processes);
    command.insert(command.end(), {mpich, "MPI:1", "OMP:1"});
    const std::string text = kinship_file_of(command);
    if (processes == 1) {
      EXPECT_EQ(text, reference);
      continue;
    }
    const std::vector<std::vector<double>> rows = rows_of(text);
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), expected[i].size());
      for (size_t j = 0; j < rows[i].size(); ++j) {
        ASSERT_NEAR(rows[i][j], expected[i][j], 0.0011) << i + 1 << "," << i + 1 + j;
      }
    }
  }
}

}  // namespace
}  // namespace grelvantor::testing
