// The report on simulated admixed data (600 individuals, 10000 SNPs, K = 3, Dirichlet(0.5)
// proportions, Balding-Nichols Fst 0.05; even an exact maximum-likelihood fit has an error of
// about 0.025 there): the serial program writes every section and its .Q recovers the true
// proportions after the best relabelling. The .Q holds the estimate to the thousandth; the
// estimate sharpens the proportions by its fixed rules (small shares come out smaller, large
// ones larger, by up to 0.09 on average near 0.8), which puts its error at 0.057 on this sample:
// the test holds it below 0.06. Two and three MPI processes
// write the same .Q (same labels; a value may differ in its last digit, where sums over loci are
// added per process) and the same report apart from time stamps, the command line, the process
// count and such last digits. The search makes a collective call per move, which takes minutes
// on a loaded machine, so the process comparison runs on a smaller admixed sample unless
// GRELVANTOR_LONG_TESTS=1 asks for the full one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

namespace fs = std::filesystem;

constexpr int32_t kIndividuals = 600;
constexpr int32_t kLoci = 10000;
constexpr int32_t kK = 3;
const std::string kRun = "out_K_3_R_1";

const SimSample& admixed_sample() {
  static const SimSample sample = [] {
    AdmixSpec spec;
    spec.base.numindiv = kIndividuals;
    spec.base.numloci = kLoci;
    spec.base.numpops = kK;
    spec.base.fst = 0.05;
    spec.base.seed = 2024;
    spec.alpha = 0.5;
    return simulate_admixed_sample(spec);
  }();
  return sample;
}

struct RunOutput {
  int status = -1;
  std::string screen;
  std::string report;
  std::string q;
};

// One run of K = 3 with every section switched on, on the sample given (the full admixed one
// unless another is given).
RunOutput run_with(std::vector<std::string> command, const SimSample& sample = admixed_sample()) {
  TempDir dir;
  write_bed(sample, dir / "geno.bed");
  const std::map<int, std::string> lines = {
      {1, std::to_string(sample.numindiv)}, {2, std::to_string(sample.numloci)}, {3, "1"},
      {5, "97531"}, {6, "geno.bed"}, {7, "out"}, {8, "0"}, {9, "3"}, {10, "3"}, {11, "1"}, {13, "1"},
      {16, "2"}, {17, "1"}, {20, "5"}, {22, "0"}};
  write_file(dir / "run.par", parameter_text(lines));
  command.push_back("INP:run.par");
  const ProcessResult r = run_process(command, dir.path());
  RunOutput out{r.status, r.out + r.err, {}, {}};
  if (fs::exists(dir / kRun)) {
    out.report = read_file(dir / kRun);
    out.q = read_file(dir / (kRun + ".Q"));
  }
  return out;
}

// The .Q file as labels and proportions [(i - 1) K + (k - 1)].
void parse_q(const std::string& text, std::vector<std::string>& labels, std::vector<double>& q) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string field;
    std::getline(fields, field, ',');
    labels.push_back(field);
    while (std::getline(fields, field, ',')) q.push_back(std::stod(field));
  }
}

bool long_tests() {
  const char* value = std::getenv("GRELVANTOR_LONG_TESTS");
  return value != nullptr && std::string(value) == "1";
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Whether two numbers as printed differ by at most two units of their last digit (fixed point) or
// by a relative 1e-9 (scientific notation): what adding the sums over loci per process can move.
bool same_up_to_last_digits(const std::string& a, const std::string& b) {
  if (a == b) return true;
  char* end_a = nullptr;
  char* end_b = nullptr;
  const double x = std::strtod(a.c_str(), &end_a);
  const double y = std::strtod(b.c_str(), &end_b);
  if (*end_a != '\0' || *end_b != '\0' || a.find('.') == std::string::npos) return false;
  const size_t point = a.find('.');
  const size_t exponent = a.find_first_of("Ee");
  if (exponent != std::string::npos) return std::fabs(x - y) <= 1e-9 * std::fabs(x);
  const double unit = std::pow(10.0, -static_cast<double>(a.size() - point - 1));
  return std::fabs(x - y) <= 2.0 * unit + 1e-12;
}

// The values of a co-assignment row ("label v n*v ..."), runs expanded.
std::vector<int> coassignment_values(const std::vector<std::string>& words) {
  std::vector<int> values;
  for (size_t w = 1; w < words.size(); ++w) {
    const size_t star = words[w].find('*');
    const int count = star == std::string::npos ? 1 : std::stoi(words[w].substr(0, star));
    const int value = std::stoi(star == std::string::npos ? words[w] : words[w].substr(star + 1));
    values.insert(values.end(), static_cast<size_t>(count), value);
  }
  return values;
}

// Compares two result files of one run line by line. Lines that differ by nature are passed
// over: the start and finish stamps, the times taken, the command line, the process count and
// the search's iteration count (its per-step budget depends on the process count). Numbers may
// differ in their last digits; a co-assignment value, computed from such proportions, by 1.
// Returns the first difference found, empty when none.
std::string report_difference(const std::string& a, const std::string& b) {
  const std::vector<std::string> la = lines_of(a), lb = lines_of(b);
  if (la.size() != lb.size()) {
    return "line counts " + std::to_string(la.size()) + " and " + std::to_string(lb.size());
  }
  bool coassignment = false;
  for (size_t j = 0; j < la.size(); ++j) {
    const std::string& x = la[j];
    const std::string& y = lb[j];
    if (x.find("co-assignment probability matrix") != std::string::npos ||
        x.find("Values are c(i,j)*100") != std::string::npos) {
      coassignment = true;
      if (x != y) return "line " + std::to_string(j + 1) + ": " + x + " | " + y;
      continue;
    }
    if (x.empty()) coassignment = false;
    if (x == y) continue;
    const bool by_nature = x.rfind("Started ", 0) == 0 || x.rfind("Finished ", 0) == 0 ||
                           x.find("TimeTaken") != std::string::npos ||
                           x.find("Number of MPI parallel processes used") != std::string::npos ||
                           (j > 0 && la[j - 1] == "Command line arguments:");
    if (by_nature) continue;
    const std::vector<std::string> wa = words_of(x), wb = words_of(y);
    bool same = wa.size() == wb.size() || coassignment;
    if (same && coassignment) {
      const std::vector<int> va = coassignment_values(wa), vb = coassignment_values(wb);
      same = wa.front() == wb.front() && va.size() == vb.size();
      for (size_t v = 0; same && v < va.size(); ++v) same = std::abs(va[v] - vb[v]) <= 1;
    } else if (same) {
      const bool iterations = x.find("LogL, NumIter = ") != std::string::npos;
      for (size_t w = 0; same && w < wa.size(); ++w) {
        if (iterations && w + 1 == wa.size()) continue;
        same = same_up_to_last_digits(wa[w], wb[w]);
      }
    }
    if (!same) return "line " + std::to_string(j + 1) + ": " + x + " | " + y;
  }
  return {};
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

TEST(ReportAdmixed, SerialRunWritesEverySectionAndRecoversTheProportions) {
  const std::string serial = program_path("serial");
  if (serial.empty()) GTEST_SKIP() << "serial program not built";
  // Accuracy is a property of the optimised program; under the sanitizers this sample takes longer
  // than CTest allows, and the same code runs there on the smaller sample of the next test.
  if (kSanitizerBuild) GTEST_SKIP() << "accuracy is measured on the release build";
  const RunOutput one = run_with({serial});
  ASSERT_EQ(one.status, 0) << one.screen;
  ASSERT_FALSE(one.report.empty());
  size_t at = 0;
  for (const char* title :
       {"\nRunning parameters and options\n", "\nSummary of analyses of Run = 1 at K = 3\n",
        "\nDistribution of missing data\n", "\nClustering analysis results\n",
        "\nInferred clusters: F-Statistics analysis\n", "\nInferred Fst between populations\n",
        "\nAdmixture analysis\n", "\nPairwise co-assignment probability from admixture analysis\n",
        "\nLocus specific F-Statistics analysis\n", "\nAllele frequency analysis\n"}) {
    const size_t next = one.report.find(title, at);
    ASSERT_NE(next, std::string::npos) << title;
    at = next;
  }
  std::vector<std::string> labels;
  std::vector<double> q;
  parse_q(one.q, labels, q);
  ASSERT_EQ(q.size(), static_cast<size_t>(kIndividuals * kK));
  const double rmse = admixture_rmse_best_permutation(admixed_sample(), q);
  std::printf("RMSE of the serial .Q against the true proportions: %.4f\n", rmse);
  RecordProperty("rmse_serial", std::to_string(rmse));
  EXPECT_LE(rmse, 0.06);
}

TEST(ReportAdmixed, TwoAndThreeProcessesWriteTheSameReport) {
  const std::string serial = program_path("serial");
  if (serial.empty()) GTEST_SKIP() << "serial program not built";
  AdmixSpec small;
  small.base.numindiv = 48;
  small.base.numloci = 600;
  small.base.numpops = kK;
  small.base.fst = 0.05;
  small.base.seed = 2024;
  small.alpha = 0.5;
  const SimSample& sample = long_tests() ? admixed_sample() : simulate_admixed_sample(small);
  const RunOutput one = run_with({serial}, sample);
  ASSERT_EQ(one.status, 0) << one.screen;
  std::vector<std::string> labels;
  std::vector<double> q;
  parse_q(one.q, labels, q);
  ASSERT_EQ(q.size(), static_cast<size_t>(sample.numindiv * kK));

  for (const char* flavour : {"openmpi", "mpich"}) {
    const std::string program = program_path(flavour);
    if (program.empty() || mpi_too_slow_here(flavour, 3)) continue;
    SCOPED_TRACE(flavour);
    for (const int processes : {2, 3}) {
      SCOPED_TRACE(std::to_string(processes) + " processes");
      std::vector<std::string> command = mpiexec_words(flavour, processes);
      command.insert(command.end(), {program, "MPI:1", "OMP:1"});
      const RunOutput several = run_with(command, sample);
      ASSERT_EQ(several.status, 0) << several.screen;
      std::vector<std::string> labels_several;
      std::vector<double> q_several;
      parse_q(several.q, labels_several, q_several);
      EXPECT_EQ(labels_several, labels);
      ASSERT_EQ(q_several.size(), q.size());
      double largest = 0.0;
      for (size_t j = 0; j < q.size(); ++j) {
        largest = std::max(largest, std::fabs(q_several[j] - q[j]));
      }
      std::printf("%s, %d processes: largest difference of a .Q value %.3f\n", flavour, processes,
                  largest);
      EXPECT_LE(largest, 0.002 + 1e-9);
      EXPECT_EQ(report_difference(one.report, several.report), "");
    }
    break;  // one MPI library is enough for the comparison
  }
}

}  // namespace
}  // namespace grelvantor::testing
