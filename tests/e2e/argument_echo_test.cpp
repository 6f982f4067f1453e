// Arguments echoed into the result file and onto the screen: an argument or a file name holding a
// line end must not add a line of its own. Written verbatim, it would read as a run parameter when
// a later start checks the result file against its data, or when the summary across K reads the
// run's likelihood back; so control characters are written visibly and each echo stays one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/startup_fixture.h"
#include "support/process.h"
#include "support/sim_sample.h"

namespace grelvantor::testing {
namespace {

namespace fs = std::filesystem;

// 30 individuals of two populations at 200 SNPs, K 1..3 with one run each, so that the summary
// across K names a best K.
std::string parameters() {
  return parameter_text({{1, "30"}, {2, "200"}, {3, "1"}, {5, "99"}, {6, "geno.bed"}, {7, "out"},
                         {9, "1"}, {10, "3"}, {11, "1"}, {16, "2"}, {20, "5"}, {22, "0"}});
}

// The serial program without its pauses for a reader at the screen.
std::vector<std::string> serial(const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"env", "GRELVANTOR_SKIP_PAUSES=1", program_path("serial")};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

// The rows of the K table in .K, and the best K that a method names ("" when not listed).
std::vector<std::string> k_rows(const std::string& k_file) {
  std::istringstream in(k_file);
  std::vector<std::string> rows;
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line) && !line.empty()) rows.push_back(line);
  return rows;
}
std::string best_k(const std::string& k_file, const std::string& method) {
  std::istringstream in(k_file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first, second;
    if (fields >> first >> second && first == method) return second;
  }
  return {};
}

TEST(ArgumentEcho, ALineEndInAnArgumentAddsNoLineToTheResultFile) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  struct Case {
    std::vector<std::string> arguments;
    std::string echoed;  // the arguments as the command line of the result file shows them
    std::string parameter_file, genotype_file;  // as the run parameters show them
  };
  const std::vector<Case> cases = {
      {{"INP:run.par", "XYZ:1\n  Number of individuals = 99"},
       "INP:run.par XYZ:1\\n  Number of individuals = 99", "run.par", "geno.bed"},
      {{"INP:run.par", "XYZ:1\n  LogL, NumIter = -1.0000000000E+00, 5"},
       "INP:run.par XYZ:1\\n  LogL, NumIter = -1.0000000000E+00, 5", "run.par", "geno.bed"},
      // Names of files may hold control characters too; a restart still knows its own data.
      {{"INP:run\t1.par", "GEN:geno\n2.bed"}, "INP:run\\t1.par GEN:geno\\n2.bed", "run\\t1.par",
       "geno\\n2.bed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.echoed);
    TempDir dir;
    SimSpec spec;
    spec.numindiv = 30;
    spec.numloci = 200;
    spec.seed = 11;
    const SimSample sample = simulate_snp_sample(spec);
    write_bed(sample, dir / "geno.bed");
    write_bed(sample, dir / "geno\n2.bed");
    write_file(dir / "run.par", parameters());
    write_file(dir / "run\t1.par", parameters());

    const ProcessResult first = run_process(serial(c.arguments), dir.path());
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::string k_file = read_file(dir / "out.K");
    const std::vector<std::string> rows = k_rows(k_file);
    EXPECT_EQ(rows.size(), 3u) << k_file;
    for (const std::string& row : rows) {
      EXPECT_NE(row.find("E+03"), std::string::npos) << row;  // the run's LogL
    }
    EXPECT_EQ(best_k(k_file, "DLK2"), "2") << k_file;
    EXPECT_EQ(best_k(k_file, "FST/FIS"), "2") << k_file;

    for (int K = 1; K <= 3; ++K) {
      const std::string report = read_file(dir / ("out_K_" + std::to_string(K) + "_R_1"));
      EXPECT_NE(report.find("\nCommand line arguments:\n  " + program_path("serial") + " " +
                            c.echoed + "\n\nRun parameters:\n  Number of individuals = 30\n"),
                std::string::npos)
          << report.substr(0, 400);
      EXPECT_NE(report.find("\n  Parameter file = " + c.parameter_file + "\n  Genotype file = " +
                            c.genotype_file + "\n"),
                std::string::npos);
    }

    // The same data again: every run is skipped and the summary is the same.
    const ProcessResult again = run_process(serial(c.arguments), dir.path());
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    for (int K = 1; K <= 3; ++K) {
      EXPECT_NE(again.out.find("Output file, out_K_" + std::to_string(K) +
                               "_R_1, exist. This run will be skipped."),
                std::string::npos)
          << again.out;
    }
    EXPECT_EQ(read_file(dir / "out.K"), k_file);
  }
}

// The output name reaches the summary across K in its file columns: a line end in it must not
// break a row of .K in two.
TEST(ArgumentEcho, ALineEndInTheOutputNameAddsNoLineToTheSummary) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  TempDir dir;
  SimSpec spec;
  spec.numindiv = 30;
  spec.numloci = 200;
  spec.seed = 11;
  write_bed(simulate_snp_sample(spec), dir / "geno.bed");
  write_file(dir / "run.par", parameters());
  const ProcessResult r = run_process(serial({"INP:run.par", "OUT:o\nx"}), dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(dir / "o\nx_K_3_R_1"));
  const std::string k_file = read_file(dir / "o\nx.K");
  const std::vector<std::string> rows = k_rows(k_file);
  ASSERT_EQ(rows.size(), 3u) << k_file;
  for (int K = 1; K <= 3; ++K) {
    EXPECT_NE(rows[static_cast<size_t>(K - 1)].find("\"o\\nx_K_" + std::to_string(K) + "_R_1\""),
              std::string::npos)
        << rows[static_cast<size_t>(K - 1)];
  }
  const size_t runs = k_file.find("Summary of clustering & admixture analyses of each run");
  ASSERT_NE(runs, std::string::npos);
  for (int K = 1; K <= 3; ++K) {
    EXPECT_NE(k_file.find("\"o\\nx_K_" + std::to_string(K) + "_R_1\"     ", runs),
              std::string::npos)
        << k_file.substr(runs);
  }
}

// An empty argument ends the command line: the arguments after it change nothing and are not in
// the result file's command line, but the screen names each of them after the banner.
TEST(ArgumentEcho, ArgumentsAfterAnEmptyOneAreNamedAndChangeNothing) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  SimSpec spec;
  spec.numindiv = 30;
  spec.numloci = 200;
  spec.seed = 11;
  const SimSample sample = simulate_snp_sample(spec);
  TempDir plain, with_empty;
  for (const TempDir* dir : {&plain, &with_empty}) {
    write_bed(sample, *dir / "geno.bed");
    write_file(*dir / "run.par", parameters());
  }
  const ProcessResult reference = run_process(serial({"INP:run.par"}), plain.path());
  ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
  const ProcessResult r =
      run_process(serial({"INP:run.par", "", "K_1:2", "K_2:2", " "}), with_empty.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(starts_with(r.out, std::string(kBannerScreen) +
                                     "\nRun option \"K_1:2\" after an empty argument: ignored!"
                                     "\nRun option \"K_2:2\" after an empty argument: ignored!"
                                     "\nReading parameter file: run.par\n"))
      << r.out.substr(0, 600);
  EXPECT_TRUE(starts_with(reference.out,
                          std::string(kBannerScreen) + "Reading parameter file: run.par\n"));

  // The parameter file's K range, 1 to 3, with the same results.
  for (int K = 1; K <= 3; ++K) {
    const std::string name = "out_K_" + std::to_string(K) + "_R_1";
    for (const std::string side : {".Q", ".Admix.Log"}) {
      EXPECT_EQ(read_file(with_empty / (name + side)), read_file(plain / (name + side))) << name + side;
    }
    const std::string report = read_file(with_empty / name);
    EXPECT_NE(report.find("\nCommand line arguments:\n  " + program_path("serial") +
                          " INP:run.par\n\n"),
              std::string::npos)
        << report.substr(0, 400);
  }
  EXPECT_EQ(k_rows(read_file(with_empty / "out.K")).size(), 3u);
}

}  // namespace
}  // namespace grelvantor::testing
