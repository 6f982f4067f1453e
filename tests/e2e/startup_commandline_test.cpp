// The command line seen from outside: the screen after the banner, the help word, and the end of
// every process after it.
#include <gtest/gtest.h>

#include "e2e/startup_fixture.h"
#include "support/process.h"

namespace grelvantor::testing {
namespace {

// The help text as the screen must show it after the banner; it ends without a newline, so each
// test appends one.
const char* kHelp =
    "Command Line Arguments:\n"
    "  IND:[Number of individuals]\n"
    "  LOC:[Number of loci]\n"
    "  K_1:[Minimum K]\n"
    "  K_2:[Maximum K]\n"
    "  RAN:[Random number seed]\n"
    "  INP:[Input parameter file name]\n"
    "  RUN:[Number of replicate runs per K value]\n"
    "  OUT:[Output file name]\n"
    "  GEN:[Genotype file name]\n"
    "  SCA:[Scaling (0/1/2/3)]\n"
    "  SKI:[Skip level (0/1/2)]\n"
    "  MPI:[MPI run (0/1)]\n"
    "  OMP:[Number of OpenMP threads]\n"
    "  KIN:[Estimate kinship (0/1)]\n"
    "  RAL:[Relatedness estimator (0/1/2)]\n"
    "  FRE:[Frequency prior (0/1/2)]\n"
    "  COP:[Output co-assign-prb (0/1)]\n"
    "  LON:[Standard or long clustering analysis (0/1)]\n"
    "\n"
    "Details of the software in user manual, README.md";

// Both spellings must give the same screen, so the help word is matched without regard to case.
// The MPI and OMP options before it are accepted silently: the screen holds only banner and help,
// and nothing reaches standard error.
TEST(StartupCommandLine, HelpWordPrintsBannerAndHelpAndEndsWithStatusZero) {
  TempDir dir;
  for (const char* word : {"-HeLp", "-help"}) {
    const auto r = run_process({program_path("serial"), "MPI:1", "OMP:4", word}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(kBannerScreen) + kHelp + "\n");
    EXPECT_EQ(r.err, "");
  }
  // After an ignored argument the help text begins a line of its own.
  const auto r = run_process({program_path("serial"), "\t", "-help"}, dir.path());
  // The tab is rejected as an unrecognized option, and its message does not end its line, so the
  // help text needs the newline that precedes it.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kBannerScreen) + "\nRun option \"\\t\" unrecognized: ignored!\n" +
                       kHelp + "\n");
}

TEST(StartupCommandLine, RejectedOptionsAreShownInOrderAfterTheBanner) {
  TempDir dir;
  // "OUT:" plus 596 letters is 600 characters, one over the limit. The message quotes its first 40
  // characters ("OUT:" and 36 letters) followed by "...".
  const std::string too_long = "OUT:" + std::string(596, 'z');
  const auto r = run_process({program_path("serial"), "SCA:7", "SCA:2", "inp:run.par", "ABC:1",
                              "LOC:0", "RAN:2147483647", too_long, "-help", "IND:3", "IND:4"},
                             dir.path());
  EXPECT_EQ(r.status, 0);
  // Each message appears in argument order, starting on a new line without ending it. SCA:2 counts
  // as a repeat even though SCA:7 was rejected. The lower-case "inp:" key is not recognized.
  // Arguments after -help are still checked, since IND:4 is reported. The status stays 0 because
  // help was asked for.
  EXPECT_EQ(r.out,
            std::string(kBannerScreen) +
                "\nInvalid parameters from keyboard!\n  Original input: \"SCA:7\"\n"
                "  The command is ignored!"
                "\nRepeated parameter values from keyboard!\n  Original input: \"SCA:2\".\n"
                "  The command is ignored!"
                "\nRun option \"inp:run.par\" unrecognized: ignored!"
                "\nRun option \"ABC:1\" unrecognized: ignored!"
                "\nInvalid parameters from keyboard!\n  Original input: \"LOC:0\"\n"
                "  The command is ignored!"
                "\nInvalid parameters from keyboard!\n  Original input: \"RAN:2147483647\"\n"
                "  The command is ignored!"
                "\nRun option \"OUT:" + std::string(36, 'z') +
                "...\" is longer than 599 characters: ignored!\n" + kHelp +
                "\nRepeated parameter values from keyboard!\n  Original input: \"IND:4\".\n"
                "  The command is ignored!\n");
}

// Without an INP argument there is no parameter file, and the stop message goes to standard
// output, not standard error.
TEST(StartupCommandLine, WithoutAParameterFileTheProgramStopsWithNonZeroStatus) {
  TempDir dir;
  const auto r = run_process({program_path("serial")}, dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, std::string(kBannerScreen) +
                       "\nParameter file is missing!\n\nProgram stopped in subroutine ReadPara\n");
}

// Parameterised by MPI library name. Each test skips when program_path finds no build for that
// library.
class StartupUnderMpi : public ::testing::TestWithParam<std::string> {};

// The screen must equal one banner and one help text, so with two processes only one of them
// writes.
TEST_P(StartupUnderMpi, HelpIsPrintedOnceAndEveryProcessEnds) {
  const std::string program = program_path(GetParam());
  if (program.empty()) GTEST_SKIP() << GetParam() << " not built";
  TempDir dir;
  auto argv = mpiexec_words(GetParam(), 2);
  argv.insert(argv.end(), {program, "MPI:1", "-help"});
  const auto r = run_process(argv, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kBannerScreen) + kHelp + "\n");
}

TEST_P(StartupUnderMpi, MoreProcessesThanLociStartAndReachTheSetUp) {
  const std::string program = program_path(GetParam());
  if (program.empty()) GTEST_SKIP() << GetParam() << " not built";
  if (mpi_too_slow_here(GetParam(), 3)) {
    GTEST_SKIP() << "3 MPICH processes on " << available_cpus() << " CPUs";
  }
  TempDir dir;
  // The parameter file sets two loci and the genotype file holds 5 individuals at 2 loci, so the 3
  // processes outnumber the loci.
  write_file(dir / "run.par", parameter_text({{2, "2"}}));
  write_file(dir / "geno.txt", genotype_text(5, 2));
  auto argv = mpiexec_words(GetParam(), 3);
  argv.insert(argv.end(), {program, "MPI:1", "OMP:2", "INP:run.par"});
  const auto r = run_process(argv, dir.path());
  // The check is on getting past the reader, not on a zero status. The screen must begin with the
  // banner and both reading lines, each shown once.
  EXPECT_TRUE(went_past_the_reader(r.status, r.out)) << r.out << r.err;
  EXPECT_TRUE(starts_with(r.out, std::string(kBannerScreen) + "Reading parameter file: run.par\n" +
                                     "Reading file geno.txt, genotypes of 5 individuals at 2 loci\n"))
      << r.out;
}

TEST_P(StartupUnderMpi, AFatalStopOnEveryProcessEndsTheJobWithNonZeroStatus) {
  const std::string program = program_path(GetParam());
  if (program.empty()) GTEST_SKIP() << GetParam() << " not built";
  TempDir dir;
  auto argv = mpiexec_words(GetParam(), 2);
  argv.insert(argv.end(), {program, "MPI:1", "INP:absent.par"});
  // Every process fails to find the parameter file. The job must end with a non-zero status on its
  // own rather than through the runner's time limit. The stop message is searched for, not
  // compared, because several processes may print it.
  const auto r = run_process(argv, dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err.find("[timed out]"), std::string::npos);
  EXPECT_NE(r.out.find("\nParameter file, absent.par, does not exist!\n\n"
                       "Program stopped in subroutine ReadPara\n"),
            std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(Flavours, StartupUnderMpi, ::testing::Values("mpich", "openmpi"));

}  // namespace
}  // namespace grelvantor::testing
