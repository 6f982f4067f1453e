// The admixture estimate's final steps run end to end on a small simulated SNP sample of three
// populations (45 individuals, 300 SNPs, PLINK .bed):
//  - three replicate runs at K = 3 give every individual the same final cluster, and write the
//    individual-by-locus file (two header lines, one row per individual and locus) and the locus
//    F-statistics that the report merges from its part file;
//  - the MPI program on 1, 2 and 3 processes writes the same individual-by-locus file, up to a
//    last digit where sums over loci are added per process.
#include <gtest/gtest.h>

#include <cstdlib>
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

constexpr int32_t kIndividuals = 45;
constexpr int32_t kLoci = 300;

void prepare_run(const TempDir& dir, int runs) {
  SimSpec spec;
  spec.numindiv = kIndividuals;
  spec.numloci = kLoci;
  spec.numpops = 3;
  spec.fst = 0.2;
  spec.seed = 31;
  write_bed(simulate_snp_sample(spec), dir / "geno.bed");
  const std::map<int, std::string> lines = {
      {1, std::to_string(kIndividuals)}, {2, std::to_string(kLoci)}, {3, "1"}, {5, "2718"},
      {6, "geno.bed"}, {7, "out"}, {8, "0"}, {9, "3"}, {10, "3"}, {11, std::to_string(runs)},
      {16, "2"}, {17, "1"}, {20, "5"}, {21, "1"}, {22, "0"}};
  write_file(dir / "run.par", parameter_text(lines));
}

// The values of every row of an individual-by-locus file (K <= 9: written one by one).
std::vector<std::vector<int>> rows_of(const std::string& text) {
  std::vector<std::vector<int>> rows;
  const std::vector<std::string> lines = lines_of(text);
  for (size_t r = 2; r < lines.size(); ++r) {
    std::istringstream in(lines[r]);
    std::vector<int> row;
    for (int v; in >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

// Each individual's cluster with the largest summed share over its loci.
std::vector<int> leading_clusters(const std::vector<std::vector<int>>& rows, int K) {
  std::vector<int> lead;
  for (int32_t i = 1; i <= kIndividuals; ++i) {
    std::vector<long> sums(static_cast<size_t>(K), 0);
    for (int32_t l = 1; l <= kLoci; ++l) {
      const std::vector<int>& row = rows[static_cast<size_t>((i - 1) * kLoci + (l - 1))];
      for (int k = 0; k < K; ++k) sums[static_cast<size_t>(k)] += row[static_cast<size_t>(2 + k)];
    }
    int best = 0;
    for (int k = 1; k < K; ++k)
      if (sums[static_cast<size_t>(k)] > sums[static_cast<size_t>(best)]) best = k;
    lead.push_back(best + 1);
  }
  return lead;
}

TEST(AdmixtureLabels, ReplicateRunsGiveTheSameLabels) {
  const std::string program = program_path("serial");
  if (program.empty()) GTEST_SKIP() << "serial program not built";
  TempDir dir;
  prepare_run(dir, 3);
  const ProcessResult r = run_process({program, "INP:run.par"}, dir.path(), 600);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<int> first;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string name = "out_K_3_R_" + std::to_string(run);
    const std::string text = read_file(dir / (name + ".IndLocAdmix"));
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 2u + static_cast<size_t>(kIndividuals) * kLoci);
    EXPECT_EQ(lines[0], "Individual (Column 1) and locus (Column 2) admixture proportions (pop 1-3)*1000");
    EXPECT_EQ(lines[1].size(), 104u);
    // The locus F-statistics part file is merged into the report (one row per locus in each of
    // its two tables) and deleted.
    EXPECT_FALSE(std::filesystem::exists(dir / (name + ".F.0")));
    const std::string report = read_file(dir / name);
    const size_t fis = report.find("\nInferred Fis of each population at each locus\n");
    const size_t fst = report.find("\nInferred Fst of each population at each locus\n");
    ASSERT_NE(fis, std::string::npos);
    ASSERT_NE(fst, std::string::npos);
    // Title line, header line and the rows, then the empty line before the second table.
    EXPECT_EQ(lines_of(report.substr(fis + 1, fst - fis)).size(), 2u + kLoci + 1);
    const std::vector<int> lead = leading_clusters(rows_of(text), 3);
    if (run == 1) {
      first = lead;
      // Three groups of 15, each under one label.
      for (int32_t i = 1; i <= kIndividuals; ++i)
        EXPECT_EQ(lead[static_cast<size_t>(i - 1)], lead[static_cast<size_t>((i - 1) / 15 * 15)]) << "individual " << i;
    } else {
      EXPECT_EQ(lead, first);
    }
  }
}

TEST(AdmixtureLabels, IndividualByLocusFileDoesNotDependOnTheProcessCount) {
  for (const char* flavour : {"mpich", "openmpi"}) {
    const std::string program = program_path(flavour);
    if (program.empty()) continue;
    SCOPED_TRACE(flavour);
    std::vector<std::vector<int>> one;
    for (int processes : {1, 2, 3}) {
      if (mpi_too_slow_here(flavour, processes)) continue;
      SCOPED_TRACE(std::to_string(processes) + " processes");
      TempDir dir;
      prepare_run(dir, 1);
      std::vector<std::string> command = mpiexec_words(flavour, processes);
      command.insert(command.end(), {program, "MPI:1", "OMP:1", "INP:run.par"});
      const ProcessResult r = run_process(command, dir.path(), 600);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::vector<std::vector<int>> rows = rows_of(read_file(dir / "out_K_3_R_1.IndLocAdmix"));
      ASSERT_EQ(rows.size(), static_cast<size_t>(kIndividuals) * kLoci);
      if (processes == 1) {
        one = rows;
        continue;
      }
      ASSERT_EQ(rows.size(), one.size());
      int differing = 0;
      for (size_t e = 0; e < rows.size(); ++e) {
        ASSERT_EQ(rows[e].size(), one[e].size());
        for (size_t v = 0; v < rows[e].size(); ++v) {
          EXPECT_LE(std::abs(rows[e][v] - one[e][v]), 1) << "row " << e + 3;
          differing += rows[e][v] != one[e][v];
        }
      }
      EXPECT_LT(differing, static_cast<int>(rows.size()) / 100);
    }
  }
}

}  // namespace
}  // namespace grelvantor::testing
