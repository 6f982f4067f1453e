// The clustering search run end to end on a small simulated SNP sample (40 individuals of two
// populations, 400 SNPs, PLINK .bed) with K = 2:
//  - with individuals reassigned by relatedness (qfindmthd 1) and by likelihood with the
//    relatedness matrix loaded (qfindmthd 2), from a relatedness file that reflects the two
//    groups: the run completes, leaves its log and checkpoint pair, and the groups separate;
//  - the serial program, the MPICH program and the Open MPI program under one process and one
//    thread write the same checkpoint files and the same screen text;
//  - one program run twice with the same process count (2 and 3) writes the same files (an MPICH
//    job with more processes than CPUs is left out: MPICH busy-polls and would take minutes);
//  - without a relatedness file the program computes it (serial, and Open MPI on two processes)
//    and a later program of the same output name reuses it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/startup_fixture.h"
#include "support/process.h"
#include "support/relatedness_file.h"
#include "support/sim_sample.h"

namespace grelvantor::testing {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kIndividuals = 40;
constexpr int32_t kLoci = 400;
const std::string kRun = "out_K_2_R_1";

SimSample small_sample() {
  SimSpec spec;
  spec.numindiv = kIndividuals;
  spec.numloci = kLoci;
  spec.numpops = 2;
  spec.fst = 0.15;
  spec.seed = 12;
  return simulate_snp_sample(spec);
}

// Relatedness that reflects the groups: about 0.25 within a population, about -0.05 between,
// with a small deterministic scatter so no two pairs tie.
int16_t group_relatedness(const SimSample& s, int32_t i, int32_t j) {
  if (i == j) return 32767;
  const bool same = s.population[static_cast<size_t>(i - 1)] == s.population[static_cast<size_t>(j - 1)];
  const int32_t scatter = ((i * 131 + j * 71) % 601) - 300;
  return static_cast<int16_t>((same ? 8192 : -1638) + scatter);
}

// A run directory with the genotype file, the parameter file and (when qfindmthd > 0 and
// with_file is set) the relatedness file of the run's output name.
void prepare_run(const TempDir& dir, int qfindmthd, bool with_file = true) {
  const SimSample s = small_sample();
  write_bed(s, dir / "geno.bed");
  const std::map<int, std::string> lines = {
      {1, std::to_string(kIndividuals)}, {2, std::to_string(kLoci)}, {3, "1"},
      {5, "4321"},   {6, "geno.bed"}, {7, "out"},  {8, "0"},  {9, "2"}, {10, "2"},
      {11, "1"},     {12, std::to_string(qfindmthd)}, {16, "1"}, {20, "5"}, {22, "0"}};
  write_file(dir / "run.par", parameter_text(lines));
  if (qfindmthd > 0 && with_file) {
    write_relatedness_values(dir / "out.Relatedness1",
                             upper_triangle(kIndividuals, [&](int32_t i, int32_t j) {
                               return group_relatedness(s, i, j);
                             }));
  }
}

std::vector<int32_t> partition_of(const TempDir& dir) {
  const std::string bytes = read_file(dir / (kRun + ".MidResult1"));
  std::vector<int32_t> ids(bytes.size() / 4);
  std::memcpy(ids.data(), bytes.data(), ids.size() * 4);
  return ids;
}

// The screen text without the search table. Besides the rows at fixed move counts, the search
// prints a row whenever a second has passed since the last one, and its heading again after
// every tenth row: how many rows there are depends on the speed of the machine. The rows carry
// the clock (hh:mm:ss), the headings begin with the column names. The search's outcome is
// compared through its checkpoint files.
std::string without_search_table(const std::string& out) {
  static const std::regex clock(R"(\b\d\d:\d\d:\d\d\b)");
  static const std::regex heading(R"(^\s*K\s+Run\s+Tem\s+Iterate)");
  std::string kept;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    if (!std::regex_search(line, clock) && !std::regex_search(line, heading)) kept += line + "\n";
    start = end + 1;
  }
  return kept;
}

struct RunFiles {
  std::string screen;
  std::string midresult;
  std::string midresult1;
};

RunFiles run_in_fresh_dir(const std::vector<std::string>& command, int qfindmthd) {
  TempDir dir;
  prepare_run(dir, qfindmthd);
  std::vector<std::string> argv = command;
  argv.push_back("INP:run.par");
  const ProcessResult r = run_process(argv, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return {without_search_table(r.out), read_file(dir / (kRun + ".MidResult")),
          read_file(dir / (kRun + ".MidResult1"))};
}

TEST(RelatednessSearch, BothRelatednessModesCompleteAndSeparateTheGroups) {
  const std::string program = program_path("serial");
  if (program.empty()) GTEST_SKIP() << "serial program not built";
  const SimSample s = small_sample();
  for (int qfindmthd : {1, 2}) {
    SCOPED_TRACE("qfindmthd " + std::to_string(qfindmthd));
    TempDir dir;
    prepare_run(dir, qfindmthd);
    const ProcessResult r = run_process({program, "INP:run.par"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* ext : {".Log", ".MidResult", ".MidResult1"}) {
      EXPECT_TRUE(fs::exists(dir / (kRun + ext))) << ext;
    }
    const std::vector<int32_t> ids = partition_of(dir);
    ASSERT_EQ(ids.size(), static_cast<size_t>(kIndividuals));
    // Individuals of one population share a cluster; the two populations do not.
    int32_t first[3] = {0, 0, 0};
    for (int32_t i = 1; i <= kIndividuals; ++i) {
      const int32_t p = s.population[static_cast<size_t>(i - 1)];
      if (first[p] == 0) first[p] = ids[static_cast<size_t>(i - 1)];
      EXPECT_EQ(ids[static_cast<size_t>(i - 1)], first[p]) << "individual " << i;
    }
    EXPECT_NE(first[1], first[2]);
  }
}

std::vector<int16_t> relatedness_file(const fs::path& path) {
  const std::string bytes = read_file(path);
  std::vector<int16_t> v(bytes.size() / 2);
  std::memcpy(v.data(), bytes.data(), 2 * v.size());
  return v;
}

// Without a relatedness file the program computes one (Dolv, as Mthd_R is raised to 1), searches
// with it, and a later program of the same output name reuses it; two MPI processes compute the
// same values up to the order of single-precision additions.
TEST(RelatednessSearch, ARunWithoutARelatednessFileComputesItAndALaterRunReusesIt) {
  const std::string program = program_path("serial");
  if (program.empty()) GTEST_SKIP() << "serial program not built";
  const SimSample s = small_sample();
  TempDir dir;
  prepare_run(dir, 1, false);
  ProcessResult r = run_process({program, "INP:run.par"}, dir.path(), 120);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Calculating relatedness (Dolv estimator)"), std::string::npos) << r.out;
  const std::vector<int16_t> values = relatedness_file(dir / "out.Relatedness1");
  ASSERT_EQ(values.size(), static_cast<size_t>(kIndividuals * (kIndividuals + 1) / 2));
  EXPECT_EQ(values[0], 32767);
  EXPECT_TRUE(fs::exists(dir / "out.Relatedness"));
  EXPECT_TRUE(fs::exists(dir / "out.Relatedness1.info"));
  // Within a population the pairs are more related than between them.
  double within = 0, between = 0;
  int32_t n_within = 0, n_between = 0;
  size_t k = 0;
  for (int32_t i = 1; i <= kIndividuals; ++i) {
    for (int32_t j = i; j <= kIndividuals; ++j, ++k) {
      if (i == j) continue;
      const bool same = s.population[static_cast<size_t>(i - 1)] == s.population[static_cast<size_t>(j - 1)];
      (same ? within : between) += values[k];
      ++(same ? n_within : n_between);
    }
  }
  EXPECT_GT(within / n_within, between / n_between + 1000);
  const std::vector<int32_t> ids = partition_of(dir);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kIndividuals));
  for (int32_t i = 2; i <= kIndividuals; ++i) {
    const bool same = s.population[static_cast<size_t>(i - 1)] == s.population[0];
    EXPECT_EQ(ids[static_cast<size_t>(i - 1)] == ids[0], same) << "individual " << i;
  }

  r = run_process({program, "INP:run.par"}, dir.path(), 120);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Relatedness file exists. It is valid and no computation needed."),
            std::string::npos);
  EXPECT_EQ(relatedness_file(dir / "out.Relatedness1"), values);

  const std::string mpi = program_path("openmpi");
  if (mpi.empty()) return;
  TempDir other;
  prepare_run(other, 1, false);
  std::vector<std::string> command = mpiexec_words("openmpi", 2);
  command.insert(command.end(), {mpi, "MPI:1", "OMP:1", "INP:run.par"});
  r = run_process(command, other.path(), 120);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<int16_t> two = relatedness_file(other / "out.Relatedness1");
  ASSERT_EQ(two.size(), values.size());
  for (size_t v = 0; v < values.size(); ++v) EXPECT_LE(std::abs(two[v] - values[v]), 1) << v;
}

TEST(RelatednessSearch, TheThreeProgramsAgreeUnderOneProcessAndOneThread) {
  const std::string serial = program_path("serial");
  if (serial.empty()) GTEST_SKIP() << "serial program not built";
  for (int qfindmthd : {0, 1}) {
    SCOPED_TRACE("qfindmthd " + std::to_string(qfindmthd));
    const RunFiles reference = run_in_fresh_dir({serial}, qfindmthd);
    ASSERT_FALSE(reference.midresult1.empty());
    for (const char* flavour : {"mpich", "openmpi"}) {
      const std::string program = program_path(flavour);
      if (program.empty()) continue;
      SCOPED_TRACE(flavour);
      std::vector<std::string> command = mpiexec_words(flavour, 1);
      command.insert(command.end(), {program, "MPI:1", "OMP:1"});
      const RunFiles other = run_in_fresh_dir(command, qfindmthd);
      EXPECT_EQ(other.midresult1, reference.midresult1);
      EXPECT_EQ(other.midresult, reference.midresult);
      EXPECT_EQ(other.screen, reference.screen);
    }
  }
}

TEST(RelatednessSearch, RunsWithTheSameProcessCountWriteTheSameFiles) {
  for (const char* flavour : {"mpich", "openmpi"}) {
    const std::string program = program_path(flavour);
    if (program.empty()) continue;
    for (int processes : {2, 3}) {
      SCOPED_TRACE(std::string(flavour) + " with " + std::to_string(processes) + " processes");
      if (mpi_too_slow_here(flavour, processes)) {
        std::printf("skipped: %s with %d processes on %d CPUs\n", flavour, processes,
                    available_cpus());
        continue;
      }
      std::vector<std::string> command = mpiexec_words(flavour, processes);
      command.insert(command.end(), {program, "MPI:1", "OMP:1"});
      const RunFiles first = run_in_fresh_dir(command, 1);
      const RunFiles second = run_in_fresh_dir(command, 1);
      ASSERT_FALSE(first.midresult1.empty());
      EXPECT_EQ(first.midresult1, second.midresult1);
      EXPECT_EQ(first.midresult, second.midresult);
      EXPECT_EQ(first.screen, second.screen);
    }
  }
}

}  // namespace
}  // namespace grelvantor::testing
