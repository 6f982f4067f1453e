// The summary across K of whole runs of the program on a simulated sample of three
// well-separated populations (60 individuals, 300 SNPs, PLINK .bed): with K = 1..5 and two runs
// each, DLK2 and FST/FIS both name K = 3; a second start with K_LOW = 2 skips every run (their
// reports exist) and summarises K = 2..5 from the same reports, again naming 3. The MPI program
// writes the summary once, from process 0 (MPICH on two processes, Open MPI on three).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/startup_fixture.h"
#include "support/process.h"
#include "support/sim_sample.h"

namespace grelvantor::testing {
namespace {

// The sample and a parameter file for K = 1..k_high with `runs` runs each.
void prepare_batch(const TempDir& dir, int k_high = 5, int runs = 2) {
  SimSpec spec;
  spec.numindiv = 60;
  spec.numloci = 300;
  spec.numpops = 3;
  spec.seed = 7;
  write_bed(simulate_snp_sample(spec), dir / "geno.bed");
  const std::map<int, std::string> lines = {
      {1, "60"}, {2, "300"}, {3, "1"},  {5, "1234"}, {6, "geno.bed"}, {7, "sim"}, {8, "0"},
      {9, "1"},  {10, std::to_string(k_high)},  {11, std::to_string(runs)}, {16, "2"},
      {20, "5"}, {22, "0"}};
  write_file(dir / "sim.par", parameter_text(lines));
}

// The lines of the K table (up to its empty line), and the best K of a method.
std::vector<std::string> k_table_lines(const std::string& k_file) {
  std::istringstream in(k_file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line) && !line.empty();) lines.push_back(line);
  return lines;
}
std::string best_k(const std::string& k_file, const std::string& method) {
  std::istringstream in(k_file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first, second;
    if (fields >> first >> second && first == method && line.size() == 24) return second;
  }
  return {};
}

TEST(SummaryAcrossK, ThreePopulationsGiveKEqualToThreeByBothStatistics) {
  const std::string program = program_path("serial");
  if (program.empty()) GTEST_SKIP() << "serial program not built";
  TempDir dir;
  prepare_batch(dir);
  const ProcessResult r = run_process({program, "INP:sim.par"}, dir.path(), 600);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nEstimates of K output to file: sim.K\n"), std::string::npos);
  EXPECT_EQ(r.out.find("left out of the summary"), std::string::npos) << r.out;

  const std::string all = read_file(dir / "sim.K");
  const std::vector<std::string> table = k_table_lines(all);
  ASSERT_EQ(table.size(), 6u) << all;
  EXPECT_EQ(best_k(all, "DLK2"), "3") << all;
  EXPECT_EQ(best_k(all, "FST/FIS"), "3") << all;
  EXPECT_NE(all.find(" 2 replicates for K = 1 to 5\n"), std::string::npos);

  // K = 2..5 from the same reports: every run is skipped (without the pause for a reader at the
  // screen), and the lines of K = 3..5, whose statistics need no K below 2, are those of the
  // first summary.
  const ProcessResult again = run_process(
      {"/usr/bin/env", "GRELVANTOR_SKIP_PAUSES=1", program, "INP:sim.par", "K_1:2"}, dir.path(),
      600);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("sim_K_5_R_2, exist. This run will be skipped."), std::string::npos);
  const std::string part = read_file(dir / "sim.K");
  const std::vector<std::string> part_table = k_table_lines(part);
  ASSERT_EQ(part_table.size(), 5u) << part;
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(part_table[i], table[i + 1]);
  EXPECT_EQ(best_k(part, "DLK2"), "3") << part;
  EXPECT_EQ(best_k(part, "FST/FIS"), "3") << part;
}

// Under MPI the summary is written by process 0 alone, after every process's runs (a short batch:
// K = 1..3, one run each; MPICH on two processes, Open MPI on three).
class SummaryUnderMpi : public ::testing::TestWithParam<std::pair<std::string, int>> {};

TEST_P(SummaryUnderMpi, WrittenOnceFromEveryReport) {
  const auto [flavour, processes] = GetParam();
  const std::string program = program_path(flavour);
  if (program.empty()) GTEST_SKIP() << flavour << " program not built";
  if (mpi_too_slow_here(flavour, processes)) GTEST_SKIP() << "too few CPUs";
  TempDir dir;
  prepare_batch(dir, 3, 1);
  std::vector<std::string> command = mpiexec_words(flavour, processes);
  command.insert(command.end(), {program, "MPI:1", "OMP:1", "INP:sim.par"});
  const ProcessResult r = run_process(command, dir.path(), 600);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  size_t notes = 0;
  for (size_t at = 0; (at = r.out.find("Estimates of K output to file", at)) != std::string::npos;
       ++at) {
    ++notes;
  }
  EXPECT_EQ(notes, 1u);
  EXPECT_EQ(r.out.find("left out of the summary"), std::string::npos) << r.out;
  const std::string all = read_file(dir / "sim.K");
  const std::vector<std::string> table = k_table_lines(all);
  ASSERT_EQ(table.size(), 4u) << all;
  for (int32_t K = 1; K <= 3; ++K) {
    EXPECT_NE(table[static_cast<size_t>(K)].find("\"sim_K_" + std::to_string(K) + "_R_1\""),
              std::string::npos);
  }
  EXPECT_NE(best_k(all, "DLK2"), "");
  EXPECT_NE(all.find(" 1 replicates for K = 1 to 3\n"), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(Flavours, SummaryUnderMpi,
                         ::testing::Values(std::pair<std::string, int>{"mpich", 2},
                                           std::pair<std::string, int>{"openmpi", 3}));

}  // namespace
}  // namespace grelvantor::testing
