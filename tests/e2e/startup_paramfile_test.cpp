// The parameter file seen from outside: every stop message with the exact screen and a non-zero
// exit, the record-22 warning, and the rebasing of names onto the parameter file's directory.
// The fatal cases each pause two seconds before they end, so they run side by side.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>

#include "e2e/startup_fixture.h"
#include "support/process.h"

namespace grelvantor::testing {
namespace {

// One fatal start-up run. It lists the records replaced in the otherwise valid parameter_text
// file, how many records are kept, extra command-line words and the expected stop text. The
// defaulted trailing fields let most cases omit the last three.
struct StopCase {
  const char* name;
  std::map<int, std::string> lines;  // replaced records of the valid file
  // For example, 3 writes only records 1..3, so reading record 4 hits the end of the file and
  // gives the "missing allele" read error.
  int records = 24;                  // fewer: the file ends early
  // "-" is a marker that command() drops and that also suppresses the default INP:run.par. An INP:
  // word replaces the default and also names the file in the reading line.
  std::vector<std::string> args;     // besides INP:run.par
  std::string message;               // the stop message ("" = no stop expected)
  // False for the cases where the file is absent or not named, which stop before any reading line
  // is printed.
  bool reading_line = true;          // "Reading parameter file: run.par" comes first
  // Printed between the reading line and the blank line that precedes the stop message.
  std::string preface = "";          // a warning printed before the stop
};

// Suffix shared by most read errors. The record-12 and record-20 read errors are checked without
// it.
const std::string kIn = " in input file: run.par!";
const std::string kLayouts =
    "  1: 2-rows\n  2: 1-column\n  3: 1-row of bytes\n  4: Plink .ped format\n"
    "  5: Plink .bed format";
// Layout 0 heads the list only here (record-20 read and range errors). The SNP-only message uses
// kLayouts alone, starting at layout 1.
const std::string kLayoutText =
    "Parameter DataForm (0,1,2,3,4,5) = Individual data in\n  0: 1-row\n" + kLayouts;
// An unreadable record 22 is not fatal: this warning is printed and reading goes on with the
// default. The 21-record case reaches it because record 22 is absent, and then record 23 fails.
const std::string kMthdWarning =
    "Error reading Parameter Mthd_R (0/1/2: Compute relatedness = No/Dolv/LynchRitland)!\n"
    "The default Mthd_R = 1 is assumed\n";

std::vector<StopCase> stop_cases() {
  // In the long-name case, the 499 characters become 501 once "./" from INP:./run.par's folder is
  // put in front, which passes the 500-character limit. In the GEN case, only the base name is
  // reported.
  return {
      // The file itself.
      {"no parameter file", {}, 24, {"-"}, "Parameter file is missing!", false},
      {"absent file", {}, 24, {"INP:absent.par"},
       "Parameter file, absent.par, does not exist!", false},
      // Reading errors, record by record (a text record fails only at the end of the file).
      {"read 1", {{1, "five"}}, 24, {}, "Error reading #individuals" + kIn},
      {"read 1 with IND", {{1, "five"}}, 24, {"IND:5"}, "Error reading #individuals" + kIn},
      {"read 2", {{2, "1.5"}}, 24, {}, "Error reading #loci" + kIn},
      {"read 3", {{3, "y"}}, 24, {}, "Error reading AllSNP" + kIn},
      {"read 4", {}, 3, {}, "Error reading missing allele" + kIn},
      {"read 5", {{5, "seed"}}, 24, {}, "Error reading random number seed" + kIn},
      {"seed too large", {{5, "2147483647"}}, 24, {}, "Error reading random number seed" + kIn},
      {"read 6", {}, 5, {}, "Error reading genotype file name" + kIn},
      {"read 7", {}, 6, {}, "Error reading output file name" + kIn},
      {"read 8", {{8, ","}}, 24, {}, "Error reading parameter Scaling" + kIn},
      {"read 9", {{9, "a"}}, 24, {}, "Error reading Parameter K_LOW (Minimum K)" + kIn},
      {"read 10", {{10, "a"}}, 24, {}, "Error reading Parameter K_HIGH (Maximum K)" + kIn},
      {"read 11", {{11, "a"}}, 24, {}, "Error reading Parameter NumRun (#Replicate runs)" + kIn},
      {"read 12", {{12, "a"}}, 24, {}, "Error reading Q update method (=0/1/2)"},
      {"read 13", {{13, "a"}}, 24, {},
       "Error reading Parameter OutAlleleFre (1/0=output allele frequency=Y/N)" + kIn},
      {"read 14", {{14, "a"}}, 24, {},
       "Error reading Parameter PopDataQ (1/0=population data available=Y/N)" + kIn},
      {"read 15", {{15, "a"}}, 24, {},
       "Error reading Parameter PopFlagQ (1/0=use population data=Y/N)" + kIn},
      {"read 16", {{16, "a"}}, 24, {}, "Error reading parameter Model" + kIn},
      {"read 17", {{17, "a"}}, 24, {},
       "Error reading Parameter LocusFst (1/0=Estimate locus-specific F-statistics=Y/N)" + kIn},
      {"read 18", {{18, "a"}}, 24, {},
       "Error reading Parameter UseKMeans (1/0=Use K-means clustering method=Y/N)" + kIn},
      {"read 19", {{19, "a"}}, 24, {},
       "Error reading Parameter IndivLocQ (1/0=Individual location data available=Y/N)" + kIn},
      {"read 20", {{20, "a"}}, 24, {},
       "Error reading " + kLayoutText + "\nError in input file: run.par!"},
      {"read 21", {{21, "a"}}, 24, {},
       "Error reading Parameter LocusAdmixQ (0/1: Individual-locus admixture estimation = "
       "No/Yes)" + kIn},
      {"read 23 after the record-22 warning", {}, 21, {},
       "Error reading Parameter KinShipQ (0/1: Kinship estimation = No/Yes)" + kIn, true,
       kMthdWarning},
      {"read 24", {{24, "a"}}, 24, {},
       "Error reading Parameter FrePrior (0/1/2=Undefined/equal/unequal prior allele freq)" +
           kIn},
      // Range and consistency checks.
      {"1 too small", {{1, "0"}}, 24, {}, "#individuals, 0, is too small!"},
      {"2 too small", {{2, "-2"}}, 24, {}, "#NumLoci, -2, is too small!"},
      {"3 range", {{3, "2"}}, 24, {}, "Parameter AllSNP must be 1/0 (Y/N)"},
      {"6 absent", {{6, "nothere.txt"}}, 24, {}, "Data file, nothere.txt, does not exist!"},
      {"6 absent from GEN", {}, 24, {"GEN:dir/nothere.txt"},
       "Data file, nothere.txt, does not exist!"},
      {"8 range", {{8, "5"}}, 24, {},
       "Parameter Scaling must be 4/3/2/1/0 for very_strong/strong/medium/weak/no scaling!"},
      {"8 sentinel value", {{8, "-1"}}, 24, {},
       "Parameter Scaling must be 4/3/2/1/0 for very_strong/strong/medium/weak/no scaling!"},
      {"9 low", {{9, "0"}}, 24, {}, "Parameter K_LOW (Minimum K), 0, is too low! The minimum value is 1"},
      {"9 high", {{9, "6"}, {10, "6"}}, 24, {},
       "Parameter K_LOW (Minimum K), 6, is too high! The maximum value is 5"},
      {"10 below K_LOW", {{9, "3"}, {10, "2"}}, 24, {},
       "Parameter K_HIGH (Maximum K), 2, is too low! It cannot be smaller than K_LOW"},
      {"10 high", {{10, "6"}}, 24, {},
       "Parameter K_HIGH (Maximum K), 6, is too high! The maximum value is 5"},
      {"10 high from K_2", {}, 24, {"K_2:9"},
       "Parameter K_HIGH (Maximum K), 9, is too high! The maximum value is 5"},
      {"11 low", {{11, "0"}}, 24, {},
       "Parameter NumRun (#Replicate runs) is too low! The minimum value is 1"},
      {"12 range", {{12, "3"}}, 24, {},
       "Q update method must be =0/1/2 for using assignment_prob/relatedness/mixed(both)"},
      {"13 range", {{13, "2"}}, 24, {},
       "Parameter OutAlleleFre (1/0=output allele frequency=Y/N) is out of range!"},
      {"14 range", {{14, "-1"}}, 24, {},
       "Parameter PopDataQ (1/0=population data available=Y/N) is out of range!"},
      {"15 range", {{15, "2"}}, 24, {},
       "Parameter PopFlagQ (1/0=use population data=Y/N) is out of range!"},
      {"15 without population data", {{15, "1"}}, 24, {},
       "Population data flag cannot be used because population data are unavailable!"},
      {"16 range", {{16, "5"}}, 24, {},
       "Parameter Model (1/2/3/4=Mixture/Admixture/Hybridization/Migration) is out of range "
       "{1,2,3,4}!"},
      {"16 migration with a K range", {{14, "1"}, {16, "4"}, {9, "2"}, {10, "3"}}, 24, {},
       "For migration model, #(assumed populations) must be fixed and equal to #(sampling "
       "locations) or #(known populations)!"},
      {"16 migration without population data", {{16, "4"}, {9, "2"}}, 24, {},
       "For migration model, population data must be available in genotype data!"},
      {"17 range", {{17, "2"}}, 24, {},
       "Parameter LocusFst (1/0=Estimate locus-specific F-statistics=Y/N) is out of range "
       "{0,1}!"},
      {"18 range", {{18, "2"}}, 24, {},
       "Parameter UseKMeans (1/0=Use K-means clustering method=Y/N) is out of range {0,1}!"},
      {"19 range", {{19, "2"}}, 24, {},
       "Parameter IndivLocQ (1/0=Individual location data available=Y/N) is out of range "
       "{0,1}!"},
      {"20 range", {{20, "6"}}, 24, {}, kLayoutText + "\nData format out of range {0,1,2,3,4,5}!"},
      {"20 layout needs SNPs", {{20, "5"}}, 24, {},
       "When individual data are formatted in\n" + kLayouts +
           ",\nall loci must be SNPs (#allele/locus < 3)!"},
      {"20 binary layout without population data", {{3, "1"}, {14, "1"}, {20, "4"}}, 24, {},
       "Parameter PopDataQ (1/0=population data available=Y/N) must be 0 with DataForm 4: this "
       "genotype file layout holds no such data!"},
      {"20 binary layout without locations", {{3, "1"}, {19, "1"}, {20, "3"}}, 24, {},
       "Parameter IndivLocQ (1/0=Individual location data available=Y/N) must be 0 with "
       "DataForm 3: this genotype file layout holds no such data!"},
      {"21 range", {{21, "2"}}, 24, {},
       "Parameter LocusAdmixQ (0/1: Individual-locus admixture estimation = No/Yes) is out of "
       "range {0,1}!"},
      {"22 range", {{22, "3"}}, 24, {},
       "Parameter Mthd_R (0/1/2: Compute relatedness = No/Dolv/LynchRitland) is out of range "
       "{0,1,2}!"},
      {"22 range with RAL", {{22, "3"}}, 24, {"RAL:1"},
       "Parameter Mthd_R (0/1/2: Compute relatedness = No/Dolv/LynchRitland) is out of range "
       "{0,1,2}!"},
      {"23 range with KIN", {{23, "2"}}, 24, {"KIN:0"},
       "Parameter KinShipQ (0/1: Kinship estimation = No/Yes) is out of range {0,1}!"},
      {"24 range with FRE", {{24, "3"}}, 24, {"FRE:1"},
       "Parameter FrePrior (0/1/2=Undefined/equal/unequal prior allele freq) is out of range "
       "{0,1,2}!"},
      {"long output name", {{7, std::string(499, 'o')}}, 24, {"INP:./run.par"},
       "The output file name, ./" + std::string(499, 'o') + ", is longer than 500 characters!"},
  };
}

std::vector<std::string> command(const StopCase& c) {
  std::vector<std::string> argv = {program_path("serial")};
  bool own_inp = false;
  for (const std::string& a : c.args) {
    if (a == "-") {
      own_inp = true;  // no INP at all
      continue;
    }
    // rfind with position 0 is a prefix test: true only when the word starts with "INP:".
    own_inp = own_inp || a.rfind("INP:", 0) == 0;
    argv.push_back(a);
  }
  if (!own_inp) argv.push_back("INP:run.par");
  return argv;
}

// Every case is launched at once, each in its own directory, and the results are then collected in
// case order. Each fatal run pauses two seconds, so running them side by side keeps the whole test
// near one pause.
TEST(StartupParameterFile, EveryStopShowsItsMessageAndEndsWithNonZeroStatus) {
  const std::vector<StopCase> cases = stop_cases();
  // The unique_ptr keeps each TempDir at a fixed place while the vector grows. The directories
  // live until the test ends, after every future has been read.
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::future<ProcessResult>> runs;
  for (const StopCase& c : cases) {
    dirs.push_back(std::make_unique<TempDir>());
    const TempDir& dir = *dirs.back();
    write_file(dir / "run.par", parameter_text(c.lines, c.records));
    // An empty geno.txt lets record 6's default name pass the existence check. Every case is
    // expected to stop in ReadPara, before any genotype reading.
    write_file(dir / "geno.txt", "");
    // argv and the path are computed now and captured by value, so the thread uses no reference
    // into the loop. std::launch::async forces a separate thread for each run.
    runs.push_back(std::async(std::launch::async, [argv = command(c), path = dir.path()] {
      return run_process(argv, path);
    }));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const StopCase& c = cases[i];
    // get() blocks until that process ends. The order matches cases, because runs was filled in
    // the same loop.
    const ProcessResult r = runs[i].get();
    SCOPED_TRACE(c.name);
    // The reading line names the file as written on the command line. The last INP: word among the
    // args is taken, and run.par is used otherwise.
    std::string paraname = "run.par";
    for (const std::string& a : c.args) {
      if (a.rfind("INP:", 0) == 0) paraname = a.substr(4);
    }
    const std::string reading =
        c.reading_line ? "Reading parameter file: " + paraname + "\n" : std::string();
    // The screen is: banner, optional reading line, optional warning, a blank line, the message, a
    // blank line, then the routine that stopped.
    EXPECT_EQ(r.out, std::string(kBannerScreen) + reading + c.preface + "\n" + c.message +
                         "\n\nProgram stopped in subroutine ReadPara\n");
    EXPECT_NE(r.status, 0);
  }
}

TEST(StartupParameterFile, AFileThatIsNoRegularFileCannotBeOpened) {
  TempDir dir;
  // Making run.par a directory means it exists but cannot be opened as a parameter file.
  std::filesystem::create_directories(dir / "run.par");
  // A directory cannot be read; a device such as /dev/zero would be read for ever.
  for (const std::string name : {"run.par", "/dev/zero"}) {
    // Each run happens in dir, where run.par is the directory. /dev/zero is an absolute name, so
    // it does not depend on dir.
    const auto r = run_process({program_path("serial"), "INP:" + name}, dir.path());
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, std::string(kBannerScreen) + "Reading parameter file: " + name +
                         "\n\nError opening parameter file, " + name +
                         "!\n\nProgram stopped in subroutine ReadPara\n");
  }
}

// Several tolerated forms are exercised together. There are two empty lines before record 1, a
// comma right after record 11's value, and an unreadable record 22 that only warns. SCA:2 and
// RAN:0 are command-line settings passed besides the file.
TEST(StartupParameterFile, ValidFileIsReadAndTheRunGoesOnToTheSetUp) {
  TempDir dir;
  // Comments after values, empty lines, a commented record 22 that cannot be read.
  std::string text = parameter_text({{22, "two   estimator"}, {11, "1, replicate runs"}});
  text.insert(0, "\n\n");
  write_file(dir / "run.par", text);
  write_file(dir / "geno.txt", genotype_text());
  const auto r = run_process({program_path("serial"), "INP:run.par", "SCA:2", "RAN:0"}, dir.path());
  // Either a normal end or the no-variation stop counts, since both come after the genotype
  // reader.
  EXPECT_TRUE(went_past_the_reader(r.status, r.out)) << r.out;
  // The warning comes right after the reading line, and reading of the genotype file follows it.
  EXPECT_TRUE(starts_with(r.out, std::string(kBannerScreen) + "Reading parameter file: run.par\n" +
                                     kMthdWarning + "Reading file "))
      << r.out;
}

// With INP:sub/run.par, the folder is sub. Record 6's "other/geno.txt" is looked up as
// sub/geno.txt: only its base name is kept and put onto the parameter file's folder.
TEST(StartupParameterFile, NamesAreTakenFromTheParameterFilesFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  std::filesystem::create_directories(dir / "other");
  write_file(dir / "sub" / "run.par", parameter_text({{6, "other/geno.txt"}, {7, "../res"}}));
  // Only other/geno.txt exists: the name is looked for in sub/, whatever its own folder says.
  write_file(dir / "other" / "geno.txt", "");
  auto r = run_process({program_path("serial"), "INP:sub/run.par"}, dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, std::string(kBannerScreen) +
                       "Reading parameter file: sub/run.par\n\nData file, sub/geno.txt, does not "
                       "exist!\n\nProgram stopped in subroutine ReadPara\n");
  write_file(dir / "sub" / "geno.txt", genotype_text());
  // An absolute GEN: name is rebased the same way, so /x/y/geno.txt is read as sub/geno.txt once
  // that file exists.
  r = run_process({program_path("serial"), "INP:sub/run.par", "GEN:/x/y/geno.txt"}, dir.path());
  EXPECT_TRUE(went_past_the_reader(r.status, r.out)) << r.out;
  // The reading line shows the rebased name, sub/geno.txt, and parameter_text's defaults of 5
  // individuals and 10 loci.
  EXPECT_TRUE(starts_with(r.out, std::string(kBannerScreen) + "Reading parameter file: sub/run.par\n" +
                                     "Reading file sub/geno.txt, genotypes of 5 individuals at 10 loci\n"))
      << r.out;
}

// Each run starts with a file named out_G_0 under the output name "out" from record 7. Only the
// SNP run is expected to remove it.
TEST(StartupEnd, EachProcessDeletesItsSnpStreamFileOnlyWithSnpData) {
  // The bundled example files are found through this environment variable, and the test stops at
  // once when it is unset.
  const std::string source = env_path("GRELVANTOR_SOURCE_DIR");
  ASSERT_FALSE(source.empty());
  for (const char* all_snp : {"1", "0"}) {
    SCOPED_TRACE(all_snp);
    TempDir dir;
    const bool snp = std::string(all_snp) == "1";
    if (snp) {
      // SNP data: the bundled .bed file (120 individuals, 9305 loci), read to the end.
      write_file(dir / "run.par", parameter_text({{1, "120"}, {2, "9305"}, {3, "1"}, {6, "g.bed"},
                                                  {20, "5"}}));
      std::filesystem::copy_file(std::filesystem::path(source) / "examples" / "example.bed",
                                 dir / "g.bed");
    } else {
      // Here all_snp is "0", so general-allele data is read from the text genotype file.
      write_file(dir / "run.par", parameter_text({{3, all_snp}}));
      write_file(dir / "geno.txt", genotype_text());
    }
    write_file(dir / "out_G_0", "stream");
    const auto r = run_process({program_path("serial"), "INP:run.par"}, dir.path());
    if (snp) {
      // The SNP run must finish normally. The general run may still end at the set-up's
      // no-variation stop.
      EXPECT_EQ(r.status, 0) << r.out;
    } else {
      EXPECT_TRUE(went_past_the_reader(r.status, r.out)) << r.out;
    }
    // The file survives exactly when the data are not SNPs.
    EXPECT_EQ(std::filesystem::exists(dir / "out_G_0"), !snp);
  }
}

// The example parameter file names example.bed, so both files are copied into the empty directory
// before the run.
TEST(StartupParameterFile, TheBundledExampleIsAValidParameterFile) {
  const std::string source = env_path("GRELVANTOR_SOURCE_DIR");
  ASSERT_FALSE(source.empty());
  TempDir dir;
  std::filesystem::copy_file(std::filesystem::path(source) / "examples" / "example.par",
                             dir / "example.par");
  std::filesystem::copy_file(std::filesystem::path(source) / "examples" / "example.bed",
                             dir / "example.bed");
  // The whole example runs, clustering search included: a few seconds, minutes under sanitizers.
  const auto r = run_process({program_path("serial"), "INP:example.par"}, dir.path());
  // A non-zero status prints the whole screen, so a failing example shows where it stopped.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(starts_with(r.out, std::string(kBannerScreen) + "Reading parameter file: example.par\n" +
                                     "Reading file example.bed, genotypes of 120 individuals at 9305 loci\n"))
      << r.out;
}

}  // namespace
}  // namespace grelvantor::testing
