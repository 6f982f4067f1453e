// The .Q file of a sample whose labels hold commas, double quotes and a carriage return, read back
// through a CSV reader: every line must give the individual's label and the K = 2 proportions of
// a run of the same genotypes under plain labels (labels take no part in the analysis). Layout 2
// takes its labels from a free-format record, where quoting lets them hold commas; layout 1
// without optional fields takes each label line as it stands. The MPI programs on two processes,
// where only the first keeps the labels, write them alike.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e/startup_fixture.h"
#include "support/csv_reader.h"
#include "support/process.h"
#include "support/sim_sample.h"

namespace grelvantor::testing {
namespace {

constexpr int32_t kIndividuals = 24;
constexpr int32_t kLoci = 300;
const std::string kQ = "out_K_2_R_1.Q";

struct Label {
  std::string in_file;  // as the genotype file holds it
  std::string label;    // as the program reads it
};

// Layout 2's label record: quoted texts, a doubled quote inside standing for one.
const std::vector<Label> kLayout2Labels = {
    {"'ind,1'", "ind,1"},          {"\"say \"\"hi\"\"\"", "say \"hi\""},
    {"'\"q\"uote'", "\"q\"uote"},  {"'a,\"b\",c'", "a,\"b\",c"},
    {"','", ","},                  {"'ind 6'", "ind 6"},
    {"'x''y'", "x'y"},
};
// Layout 1's label lines, whole: quotes are part of the label, and a carriage return before the
// line's end is too.
const std::vector<Label> kLayout1Labels = {
    {"ind,1", "ind,1"}, {"\"q\" uote", "\"q\" uote"}, {"cr\rmid", "cr\rmid"}, {"a,\"b\"", "a,\"b\""},
};

SimSample sample() {
  SimSpec spec;
  spec.numindiv = kIndividuals;
  spec.numloci = kLoci;
  spec.numpops = 2;
  spec.fst = 0.2;
  spec.seed = 57;
  return simulate_snp_sample(spec);
}

// The sample in layout `form` (1 or 2) under the given first labels, and its parameter file.
void prepare_run(const std::filesystem::path& dir, int form, const std::vector<Label>& labels) {
  SimSample s = sample();
  for (size_t i = 0; i < labels.size(); ++i) s.labels[i] = labels[i].in_file;
  if (form == 1) write_layout1(s, dir / "geno.txt");
  if (form == 2) write_layout2(s, dir / "geno.txt");
  const std::map<int, std::string> lines = {
      {1, std::to_string(kIndividuals)}, {2, std::to_string(kLoci)}, {3, "1"}, {5, "2024"},
      {6, "geno.txt"}, {7, "out"}, {8, "0"}, {9, "2"}, {10, "2"}, {11, "1"}, {16, "2"},
      {20, std::to_string(form)}, {22, "0"}};
  write_file(dir / "run.par", parameter_text(lines));
}

std::string serial_q(int form, const std::vector<Label>& labels) {
  TempDir dir;
  prepare_run(dir.path(), form, labels);
  const ProcessResult r = run_process({program_path("serial"), "INP:run.par"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return read_file(dir / kQ);
}

TEST(QFileLabels, CommasAndQuotesInLabelsReadBackThroughACsvReader) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  for (const auto& [form, labels] :
       std::vector<std::pair<int, std::vector<Label>>>{{2, kLayout2Labels}, {1, kLayout1Labels}}) {
    SCOPED_TRACE("layout " + std::to_string(form));
    // Plain labels: Ind1, Ind2, ... and two proportions, none of them quoted.
    const std::vector<std::vector<std::string>> plain = read_csv(serial_q(form, {}));
    const std::vector<std::vector<std::string>> read = read_csv(serial_q(form, labels));
    ASSERT_EQ(plain.size(), static_cast<size_t>(kIndividuals));
    ASSERT_EQ(read.size(), static_cast<size_t>(kIndividuals));
    for (size_t i = 0; i < read.size(); ++i) {
      SCOPED_TRACE("individual " + std::to_string(i + 1));
      ASSERT_EQ(plain[i].size(), 3u);
      ASSERT_EQ(read[i].size(), 3u);
      EXPECT_EQ(read[i][0], i < labels.size() ? labels[i].label : plain[i][0]);
      EXPECT_EQ(read[i][1], plain[i][1]);
      EXPECT_EQ(read[i][2], plain[i][2]);
    }
  }
}

TEST(QFileLabels, TwoProcessesWriteTheLabelsAlikeUnderMpi) {
  for (const char* flavour : {"mpich", "openmpi"}) {
    const std::string program = program_path(flavour);
    if (program.empty() || mpi_too_slow_here(flavour, 2)) continue;
    SCOPED_TRACE(flavour);
    TempDir dir;
    prepare_run(dir.path(), 2, kLayout2Labels);
    std::vector<std::string> command = mpiexec_words(flavour, 2);
    command.insert(command.end(), {program, "MPI:1", "OMP:1", "INP:run.par"});
    const ProcessResult r = run_process(command, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::vector<std::string>> read = read_csv(read_file(dir / kQ));
    ASSERT_EQ(read.size(), static_cast<size_t>(kIndividuals));
    for (size_t i = 0; i < read.size(); ++i) {
      ASSERT_EQ(read[i].size(), 3u) << "individual " << i + 1;
      if (i < kLayout2Labels.size()) {
        EXPECT_EQ(read[i][0], kLayout2Labels[i].label);
      }
    }
  }
}

}  // namespace
}  // namespace grelvantor::testing
