// The K-means reference partition run end to end (UseKMeans 1, K = 2 and 3; the clustering runs
// are skipped by their existing reports) on small simulated SNP samples with a relatedness file
// that reflects their groups:
//  - the serial program and the MPI programs under 1, 2 and 4 processes write the same partitions
//    and restart means in their .KMeans files; with 9 individuals on 4 processes the last process
//    holds no feature;
//  - a second program with the same output name reuses the files without computing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/startup_fixture.h"
#include "support/process.h"
#include "support/relatedness_file.h"
#include "support/sim_sample.h"

namespace grelvantor::testing {
namespace {

constexpr int32_t kLoci = 200;

SimSample sample_of(int32_t individuals) {
  SimSpec spec;
  spec.numindiv = individuals;
  spec.numloci = kLoci;
  spec.numpops = 3;
  spec.fst = 0.15;
  spec.seed = 7;
  return simulate_snp_sample(spec);
}

// Relatedness that reflects the populations, with a scatter so that rows differ; individual 2's
// row is repeated by the last individual, so the duplicate jitter runs too.
int16_t related(const SimSample& s, int32_t i, int32_t j) {
  auto canon = [&](int32_t k) { return k == s.numindiv ? 2 : k; };
  const int32_t a = std::min(canon(i), canon(j)), b = std::max(canon(i), canon(j));
  if (a == b) return 32767;
  const bool same = s.population[static_cast<size_t>(a - 1)] == s.population[static_cast<size_t>(b - 1)];
  return static_cast<int16_t>((same ? 8000 : -2500) + ((a * 131 + b * 71) % 1201) - 600);
}

// The run folder: genotypes, parameters, the relatedness file, and a report of every run so that
// the clustering runs are skipped (KMeanMethod runs before them for each K, regardless).
void prepare_run(const TempDir& dir, int32_t individuals) {
  const SimSample s = sample_of(individuals);
  write_bed(s, dir / "geno.bed");
  const std::map<int, std::string> lines = {
      {1, std::to_string(individuals)}, {2, std::to_string(kLoci)}, {3, "1"}, {5, "4321"},
      {6, "geno.bed"}, {7, "out"}, {9, "2"}, {10, "3"}, {11, "1"}, {16, "1"}, {18, "1"},
      {20, "5"}};
  write_file(dir / "run.par", parameter_text(lines));
  write_relatedness_values(dir / "out.Relatedness1",
                           upper_triangle(individuals, [&](int32_t i, int32_t j) { return related(s, i, j); }));
  write_file(dir / "out_K_2_R_1", "done\n");
  write_file(dir / "out_K_3_R_1", "done\n");
}

struct KMeansFile {
  std::string header_counts;        // N, loci and K of line 1
  double minwss = 0.0;
  std::vector<int32_t> clusters;
  std::vector<double> means;
};

KMeansFile parse(const std::string& text) {
  std::istringstream in(text);
  KMeansFile f;
  std::string n, l, k, m;
  in >> n >> l >> k >> m;
  f.header_counts = n + " " + l + " " + k;
  if (m.find('E') == std::string::npos) m.insert(m.find_first_of("+-", 1), 1, 'E');
  f.minwss = std::stod(m);
  for (int32_t i = 0; i < std::stoi(n); ++i) {
    int32_t c = 0;
    in >> c;
    f.clusters.push_back(c);
  }
  for (int r = 0; r < 10; ++r) {
    double v = 0.0;
    in >> v;
    f.means.push_back(v);
  }
  EXPECT_FALSE(in.fail()) << text;
  return f;
}

void expect_same(const KMeansFile& a, const KMeansFile& b) {
  EXPECT_EQ(a.header_counts, b.header_counts);
  EXPECT_EQ(a.clusters, b.clusters);
  EXPECT_NEAR(a.minwss, b.minwss, 1e-9 * a.minwss);
  for (size_t r = 0; r < a.means.size(); ++r) EXPECT_NEAR(a.means[r], b.means[r], 1e-9 * std::abs(a.means[r]));
}

// The .KMeans files of K = 2 and 3 after one program in a fresh folder.
std::vector<KMeansFile> kmeans_files(const std::vector<std::string>& command, int32_t individuals) {
  TempDir dir;
  prepare_run(dir, individuals);
  std::vector<std::string> argv = command;
  argv.push_back("INP:run.par");
  const ProcessResult r = run_process(argv, dir.path(), 120);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return {parse(read_file(dir / "out_K_2.KMeans")), parse(read_file(dir / "out_K_3.KMeans"))};
}

// The serial program's files, then those of the MPI programs at the given process counts.
void expect_same_files_as_serial(int32_t individuals,
                                 const std::vector<std::pair<const char*, int>>& jobs) {
  const std::string serial = program_path("serial");
  if (serial.empty()) GTEST_SKIP() << "serial program not built";
  const std::vector<KMeansFile> reference = kmeans_files({serial}, individuals);
  if (individuals == 40) {
    // Well separated groups: K = 3 finds the populations (the last individual has the row, and
    // so the group, of individual 2).
    const SimSample s = sample_of(individuals);
    auto group = [&](int32_t i) { return s.population[static_cast<size_t>((i == individuals ? 2 : i) - 1)]; };
    for (int32_t i = 2; i <= individuals; ++i) {
      EXPECT_EQ(reference[1].clusters[static_cast<size_t>(i - 1)] == reference[1].clusters[0],
                group(i) == group(1)) << i;
    }
  }
  for (const auto& [flavour, processes] : jobs) {
    const std::string program = program_path(flavour);
    if (program.empty()) continue;
    SCOPED_TRACE(std::string(flavour) + " with " + std::to_string(processes) + " processes");
    if (mpi_too_slow_here(flavour, processes)) {
      std::printf("skipped: %s with %d processes on %d CPUs\n", flavour, processes, available_cpus());
      continue;
    }
    std::vector<std::string> command = mpiexec_words(flavour, processes);
    command.insert(command.end(), {program, "MPI:1", "OMP:1"});
    const std::vector<KMeansFile> files = kmeans_files(command, individuals);
    for (size_t k = 0; k < files.size(); ++k) expect_same(files[k], reference[k]);
  }
}

TEST(KMeansEndToEnd, NineIndividualsOnOneTwoAndFourProcesses) {
  // On four processes the features are split 3, 3, 3 and none.
  expect_same_files_as_serial(9, {{"openmpi", 1}, {"openmpi", 2}, {"openmpi", 4}, {"mpich", 4}});
}

TEST(KMeansEndToEnd, FortyIndividualsOnTwoAndFourProcesses) {
  expect_same_files_as_serial(40, {{"mpich", 1}, {"mpich", 2}, {"openmpi", 4}});
}

TEST(KMeansEndToEnd, ASecondProgramReusesTheFiles) {
  const std::string serial = program_path("serial");
  if (serial.empty()) GTEST_SKIP() << "serial program not built";
  TempDir dir;
  prepare_run(dir, 40);
  const ProcessResult first = run_process({serial, "INP:run.par"}, dir.path(), 120);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("Clustering by K-means method: #cluster= 3"), std::string::npos);
  const std::string k3 = read_file(dir / "out_K_3.KMeans");
  const ProcessResult second = run_process({serial, "INP:run.par"}, dir.path(), 120);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(second.out.find("Clustering by K-means method"), std::string::npos);
  EXPECT_EQ(read_file(dir / "out_K_3.KMeans"), k3);
}

}  // namespace
}  // namespace grelvantor::testing
