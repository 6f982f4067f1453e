// Reports of a batch of runs for the tests of the summary across K: each one holds, around the
// lines the summary reads back, the sections a real report has before and after them, so that
// the reader must find its anchors among look-alike lines. The files are written in a temporary
// folder that is the current one during the test, under the output name "sim".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_context.h"
#include "common/run_options.h"
#include "report/report.h"
#include "run/text.h"
#include "run/text_fields.h"
#include "support/process.h"

namespace grelvantor::testing {

struct ClusterRow {
  int32_t members = 5;
  double fst = 0.1;
  double fis = 0.01;
};

struct RunReport {
  double logl = -1000.0;
  int64_t iter_c = 1000;
  int32_t time_c = 1;
  double tol = 1e-6;
  int32_t iter_a = 20;
  int32_t time_a = 0;
  std::vector<ClusterRow> clusters;  // K rows; empty: K rows of ClusterRow{}
};

inline std::string title_block(const std::string& title) {
  const std::string dashes(title.size(), '-');
  return "\n\n" + dashes + "\n" + title + "\n" + dashes + "\n";
}

// The report of run `run` at K as the report writer lays it out (banner and sections 1 to 7).
inline std::string report_text(int32_t K, int32_t run, const RunReport& r) {
  std::vector<ClusterRow> rows = r.clusters;
  if (rows.empty()) rows.assign(static_cast<size_t>(K), ClusterRow{});
  int32_t N = 0;
  for (const ClusterRow& c : rows) N += c.members;
  std::string t = "grelvantor (test banner)\n";
  t += "\n------------------------------\nRunning parameters and options\n"
       "------------------------------\n\nCommand line arguments:\n"
       "  grelvantor-serial INP:sim.par\n"
       "\nRun parameters:\n  Number of individuals = " + itod(N) + "\n"
       "  Number of assumed populations (K:1-5) = " + itod(K) + "\n";
  t += title_block("Summary of analyses of Run = " + itod(run) + " at K = " + itod(K));
  t += "Run      WeekDay   Date(D/M/Y) Time(S/M/H)\n"
       "Started  Monday    01/04/2024  09/05/13\n"
       "Finished Monday    01/04/2024  10/05/13\n"
       "\nClustering analysis:\n  LogL, NumIter = " + rtoc(r.logl, "(ES20.10)") + ", " +
       itod64(r.iter_c) + "\n  TimeTaken(WallClock second) = " + itod(r.time_c) + "\n"
       "\nAdmixture analysis:\n  Tol, NumIter = " + rtoc(r.tol, "(ES20.10)") + ", " +
       itod(r.iter_a) + "\n  TimeTaken(WallClock second) = " + itod(r.time_a) + "\n";
  t += title_block("Distribution of missing data");
  t += "  #MissGtype  #Loci\n           0     50\n\n"
       "A genotype with both alleles missing is counted\n"
       "  as a missing genotype (MissGtype)\nA monomorphic locus is counted as having " +
       itod(N) + " MissGtype\n";
  t += title_block("Clustering analysis results");
  t += "Estimated cluster of individuals 1~" + itod(N) + "\n Label #Hom #Het  #Mis       F ML_C\n";
  int32_t individual = 0;
  for (int32_t k = 1; k <= K; ++k) {
    for (int32_t m = 0; m < rows[static_cast<size_t>(k - 1)].members; ++m) {
      t += text_field("i" + itod(++individual), 6) + "   30   20    0  0.0100" + int_field(k, 5) +
           "\n";
    }
  }
  t += "\nColumn note\n  1-Individual Label (Label)\n";
  t += title_block("Inferred clusters: F-Statistics analysis");
  t += "Cluster #Members      Fst      Fis      Fit\n";
  for (int32_t k = 1; k <= K; ++k) {
    const ClusterRow& c = rows[static_cast<size_t>(k - 1)];
    const double fit = 1.0 - (1.0 - c.fst) * (1.0 - c.fis);
    t += int_field(k, 7) + int_field(c.members, 9) + format_real(c.fst, "(F9.5)") +
         format_real(c.fis, "(F9.5)") + format_real(fit, "(F9.5)") + "\n";
  }
  t += title_block("Inferred Fst between populations");
  t += "     Pop#     Pop1\n     Pop1  0.10000\n";
  t += title_block("Admixture analysis");
  t += "Index Order Label %Miss Cluster :  Q1\n    1     1    i1   0.0       1 : 1.000\n";
  return t;
}

class SummaryBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    layout.thd0q = true;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    options.outfile = "sim";
    options.Scaling = 0;
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  void batch(int32_t k_low, int32_t k_high, int32_t runs) {
    options.K_LOW = k_low;
    options.K_HIGH = k_high;
    options.NumRun = runs;
  }
  static std::string name(int32_t K, int32_t run) {
    return "sim_K_" + itod(K) + "_R_" + itod(run);
  }
  void write_report(int32_t K, int32_t run, const RunReport& report) {
    write_file(dir_ / name(K, run), report_text(K, run, report));
  }
  // One run per K = K_LOW.. with these log likelihoods and K clusters of ClusterRow{}.
  void one_run_each(int32_t k_low, const std::vector<double>& logls) {
    batch(k_low, k_low + static_cast<int32_t>(logls.size()) - 1, 1);
    for (size_t i = 0; i < logls.size(); ++i) {
      RunReport r;
      r.logl = logls[i];
      write_report(k_low + static_cast<int32_t>(i), 1, r);
    }
  }

  // Runs the summary; returns the .K file and keeps the screen text in screen_.
  std::string summarise() {
    ::testing::internal::CaptureStdout();
    outputsum();
    screen_ = ::testing::internal::GetCapturedStdout();
    return read_file(dir_ / "sim.K");
  }

  // The blank-separated fields of the K table's line for K.
  static std::vector<std::string> k_line(const std::string& k_file, int32_t K) {
    std::istringstream lines(k_file);
    std::string line;
    std::getline(lines, line);  // heading
    while (std::getline(lines, line) && !line.empty()) {
      std::istringstream fields(line);
      std::vector<std::string> v;
      for (std::string f; fields >> f;) v.push_back(f);
      if (!v.empty() && v[0] == itod(K)) return v;
    }
    return {};
  }
  // The best K that the file names for a method ("DLK2" or "FST/FIS").
  static std::string best_k(const std::string& k_file, const std::string& method) {
    std::istringstream lines(k_file);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string first, second;
      if (fields >> first >> second && first == method && line.size() == 24) return second;
    }
    return {};
  }

  TempDir dir_;
  std::filesystem::path previous_;
  std::string screen_;
};

}  // namespace grelvantor::testing
