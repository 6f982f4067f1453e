// Result files that an earlier start left under the same output name. At the default skip level
// their runs are skipped and summarised with the new ones, which is right for a batch finished
// over several starts of the same data and wrong for any other data: a start whose data differ
// from what such a file records stops before its first run, and leaves every file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <cstdint>
#include <vector>

#include "e2e/startup_fixture.h"
#include "support/process.h"
#include "support/sim_sample.h"

namespace grelvantor::testing {
namespace {

namespace fs = std::filesystem;

// A simulated sample; `reversed` writes the same individuals in the opposite order: other
// genotypes with every count, every allele frequency and the file's size unchanged.
void write_sample(const fs::path& file, int individuals, int loci, bool reversed = false) {
  SimSpec spec;
  spec.numindiv = individuals;
  spec.numloci = loci;
  spec.seed = 11;
  SimSample sample = simulate_snp_sample(spec);
  if (reversed) {
    std::vector<uint8_t> codes;
    for (int i = individuals; i >= 1; --i) {
      for (int l = 1; l <= loci; ++l) codes.push_back(static_cast<uint8_t>(sample.code(i, l)));
    }
    sample.codes = codes;
  }
  write_bed(sample, file);
}

// The sample of write_sample with its loci in the order given (numbers from 1): the same
// genotypes, counts and file size, other data for every per-locus table.
void write_sample_in_locus_order(const fs::path& file, int individuals,
                                 const std::vector<int>& order) {
  SimSpec spec;
  spec.numindiv = individuals;
  spec.numloci = static_cast<int>(order.size());
  spec.seed = 11;
  SimSample sample = simulate_snp_sample(spec);
  std::vector<uint8_t> codes;
  for (int i = 1; i <= individuals; ++i) {
    for (const int l : order) codes.push_back(static_cast<uint8_t>(sample.code(i, l)));
  }
  sample.codes = codes;
  write_bed(sample, file);
}

// The text after `label` on the first line of the file that begins with it.
std::string line_value(const std::string& text, const std::string& label) {
  const size_t at = text.find("\n" + label);
  if (at == std::string::npos) return {};
  const size_t from = at + 1 + label.size();
  return text.substr(from, text.find('\n', from) - from);
}

// 20 individuals and 60 SNPs in geno.bed, K 1..2, one run each; `data_form` as given.
std::string parameters(const std::string& data_form = "5") {
  return parameter_text({{1, "20"}, {2, "60"}, {3, "1"}, {5, "99"}, {6, "geno.bed"}, {7, "out"},
                         {9, "1"}, {10, "2"}, {11, "1"}, {16, "2"}, {20, data_form}, {22, "0"}});
}

// Every file of the folder with its contents.
std::map<std::string, std::string> folder_contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

// The serial program without its pauses for a reader at the screen.
std::vector<std::string> serial(const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"env", "GRELVANTOR_SKIP_PAUSES=1", program_path("serial")};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

// The sample and parameters in dir, and a first start of the serial program that completes.
void start_on_the_sample(const fs::path& dir) {
  write_sample(dir / "geno.bed", 20, 60);
  write_file(dir / "run.par", parameters());
  const ProcessResult first = run_process(serial({"INP:run.par"}), dir);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
}

// A start in dir stops on the check value of out_K_1_R_1: exit 1, the message with the value
// the file records and, after it, this analysis's value (its first characters `current`), no run,
// every file as it was.
void expect_stop_on_check_value(const fs::path& dir, const std::string& recorded,
                                const std::string& current) {
  const std::map<std::string, std::string> before = folder_contents(dir);
  const ProcessResult r = run_process(serial({"INP:run.par"}), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Output file, out_K_1_R_1, was written from other data: its genotype "
                       "check value is " + recorded + ", that of this analysis " + current),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("ML clustering : K ="), std::string::npos) << r.out;
  EXPECT_EQ(folder_contents(dir), before);
}

// A search of K = 2 killed after its last checkpoint over the genotype file that write_old
// writes, the file then replaced by write_new's: the next start does not resume the old search
// but starts afresh, and ends where the new file leads in an empty folder.
void expect_no_resume_over_other_data(const std::function<void(const fs::path&)>& write_old,
                                      const std::function<void(const fs::path&)>& write_new) {
  TempDir reference;
  write_new(reference / "geno.bed");
  write_file(reference / "run.par", parameters());
  const ProcessResult fresh = run_process(serial({"INP:run.par", "K_1:2"}), reference.path());
  ASSERT_EQ(fresh.status, 0) << fresh.out << fresh.err;

  TempDir dir;
  write_old(dir / "geno.bed");
  write_file(dir / "run.par", parameters());
  std::vector<std::string> killed_start = {"env", "GRELVANTOR_KILL_BEFORE_RENAME=out_K_2_R_1"};
  for (const std::string& word : serial({"INP:run.par", "K_1:2"})) killed_start.push_back(word);
  const ProcessResult killed = run_process(killed_start, dir.path());
  ASSERT_EQ(killed.status, 128 + 9) << killed.out << killed.err;
  ASSERT_TRUE(fs::exists(dir / "out_K_2_R_1.MidResult"));
  ASSERT_FALSE(fs::exists(dir / "out_K_2_R_1"));

  write_new(dir / "geno.bed");
  const ProcessResult again = run_process(serial({"INP:run.par", "K_1:2"}), dir.path());
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out.find("Continuing running from last break point"), std::string::npos);
  EXPECT_EQ(read_file(dir / "out_K_2_R_1.Q"), read_file(reference / "out_K_2_R_1.Q"));
  EXPECT_EQ(line_value(read_file(dir / "out_K_2_R_1"), "  LogL, NumIter = "),
            line_value(read_file(reference / "out_K_2_R_1"), "  LogL, NumIter = "));
}

TEST(EarlierResults, AnotherDataSetUnderTheSameOutputNameStopsBeforeTheFirstRun) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  TempDir dir;
  write_sample(dir / "geno.bed", 20, 60);
  fs::copy_file(dir / "geno.bed", dir / "other.bed");
  write_file(dir / "run.par", parameters());
  write_file(dir / "layout4.par", parameters("4"));
  const ProcessResult first = run_process(serial({"INP:run.par"}), dir.path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ASSERT_TRUE(fs::exists(dir / "out_K_2_R_1"));
  const std::map<std::string, std::string> before = folder_contents(dir.path());

  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const std::string other_data = ", was written from other data: its ";
  const std::vector<Case> cases = {
      {{"INP:run.par", "IND:24", "K_2:3"},
       "Output file, out_K_1_R_1" + other_data +
           "number of individuals is 20, that of this analysis 24. This analysis would skip its "
           "run and summarise it with its own.\nPlease give another output name, delete the "
           "old output files of this output name, or start again with SKI:1 or SKI:0: both "
           "delete each run's result file and analyse the new data afresh."},
      {{"INP:run.par", "LOC:61"},
       "out_K_1_R_1" + other_data + "number of loci is 60, that of this analysis 61."},
      {{"INP:run.par", "GEN:other.bed"},
       "out_K_1_R_1" + other_data + "genotype file is geno.bed, that of this analysis other.bed."},
      {{"INP:layout4.par"},
       "out_K_1_R_1" + other_data + "data layout (DataForm) is 5, that of this analysis 4."},
      // Only the runs this start would skip or summarise count: here those of K = 2.
      {{"INP:run.par", "K_1:2", "K_2:4", "RUN:3", "IND:21"},
       "out_K_2_R_1" + other_data + "number of individuals is 20, that of this analysis 21."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    const ProcessResult r = run_process(serial(c.options), dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ML clustering : K ="), std::string::npos) << r.out;
    EXPECT_EQ(folder_contents(dir.path()), before);
  }

  // Results outside this start's K range are neither skipped nor summarised.
  const ProcessResult above = run_process(serial({"INP:run.par", "K_1:3", "K_2:3", "IND:24"}),
                                          dir.path());
  EXPECT_NE(above.out.find("Error in reading data file"), std::string::npos) << above.out;
}

// Result files whose lines end in CR LF (an editor, or a copy through another system) are those of
// the same data: a start at the default skip level skips their runs and summarises them into the
// same .K as before, and leaves them as they are; so do two Open MPI processes.
TEST(EarlierResults, ResultFilesWithCrLfLineEndsAreSkippedAndSummarisedAsBefore) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(start_on_the_sample(dir.path()));
  const std::string summary = read_file(dir / "out.K");
  const std::vector<std::string> runs = {"out_K_1_R_1", "out_K_2_R_1"};
  std::map<std::string, std::string> converted;
  for (const std::string& run : runs) {
    converted[run] = with_crlf_line_ends(read_file(dir / run));
    write_file(dir / run, converted[run]);
  }

  std::vector<std::vector<std::string>> starts = {serial({"INP:run.par"})};
  if (!program_path("openmpi").empty()) {
    std::vector<std::string> job = mpiexec_words("openmpi", 2);
    job.insert(job.end(), {"env", "GRELVANTOR_SKIP_PAUSES=1", program_path("openmpi"), "MPI:1",
                           "OMP:1", "INP:run.par"});
    starts.push_back(job);
  }
  for (const std::vector<std::string>& start : starts) {
    SCOPED_TRACE(start.front());
    fs::remove(dir / "out.K");
    const ProcessResult again = run_process(start, dir.path());
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    for (const std::string& run : runs) {
      EXPECT_NE(again.out.find("Output file, " + run + ", exist. This run will be skipped."),
                std::string::npos)
          << again.out;
      EXPECT_EQ(read_file(dir / run), converted[run]) << run;
    }
    EXPECT_EQ(again.out.find("left out of the summary"), std::string::npos) << again.out;
    EXPECT_EQ(read_file(dir / "out.K"), summary);
  }
}

// The numbers a result file records are compared as numbers: written otherwise (an edited file)
// they are the same data, and a stop names two numbers that differ, or the text that is none.
TEST(EarlierResults, RecordedNumbersAreComparedAsNumbers) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(start_on_the_sample(dir.path()));
  const std::string result = read_file(dir / "out_K_1_R_1");
  const std::string individuals = "  Number of individuals = 20\n";
  const std::string layout = "  DataForm = 5\n";
  ASSERT_NE(result.find(individuals), std::string::npos);
  ASSERT_NE(result.find(layout), std::string::npos);

  struct Case {
    std::string line, replaced;  // line in place of `replaced`
    std::string message;         // "" when the run is skipped
  };
  const std::string other_data = "Output file, out_K_1_R_1, was written from other data: its ";
  const std::vector<Case> cases = {
      {"  Number of individuals = 20 \n", individuals, ""},
      {"  Number of individuals = 020\n", individuals, ""},
      {"  Number of individuals = +20\n", individuals, ""},
      {"  Number of individuals =  20\t\n", individuals, ""},
      {"  DataForm = 05 \n", layout, ""},
      {"  Number of individuals = 21 \n", individuals,
       other_data + "number of individuals is 21, that of this analysis 20."},
      {"  Number of individuals = 2O\n", individuals,
       other_data + "number of individuals is 2O, that of this analysis 20."},
      {"  Number of individuals = 20 20\n", individuals,
       other_data + "number of individuals is 20 20, that of this analysis 20."},
      {"  Number of individuals = 20\x01\n", individuals,
       other_data + "number of individuals is 20\\x01, that of this analysis 20."},
      {"  DataForm = 4\n", layout,
       other_data + "data layout (DataForm) is 4, that of this analysis 5."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string edited = result;
    edited.replace(edited.find(c.replaced), c.replaced.size(), c.line);
    write_file(dir / "out_K_1_R_1", edited);
    const ProcessResult r = run_process(serial({"INP:run.par"}), dir.path());
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("Output file, out_K_1_R_1, exist. This run will be skipped."),
                std::string::npos)
          << r.out;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
  }
}

// Other genotypes of the same size under the same file name (a simulation that rewrites its data
// file for every replicate): the result files record a check value of their genotypes, and a
// start with other genotypes stops once it has read them, before its first run, and leaves the
// folder as it found it.
TEST(EarlierResults, OtherGenotypesOfTheSameSizeAndNameStopTheStart) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(start_on_the_sample(dir.path()));
  const std::string recorded =
      line_value(read_file(dir / "out_K_1_R_1"), "  Genotype check value = ");
  ASSERT_EQ(recorded.size(), 34u);

  write_sample(dir / "geno.bed", 20, 60, true);
  expect_stop_on_check_value(dir.path(), recorded, "2:");
}

// The same genotypes with the loci in another order are other data: every per-locus table
// lists the loci in the order of the file. A start over the results of the old order stops, and
// a checkpoint of the old order is not resumed.
TEST(EarlierResults, TheSameGenotypesWithTheLociInAnotherOrderAreOtherData) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  std::vector<int> in_order(60);
  for (int l = 1; l <= 60; ++l) in_order[static_cast<size_t>(l - 1)] = l;
  std::vector<int> neighbours = in_order, reversed = in_order;
  std::swap(neighbours[30], neighbours[31]);
  std::reverse(reversed.begin(), reversed.end());

  TempDir dir;
  write_sample_in_locus_order(dir / "geno.bed", 20, in_order);
  const std::string original = read_file(dir / "geno.bed");
  write_file(dir / "run.par", parameters());
  const ProcessResult first = run_process(serial({"INP:run.par"}), dir.path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string recorded =
      line_value(read_file(dir / "out_K_1_R_1"), "  Genotype check value = ");
  for (const auto& order : {neighbours, reversed}) {
    write_sample_in_locus_order(dir / "geno.bed", 20, order);
    ASSERT_NE(read_file(dir / "geno.bed"), original);
    expect_stop_on_check_value(dir.path(), recorded, "2:");
  }

  // A search killed after its last checkpoint; the loci of its data then swapped.
  expect_no_resume_over_other_data(
      [&](const fs::path& file) { write_sample_in_locus_order(file, 20, in_order); },
      [&](const fs::path& file) { write_sample_in_locus_order(file, 20, neighbours); });
}

// A check value line that is present is a value, whatever it holds: an empty or damaged one, or
// a value of the earlier form that is not this data's, stops the start like any other value.
// Only a file without the line is one of a version that recorded none.
TEST(EarlierResults, AnEmptyOrDamagedCheckValueIsAnotherValue) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(start_on_the_sample(dir.path()));
  const std::string result = read_file(dir / "out_K_1_R_1");
  const std::string label = "  Genotype check value = ";
  const std::string value = line_value(result, label);
  const std::string line = label + value + "\n";
  ASSERT_NE(result.find(line), std::string::npos);

  struct Case {
    std::string line;   // in place of the check value line
    std::string shown;  // the recorded value in the message, "" for none (the start goes on)
    std::string current;
  };
  const std::vector<Case> cases = {
      {label + "\n", "empty", value},
      {"  Genotype check value =\n", "empty", value},
      {label + "2:\n", "2:", value},
      {label + "not a value\n", "not a value", value},
      {label + value.substr(2, 31) + "\n", value.substr(2, 31), value},
      {label + "0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef", ""},
      {"", "", ""},  // no line: a file of a version that recorded no check value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string edited = result;
    edited.replace(edited.find(line), line.size(), c.line);
    write_file(dir / "out_K_1_R_1", edited);
    if (c.shown.empty()) {
      const ProcessResult r = run_process(serial({"INP:run.par"}), dir.path());
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("Output file, out_K_1_R_1, exist. This run will be skipped."),
                std::string::npos);
      continue;
    }
    expect_stop_on_check_value(dir.path(), c.shown, c.current.empty() ? "" : c.current + ".");
  }
}

// A folder that the earlier version wrote records the check value blind to the order of the
// loci (32 digits alone, the value the relatedness side file still records) in the result
// files, the checkpoints and the K-means files. Such a folder of the same data is skipped,
// resumed and reused as before.
TEST(EarlierResults, AFolderOfTheEarlierFormOfTheCheckValueGoesOnAsBefore) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  TempDir dir;
  write_sample(dir / "geno.bed", 20, 60);
  write_file(dir / "run.par", parameter_text({{1, "20"}, {2, "60"}, {3, "1"}, {5, "99"},
                                              {6, "geno.bed"}, {7, "out"}, {9, "1"}, {10, "2"},
                                              {11, "1"}, {16, "2"}, {18, "1"}, {20, "5"},
                                              {22, "0"}}));
  const ProcessResult first = run_process(serial({"INP:run.par"}), dir.path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string value =
      line_value(read_file(dir / "out_K_1_R_1"), "  Genotype check value = ");
  const std::string earlier = line_value(read_file(dir / "out.Relatedness1.info"), "genotypes ");
  ASSERT_EQ(value.size(), 34u);
  ASSERT_EQ(earlier.size(), 32u);
  for (const std::string file : {"out_K_1_R_1", "out_K_2_R_1", "out_K_1_R_1.MidResult",
                                 "out_K_2_R_1.MidResult", "out_K_2.KMeans"}) {
    std::string text = read_file(dir / file);
    const size_t at = text.find(value);
    ASSERT_NE(at, std::string::npos) << file;
    text.replace(at, value.size(), earlier);
    write_file(dir / file, text);
  }

  const ProcessResult skipped = run_process(serial({"INP:run.par"}), dir.path());
  ASSERT_EQ(skipped.status, 0) << skipped.out << skipped.err;
  for (const std::string run : {"out_K_1_R_1", "out_K_2_R_1"}) {
    EXPECT_NE(skipped.out.find("Output file, " + run + ", exist. This run will be skipped."),
              std::string::npos)
        << run;
  }
  const ProcessResult resumed = run_process(serial({"INP:run.par", "SKI:1"}), dir.path());
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  const size_t k2 = resumed.out.find("ML clustering : K = 2, Replicate run = 1");
  ASSERT_NE(k2, std::string::npos) << resumed.out;
  EXPECT_NE(resumed.out.find("Continuing running from last break point", k2), std::string::npos);
  EXPECT_EQ(resumed.out.find("Clustering by K-means method"), std::string::npos) << resumed.out;
  // The runs done again record this version's value.
  EXPECT_EQ(line_value(read_file(dir / "out_K_2_R_1"), "  Genotype check value = "), value);
}

// New genotypes of the same size under an old output name at skip level 1: every result file is
// deleted before its run, and the checkpoints of the old genotypes are not resumed, so every run
// is what the new genotypes give in an empty folder.
TEST(EarlierResults, NewGenotypesAtSkipLevelOneAreAnalysedAfresh) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  TempDir reference;
  write_sample(reference / "other.bed", 20, 60, true);
  write_file(reference / "run.par", parameters());
  const ProcessResult fresh =
      run_process(serial({"INP:run.par", "GEN:other.bed"}), reference.path());
  ASSERT_EQ(fresh.status, 0) << fresh.out << fresh.err;

  TempDir dir;
  write_sample(dir / "geno.bed", 20, 60);
  write_sample(dir / "other.bed", 20, 60, true);
  write_file(dir / "run.par", parameters());
  const ProcessResult first = run_process(serial({"INP:run.par"}), dir.path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ASSERT_TRUE(fs::exists(dir / "out_K_2_R_1.MidResult"));

  const ProcessResult anew =
      run_process(serial({"INP:run.par", "GEN:other.bed", "SKI:1"}), dir.path());
  ASSERT_EQ(anew.status, 0) << anew.out << anew.err;
  EXPECT_EQ(anew.out.find("Continuing running from last break point"), std::string::npos);
  for (const std::string run : {"out_K_1_R_1", "out_K_2_R_1"}) {
    EXPECT_EQ(read_file(dir / (run + ".Q")), read_file(reference / (run + ".Q"))) << run;
    EXPECT_EQ(line_value(read_file(dir / run), "  LogL, NumIter = "),
              line_value(read_file(reference / run), "  LogL, NumIter = "))
        << run;
  }
}

// A search killed after its last checkpoint, then its genotype file replaced by other genotypes
// of the same size: the next start does not resume the old search but starts afresh, and ends
// where the new genotypes lead in an empty folder.
TEST(EarlierResults, ACheckpointOfOtherGenotypesIsNotResumed) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  expect_no_resume_over_other_data(
      [](const fs::path& file) { write_sample(file, 20, 60); },
      [](const fs::path& file) { write_sample(file, 20, 60, true); });
}

// The check value does not depend on the process layout: a batch begun by the serial program
// goes on under two MPI processes, which skip its finished runs, and the same job stops, with
// each process's SNP stream file gone, when the genotypes are replaced.
TEST(EarlierResults, GenotypesUnderMpiAreTheSerialProgramsAndOthersStop) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  if (program_path("openmpi").empty()) GTEST_SKIP() << "Open MPI program not built";
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(start_on_the_sample(dir.path()));

  std::vector<std::string> job = mpiexec_words("openmpi", 2);
  job.insert(job.end(), {"env", "GRELVANTOR_SKIP_PAUSES=1", program_path("openmpi"), "MPI:1",
                         "OMP:1", "INP:run.par", "K_2:3"});
  const ProcessResult more = run_process(job, dir.path());
  ASSERT_EQ(more.status, 0) << more.out << more.err;
  for (const std::string run : {"out_K_1_R_1", "out_K_2_R_1"}) {
    EXPECT_NE(more.out.find("Output file, " + run + ", exist. This run will be skipped."),
              std::string::npos)
        << run;
  }
  EXPECT_TRUE(fs::exists(dir / "out_K_3_R_1"));

  write_sample(dir / "geno.bed", 20, 60, true);
  const std::map<std::string, std::string> before = folder_contents(dir.path());
  const ProcessResult other = run_process(job, dir.path());
  EXPECT_NE(other.status, 0);
  EXPECT_NE(other.out.find("was written from other data: its genotype check value is "),
            std::string::npos)
      << other.out << other.err;
  EXPECT_EQ(folder_contents(dir.path()), before);
}

// The same data with other options (a larger K range, more runs, another seed, the parameter file
// named from another folder) still skips the finished runs, resumes the search that was killed
// and summarises the batch as a whole; skip level 1 deletes each result file before its run, so
// other data are analysed anew.
TEST(EarlierResults, TheSameDataGoOnWhereTheBatchStopped) {
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  TempDir dir;
  write_sample(dir / "geno.bed", 20, 60);
  write_sample(dir / "other.bed", 24, 60);
  write_file(dir / "run.par", parameters());
  std::vector<std::string> killed_start = {"env", "GRELVANTOR_KILL_BEFORE_RENAME=out_K_2_R_1"};
  for (const std::string& word : serial({"INP:run.par"})) killed_start.push_back(word);
  const ProcessResult first = run_process(killed_start, dir.path());
  ASSERT_EQ(first.status, 128 + 9) << first.out << first.err;
  ASSERT_FALSE(fs::exists(dir / "out_K_2_R_1"));
  const std::string k1 = read_file(dir / "out_K_1_R_1");

  const ProcessResult more = run_process(
      serial({"INP:" + (dir / "run.par").string(), "K_2:3", "RUN:2", "RAN:5"}), fs::temp_directory_path());
  ASSERT_EQ(more.status, 0) << more.out << more.err;
  EXPECT_NE(more.out.find("Output file, " + (dir / "out_K_1_R_1").string() +
                          ", exist. This run will be skipped."),
            std::string::npos);
  const size_t k2 = more.out.find("ML clustering : K = 2, Replicate run = 1");
  ASSERT_NE(k2, std::string::npos) << more.out;
  EXPECT_NE(more.out.find("Continuing running from last break point", k2), std::string::npos);
  EXPECT_EQ(read_file(dir / "out_K_1_R_1"), k1);
  for (const std::string run : {"out_K_1_R_2", "out_K_2_R_2", "out_K_3_R_1", "out_K_3_R_2"}) {
    EXPECT_TRUE(fs::exists(dir / run)) << run;
  }
  const std::string summary = read_file(dir / "out.K");
  for (const std::string run : {"out_K_1_R_1", "out_K_2_R_1", "out_K_3_R_2"}) {
    EXPECT_NE(summary.find("\"" + (dir / run).string() + "\""), std::string::npos) << summary;
  }

  const ProcessResult anew =
      run_process(serial({"INP:run.par", "SKI:1", "GEN:other.bed", "IND:24"}), dir.path());
  ASSERT_EQ(anew.status, 0) << anew.out << anew.err;
  EXPECT_NE(read_file(dir / "out_K_1_R_1").find("  Number of individuals = 24\n"),
            std::string::npos);
}

}  // namespace
}  // namespace grelvantor::testing
