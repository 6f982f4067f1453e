// Cluster labels matched across K and replicate runs when the individuals' labels hold blanks.
// The matching reads the admixture table of replicate run 1's result file back; a label such as
// 'ind 1' (quoted in layout 2, a whole label line in layout 1) adds words to its row there. A
// sample of three clear populations, run at K = 2 and 3 with two replicate runs each, must give
// every run the same .Q and the same admixture table as the same genotypes under the labels with
// '_' for each blank: the same cluster numbering, made by the same three matchings. A reference
// whose table cannot be read is named on the screen once, serial and on 2 and 3 MPI processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "e2e/startup_fixture.h"
#include "support/process.h"
#include "support/sim_sample.h"

namespace grelvantor::testing {
namespace {

constexpr int32_t kIndividuals = 45;
constexpr int32_t kLoci = 300;
const std::string kMatching = "  Computing similarity matrix (n*n, n=";
const std::string kWarning = "  Warning: cannot read the admixture table of ";

// Labels with blanks between, before and after words, digits and a colon of their own; the rest
// are "ind <i>". A blank at the end is dropped from every output.
std::string label_with_blanks(int32_t i) {
  static const std::vector<std::string> special = {"pop 2 ind 17", "x : 2", " lead 3", "ind 4 ",
                                                   "a b c d e f g h i j"};
  if (static_cast<size_t>(i) <= special.size()) return special[static_cast<size_t>(i - 1)];
  return "ind " + std::to_string(i);
}

// The same label with '_' for every blank but those at its end.
std::string without_blanks(std::string label) {
  const size_t end = label.find_last_not_of(' ');
  std::replace(label.begin(), label.begin() + static_cast<std::ptrdiff_t>(end + 1), ' ', '_');
  return label;
}

// The sample in layout `form` (1: whole label lines; 2: quoted labels) and its parameter file.
void prepare_run(const std::filesystem::path& dir, int form, bool blanks) {
  SimSpec spec;
  spec.numindiv = kIndividuals;
  spec.numloci = kLoci;
  spec.numpops = 3;
  spec.seed = 31;
  SimSample s = simulate_snp_sample(spec);
  for (int32_t i = 1; i <= kIndividuals; ++i) {
    const std::string label = blanks ? label_with_blanks(i) : without_blanks(label_with_blanks(i));
    s.labels[static_cast<size_t>(i - 1)] = form == 2 ? "'" + label + "'" : label;
  }
  if (form == 1) write_layout1(s, dir / "geno.txt");
  if (form == 2) write_layout2(s, dir / "geno.txt");
  const std::map<int, std::string> lines = {
      {1, std::to_string(kIndividuals)}, {2, std::to_string(kLoci)}, {3, "1"}, {5, "2718"},
      {6, "geno.txt"}, {7, "out"}, {8, "0"}, {9, "2"}, {10, "3"}, {11, "2"}, {16, "2"},
      {20, std::to_string(form)}, {22, "0"}};
  write_file(dir / "run.par", parameter_text(lines));
}

// The header line of the result file's admixture table and the N rows below it.
std::string admixture_table(const std::string& report) {
  const size_t header = report.find("\nIndex Order");
  if (header == std::string::npos) return {};
  size_t end = header + 1;
  for (int32_t row = 0; row <= kIndividuals && end != std::string::npos; ++row)
    end = report.find('\n', end + 1);
  return report.substr(header + 1, end == std::string::npos ? std::string::npos : end - header);
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Runs {
  std::string screen;
  std::map<std::string, std::string> q, table;  // by run name
};

Runs run_serial(int form, bool blanks) {
  TempDir dir;
  prepare_run(dir.path(), form, blanks);
  const ProcessResult r = run_process({program_path("serial"), "INP:run.par"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  Runs runs;
  runs.screen = r.out;
  for (const char* name : {"out_K_2_R_1", "out_K_2_R_2", "out_K_3_R_1", "out_K_3_R_2"}) {
    runs.q[name] = read_file(dir / (std::string(name) + ".Q"));
    runs.table[name] = admixture_table(read_file(dir / name));
  }
  return runs;
}

// The blank-free run's text with its '_' read as the blanks they stand for (no other '_' is in a
// .Q file or an admixture table).
std::string as_blanks(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

TEST(LabelBlanks, LabelsWithBlanksGiveTheClusterMatchingOfPlainLabels) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  for (int form : {1, 2}) {
    SCOPED_TRACE("layout " + std::to_string(form));
    const Runs plain = run_serial(form, false);
    const Runs blanks = run_serial(form, true);
    // Run 2 at K = 2, runs 1 and 2 at K = 3: each matched to replicate run 1.
    EXPECT_EQ(count_of(plain.screen, kMatching), 3u) << plain.screen;
    EXPECT_EQ(count_of(blanks.screen, kMatching), 3u) << blanks.screen;
    EXPECT_EQ(count_of(blanks.screen, kWarning), 0u) << blanks.screen;
    for (const auto& [name, q] : blanks.q) {
      SCOPED_TRACE(name);
      ASSERT_FALSE(blanks.table.at(name).empty());
      EXPECT_NE(blanks.table.at(name).find("pop 2 ind 17"), std::string::npos);
      EXPECT_EQ(q, as_blanks(plain.q.at(name)));
      EXPECT_EQ(blanks.table.at(name), as_blanks(plain.table.at(name)));
    }
  }
}

// The admixture table of out_K_2_R_1 with individual 10's colon taken out: its row is no row.
void damage_reference(const std::filesystem::path& dir) {
  std::string report = read_file(dir / "out_K_2_R_1");
  const size_t header = report.find("\nIndex Order");
  ASSERT_NE(header, std::string::npos);
  const size_t row10 = report.find("\n   10 ", header);
  ASSERT_NE(row10, std::string::npos);
  const size_t colon = report.find(" :", row10);
  report.replace(colon, 2, "  ");
  write_file(dir / "out_K_2_R_1", report);
}

TEST(LabelBlanks, AnUnreadableReferenceIsNamedOnceOnTheScreenSeriallyAndUnderMpi) {
  struct Program {
    std::string flavour;
    int processes;
  };
  std::vector<Program> programs = {{"serial", 1}};
  for (const char* flavour : {"mpich", "openmpi"})
    for (int processes : {2, 3})
      if (!program_path(flavour).empty() && !mpi_too_slow_here(flavour, processes))
        programs.push_back({flavour, processes});
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  for (const Program& p : programs) {
    SCOPED_TRACE(p.flavour + " on " + std::to_string(p.processes));
    TempDir dir;
    prepare_run(dir.path(), 2, true);
    // Without the pause after the run it skips, which gives a reader at the screen time.
    std::vector<std::string> command;
    if (p.flavour != "serial") {
      command = mpiexec_words(p.flavour, p.processes);
      command.insert(command.end(), {"env", "GRELVANTOR_SKIP_PAUSES=1", program_path(p.flavour),
                                     "MPI:1", "OMP:1"});
    } else {
      command = {"env", "GRELVANTOR_SKIP_PAUSES=1", program_path("serial")};
    }
    std::vector<std::string> first = command;
    first.insert(first.end(), {"INP:run.par", "K_2:2", "RUN:1"});
    const ProcessResult r1 = run_process(first, dir.path());
    ASSERT_EQ(r1.status, 0) << r1.out << r1.err;
    damage_reference(dir.path());
    // Run 1 at K = 2 is kept; run 1 at K = 3 is matched to it.
    std::vector<std::string> second = command;
    second.insert(second.end(), {"INP:run.par", "RUN:1"});
    const ProcessResult r2 = run_process(second, dir.path());
    ASSERT_EQ(r2.status, 0) << r2.out << r2.err;
    const std::string warning =
        kWarning + "out_K_2_R_1; the clusters of this run are not matched to it\n";
    EXPECT_EQ(count_of(r2.out, warning), 1u) << r2.out;
    EXPECT_EQ(count_of(r2.out, kMatching), 0u) << r2.out;
    EXPECT_TRUE(std::filesystem::exists(dir / "out_K_3_R_1.Q"));
  }
}

}  // namespace
}  // namespace grelvantor::testing
