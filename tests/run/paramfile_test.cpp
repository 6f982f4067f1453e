// The parameter file: which value wins (command line or file), the seed rule, the derived
// FrePrior and Mthd_R, the rebasing of names and the free-format details of the records.
// The stop messages of every record are covered end to end (tests/e2e/startup_paramfile_test).
#include "run/paramfile.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "common/run_options.h"
#include "run/commandline.h"
#include "support/fatal_capture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::TempDir;
using testing::write_file;

// A valid parameter file, one value per line with a comment; overrides replace whole lines.
std::string parameter_text(const std::map<int, std::string>& lines = {}) {
  std::array<std::string, 25> values = {"",      "5 individuals", "10 loci",  "0", "-9",
                                        "7",     "geno.txt",      "out",      "0", "1",
                                        "2",     "1",             "0",        "0", "0",
                                        "0",     "2",             "0",        "0", "0",
                                        "0",     "0",             "1",        "0", "1"};
  for (const auto& [record, text] : lines) values[static_cast<std::size_t>(record)] = text;
  std::string out;
  for (int r = 1; r <= 24; ++r) out += values[static_cast<std::size_t>(r)] + "\n";
  return out;
}

// Writes the parameter file (and an empty genotype file beside it), reads the command line
// and then the file.
void read_parameters(const TempDir& dir, const std::string& text,
                     std::vector<std::string> args = {}, const std::string& par = "run.par") {
  write_file(dir / par, text);
  std::filesystem::create_directories((dir / par).parent_path());
  write_file((dir / par).parent_path() / "geno.txt", "");
  args.insert(args.begin(), "grelvantor");
  args.push_back("INP:" + (dir / par).string());
  getcommands(args, true);
  ReadPara();
}

TEST(ParameterFile, ReadsEveryRecordWithCommentsAndEmptyLines) {
  TempDir dir;
  std::string text = parameter_text({{4, "' a'"}, {11, "3   replicate runs, comment"}});
  text.insert(0, "\n   \n");  // empty lines before the first value are passed over
  read_parameters(dir, text);
  EXPECT_EQ(options.numindiv, 5);
  EXPECT_EQ(options.cnumindiv, "5");
  EXPECT_EQ(options.NumLoci, 10);
  EXPECT_EQ(options.cnumloci, "10");
  EXPECT_EQ(options.missing, "a  ");  // three characters, left-justified
  EXPECT_EQ(options.NumRun, 3);
  EXPECT_EQ(options.Model, 2);
  EXPECT_EQ(options.K_LOW, 1);
  EXPECT_EQ(options.K_HIGH, 2);
  EXPECT_FALSE(options.LocusAdmixQ);
  EXPECT_EQ(options.platformslash, '/');
  EXPECT_EQ(options.date1.size(), 8u);
  EXPECT_EQ(options.time1.size(), 10u);
  EXPECT_EQ(options.prjtpath, dir.path().string() + "/");
  EXPECT_EQ(options.dataname, dir.path().string() + "/geno.txt");
  EXPECT_EQ(options.outfile, dir.path().string() + "/out");
}

TEST(ParameterFile, MissingCodeIsCutToThreeCharacters) {
  TempDir dir;
  read_parameters(dir, parameter_text({{4, "abcdef"}}));
  EXPECT_EQ(options.missing, "abc");
  read_parameters(dir, parameter_text({{4, "0"}}));
  EXPECT_EQ(options.missing, "0  ");
}

TEST(ParameterFile, SeedRule) {
  struct Case {
    std::vector<std::string> args;
    const char* file_seed;
    int32_t idum, iseed;
  };
  const Case cases[] = {
      {{}, "5", -5, 5},           {{}, "-5", -5, -5},       {{}, "0", 0, 0},
      {{"RAN:0"}, "9", -9, 9},    {{"RAN:3"}, "9", -3, 3},  {{"RAN:-4"}, "9", -4, -4},
      {{}, "2147483646", -2147483646, 2147483646},
  };
  for (const Case& c : cases) {
    TempDir dir;
    read_parameters(dir, parameter_text({{5, c.file_seed}}), c.args);
    EXPECT_EQ(options.idum, c.idum) << c.file_seed;
    EXPECT_EQ(options.iseed, c.iseed) << c.file_seed;
  }
}

TEST(ParameterFile, CommandLineWinsButTheFileValueMustBeReadable) {
  TempDir dir;
  // SCA:2 replaces a record-8 value that would be out of range; IND replaces a negative count.
  read_parameters(dir, parameter_text({{1, "-4"}, {8, "9"}, {9, "7"}}),
                  {"SCA:2", "IND:20", "K_1:3", "K_2:4", "LOC:33", "RUN:2", "KIN:1", "RAL:2"});
  EXPECT_EQ(options.Scaling, 2);
  EXPECT_EQ(options.numindiv, 20);
  EXPECT_EQ(options.NumLoci, 33);
  EXPECT_EQ(options.K_LOW, 3);
  EXPECT_EQ(options.K_HIGH, 4);
  EXPECT_EQ(options.NumRun, 2);
  EXPECT_EQ(options.KinShipQ, 1);
  testing::CaptureFatal capture;
  testing::expect_fatal_stop(
      [&] { read_parameters(dir, parameter_text({{8, "x"}}), {"SCA:2"}); },
      "Error reading parameter Scaling in input file: " + (dir / "run.par").string() + "!",
      "ReadPara");
}

TEST(ParameterFile, KMayReachTheNumberOfIndividuals) {
  TempDir dir;
  read_parameters(dir, parameter_text({{9, "5"}, {10, "5"}}));
  EXPECT_EQ(options.K_LOW, 5);
  EXPECT_EQ(options.K_HIGH, 5);
  read_parameters(dir, parameter_text({{16, "4"}, {14, "1"}, {9, "3"}, {10, "3"}}));
  EXPECT_EQ(options.Model, 4);  // migration with one fixed K and population data
}

TEST(ParameterFile, DerivedFrequencyPriorAndRelatednessEstimator) {
  struct Case {
    std::vector<std::string> args;
    std::map<int, std::string> lines;
    int32_t FrePrior, freprior1, Mthd_R;
  };
  const Case cases[] = {
      // FRE:2 with SCA:1: the scaling makes the prior equal.
      {{"FRE:2", "SCA:1"}, {}, 1, 2, 0},
      // RAL:2 without K-means, relatedness search or open prior: no relatedness.
      {{"RAL:2"}, {}, 1, 1, 0},
      // RAL:0 with K-means: relatedness is needed, estimator 1.
      {{"RAL:0"}, {{18, "1"}}, 1, 1, 1},
      // An open prior without scaling stays open and needs relatedness.
      {{}, {{24, "0"}}, 0, 0, 1},
      {{"RAL:2"}, {{24, "0"}}, 0, 0, 2},
      // A relatedness-based search keeps the estimator given.
      {{}, {{12, "2"}, {22, "2"}}, 1, 1, 2},
      // Prior 2 with scaling 0 stays 2.
      {{}, {{24, "2"}}, 2, 2, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    read_parameters(dir, parameter_text(c.lines), c.args);
    EXPECT_EQ(options.FrePrior, c.FrePrior);
    EXPECT_EQ(options.freprior1, c.freprior1);
    EXPECT_EQ(options.Mthd_R, c.Mthd_R);
  }
}

TEST(ParameterFile, UnreadableRelatednessEstimatorCountsAsOne) {
  TempDir dir;
  read_parameters(dir, parameter_text({{22, "two"}, {24, "2"}}));
  EXPECT_EQ(options.freprior1, 2);
  EXPECT_EQ(options.FrePrior, 2);
  EXPECT_EQ(options.Mthd_R, 0);  // given as 1, then cleared: nothing needs relatedness
  read_parameters(dir, parameter_text({{22, "two"}, {24, "0"}}));
  EXPECT_EQ(options.Mthd_R, 1);
}

TEST(ParameterFile, NamesAreRebasedOntoTheParameterFilesDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  write_file(dir / "sub" / "geno.txt", "");
  // The directory part of both names is dropped, also for names from the command line.
  read_parameters(dir, parameter_text({{6, "other/geno.txt"}, {7, "'../../x/res'"}}), {},
                  "sub/run.par");
  EXPECT_EQ(options.prjtpath, (dir / "sub").string() + "/");
  EXPECT_EQ(options.dataname, (dir / "sub" / "geno.txt").string());
  EXPECT_EQ(options.outfile, (dir / "sub" / "res").string());
  read_parameters(dir, parameter_text(), {"GEN:/elsewhere/geno.txt", "OUT:/tmp/r"}, "sub/run.par");
  EXPECT_EQ(options.dataname, (dir / "sub" / "geno.txt").string());
  EXPECT_EQ(options.outfile, (dir / "sub" / "r").string());
}

TEST(ParameterFile, PathHelpers) {
  EXPECT_EQ(directory_part("dir/run.par"), "dir/");
  EXPECT_EQ(directory_part("run.par"), "");
  EXPECT_EQ(directory_part("/a/b/c"), "/a/b/");
  EXPECT_EQ(rebase_name("other/geno.txt", "dir/"), "dir/geno.txt");
  EXPECT_EQ(rebase_name("geno.txt", ""), "geno.txt");
  EXPECT_EQ(rebase_name("a\\b.txt", "d/"), "d/a\\b.txt");  // '\' is no separator on Linux
}

}  // namespace
}  // namespace grelvantor
