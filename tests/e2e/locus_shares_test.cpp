// MPI processes each hold a contiguous share of the loci. A share may hold no polymorphic locus
// (a region without variation in the sample: one allele fixed, either allele, or no genotype at
// all) or no locus at all (more processes than loci), and the run must still be the serial
// program's run. Each case writes a sample of two clearly separated populations with such a block
// of loci and runs it at K = 1 and 2 on the serial program and on 2 and 3 processes of both MPI
// libraries: every process must end normally, and the result files of both K (report, .Q,
// .Admix.Log, individual-by-locus admixture) must be those of the serial program, but for the
// lines that name the program, its processes and threads or the time. The kinship matrices may
// differ in the last digit, as the sums of their single-precision terms are split differently.
// A search resumed from its checkpoint over such a share ends as the serial program too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

namespace fs = std::filesystem;

constexpr int32_t kIndividuals = 60;

// A block of loci whose genotypes are all set to one code: 1 or 2 the homozygote of allele 1 or
// 2 (a monomorphic block of either allele), 0 missing.
struct Block {
  int32_t first;
  int32_t last;
  int code;
};

struct ShareCase {
  const char* name;
  int form;           // genotype file layout: 0 (allele names, AllSNP 0), 1 (digits) or 5 (.bed)
  int32_t loci;
  std::vector<Block> blocks;
  bool clear_groups;  // enough loci for every layout to find the two populations at K = 2
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

const ShareCase kCases[] = {
    // The first share of 2 (and of 3) processes: the other allele fixed.
    {"FirstShareMonomorphic", 5, 60, {{1, 30, 2}}, true},
    // The middle share of 3 processes, allele 1 fixed; part of both shares of 2.
    {"MiddleShareMonomorphic", 5, 60, {{21, 40, 1}}, true},
    // The last share of 2 and of 3 processes without any genotype.
    {"LastShareMissing", 1, 60, {{31, 60, 0}}, true},
    // Either allele and no genotype side by side in the first share.
    {"FirstShareMixed", 1, 60, {{1, 10, 1}, {11, 20, 2}, {21, 30, 0}}, true},
    // Allele-coded data keep their monomorphic loci in the share, switched off.
    {"AlleleCodedFirstShareMonomorphic", 0, 60, {{1, 30, 2}}, true},
    {"AlleleCodedLastShareMissing", 0, 60, {{41, 60, 0}}, true},
    // One locus a process on 3 processes, the first one monomorphic.
    {"OneLocusPerProcess", 5, 3, {{1, 1, 2}}, false},
    // 2 loci on 3 processes: the last process holds no locus.
    {"MoreProcessesThanLoci", 5, 2, {}, false},
    {"AlleleCodedMoreProcessesThanLoci", 0, 2, {}, false},
};

SimSample sample_of(const ShareCase& c) {
  SimSpec spec;
  spec.numindiv = kIndividuals;
  spec.numloci = c.loci;
  spec.numpops = 2;
  spec.fst = 0.3;
  spec.monomorphic = 0.0;
  spec.seed = 97;
  SimSample s = simulate_snp_sample(spec);
  for (const Block& b : c.blocks) {
    for (int32_t i = 1; i <= kIndividuals; ++i) {
      for (int32_t l = b.first; l <= b.last; ++l) {
        s.codes[static_cast<size_t>((i - 1) * c.loci + (l - 1))] = static_cast<uint8_t>(b.code);
      }
    }
  }
  return s;
}

void prepare_run(const fs::path& dir, const ShareCase& c) {
  const SimSample s = sample_of(c);
  std::string data = "geno.txt";
  if (c.form == 0) write_layout0(s, dir / data);
  if (c.form == 1) write_layout1(s, dir / data);
  if (c.form == 5) write_bed(s, dir / (data = "geno.bed"));
  // K 1..2, one run, admixture model, locus F-statistics, allele frequencies, individual-by-locus
  // admixture and kinship.
  const std::map<int, std::string> lines = {
      {1, std::to_string(kIndividuals)}, {2, std::to_string(c.loci)}, {3, c.form == 0 ? "0" : "1"},
      {5, "1357"}, {6, data}, {7, "out"}, {8, "0"}, {9, "1"}, {10, "2"}, {11, "1"}, {12, "0"},
      {13, "1"}, {16, "2"}, {17, "1"}, {20, std::to_string(c.form)}, {21, "1"}, {22, "0"},
      {23, "1"}, {24, "1"}};
  write_file(dir / "run.par", parameter_text(lines));
}

struct Layout {
  std::string flavour;  // "serial", "mpich" or "openmpi"
  int processes;
};

// A text file without the lines that name the program and its command line, the processes and
// threads, or the time (the report's run times; the tables hold none).
std::string without_run_lines(const std::string& text) {
  static const char* kMarks[] = {"grelvantor-", "Number of MPI parallel processes",
                                 "Number of openMP threads", "Started ", "Finished ", "TimeTaken"};
  std::istringstream in(text);
  std::string out, line;
  while (std::getline(in, line)) {
    bool drop = false;
    for (const char* mark : kMarks) drop = drop || line.find(mark) != std::string::npos;
    if (!drop) out += line + "\n";
  }
  return out;
}

// The numbers of a kinship matrix file after its two header lines.
std::vector<double> kinship_values(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line), std::getline(in, line);
  std::vector<double> values;
  double v = 0.0;
  while (in >> line) {
    std::istringstream word(line);
    if (word >> v) values.push_back(v);
  }
  return values;
}

struct Outcome {
  std::map<std::string, std::string> files;  // compared byte for byte, run lines left out
  std::map<std::string, std::vector<double>> kinship;
};

// Runs the case's sample in a fresh folder; the result files of the K given.
Outcome run_case(const ShareCase& c, const Layout& l, std::vector<int> Ks,
                 const std::string& kill_before = "") {
  TempDir dir;
  prepare_run(dir.path(), c);
  if (!kill_before.empty()) {
    // The first start is killed just before the report of K = 2 is in place, when its search
    // has left its last checkpoint: the next start resumes from there.
    const ProcessResult killed =
        run_process(start_command(l.flavour, l.processes, kill_before), dir.path());
    EXPECT_NE(killed.status, 0) << killed.out << killed.err;
    EXPECT_TRUE(fs::exists(dir / "out_K_2_R_1.MidResult1"));
    EXPECT_FALSE(fs::exists(dir / "out_K_2_R_1"));
  }
  const ProcessResult r = run_process(start_command(l.flavour, l.processes), dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  Outcome o;
  for (const int K : Ks) {
    const std::string run = "out_K_" + std::to_string(K) + "_R_1";
    for (const std::string suffix : {"", ".Q", ".Admix.Log", ".IndLocAdmix"}) {
      const fs::path file = dir / (run + suffix);
      o.files[run + suffix] = fs::exists(file) ? without_run_lines(read_file(file)) : "(missing)";
    }
    if (fs::exists(dir / (run + ".Kinship"))) {
      o.kinship[run] = kinship_values(read_file(dir / (run + ".Kinship")));
    }
  }
  return o;
}

void expect_same_results(const Outcome& serial, const Outcome& mpi) {
  for (const auto& [name, text] : serial.files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mpi.files.at(name), text);
  }
  for (const auto& [name, values] : serial.kinship) {
    SCOPED_TRACE(name + ".Kinship");
    ASSERT_EQ(mpi.kinship.count(name), 1u);
    const std::vector<double>& other = mpi.kinship.at(name);
    ASSERT_EQ(other.size(), values.size());
    for (size_t k = 0; k < values.size(); ++k) EXPECT_NEAR(other[k], values[k], 0.0011) << k;
  }
}

// The MPI layouts that can run here: 2 and 3 processes of each library built.
std::vector<Layout> mpi_layouts() {
  std::vector<Layout> layouts;
  for (const char* flavour : {"mpich", "openmpi"}) {
    if (program_path(flavour).empty()) continue;
    for (const int processes : {2, 3}) {
      if (mpi_too_slow_here(flavour, processes)) continue;
      layouts.push_back({flavour, processes});
    }
  }
  return layouts;
}

class LocusShares : public ::testing::TestWithParam<ShareCase> {};

TEST_P(LocusShares, ResultsOfTheSerialProgramUnderMpi) {
  const ShareCase& c = GetParam();
  const std::vector<Layout> layouts = mpi_layouts();
  if (layouts.empty()) GTEST_SKIP() << "no MPI program built";
  // Without clear groups a layout may take another search path at K = 2 (each process scores a
  // move on its own loci), so only K = 1, where nothing is searched, is compared there.
  const std::vector<int> Ks = c.clear_groups ? std::vector<int>{1, 2} : std::vector<int>{1};
  const Outcome serial = run_case(c, {"serial", 1}, Ks);
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.flavour + " on " + std::to_string(l.processes) + " processes");
    expect_same_results(serial, run_case(c, l, Ks));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LocusShares, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShareCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(LocusSharesResumed, ASearchResumedOverAShareWithoutVariationEndsAsTheSerialOneUnderMpi) {
  const ShareCase& c = kCases[0];
  const Outcome serial = run_case(c, {"serial", 1}, {2});
  for (const char* flavour : {"mpich", "openmpi"}) {
    if (program_path(flavour).empty() || mpi_too_slow_here(flavour, 2)) continue;
    SCOPED_TRACE(flavour);
    expect_same_results(serial, run_case(c, {flavour, 2}, {2}, "_K_2_R_1"));
  }
}

}  // namespace
}  // namespace grelvantor::testing
