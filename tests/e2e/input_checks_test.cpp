// Inputs that used to be read silently as something else, and faults of the running process that
// used to end in an abort: each now ends with a message and a non-zero status.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/startup_fixture.h"
#include "support/process.h"
#include "support/sim_sample.h"

namespace grelvantor::testing {
namespace {

// The read probe reads one genotype file in a fresh process: layout, N, L, file, folder, rank,
// processes.
ProcessResult read_bed(const TempDir& dir, int individuals, int loci) {
  return run_process({env_path("GRELVANTOR_READ_PROBE"), "5", std::to_string(individuals),
                      std::to_string(loci), (dir / "s.bed").string(), dir.path().string(), "0",
                      "1"});
}

SimSample small_sample() {
  SimSpec spec;
  spec.numindiv = 12;
  spec.numloci = 30;
  spec.seed = 5;
  return simulate_snp_sample(spec);
}

TEST(BedChecks, MagicBytesAndTheFilesBesideIt) {
  if (env_path("GRELVANTOR_READ_PROBE").empty()) GTEST_SKIP() << "read probe not built";
  const SimSample s = small_sample();
  TempDir dir;
  write_bed(s, dir / "s.bed", true);

  // Matching .fam and .bim, and no .fam or .bim at all: the file is read.
  EXPECT_EQ(read_bed(dir, 12, 30).status, 0);
  std::filesystem::rename(dir / "s.fam", dir / "s.fam.away");
  std::filesystem::rename(dir / "s.bim", dir / "s.bim.away");
  EXPECT_EQ(read_bed(dir, 12, 30).status, 0);
  std::filesystem::rename(dir / "s.fam.away", dir / "s.fam");
  std::filesystem::rename(dir / "s.bim.away", dir / "s.bim");

  // 9 .. 12 individuals give rows of the same length: only the .fam tells them apart.
  struct Case {
    int individuals, loci;
    std::string message;
  };
  const std::vector<Case> cases = {
      {11, 30, "s.fam lists 12 individuals, but the parameter file declares 11!"},
      {9, 30, "s.fam lists 12 individuals, but the parameter file declares 9!"},
      // A wrong number of loci changes the size the file needs, which is checked first.
      {12, 29, "and 29 loci need 3 + 29 x 3 = 90 bytes."},
  };
  for (const Case& c : cases) {
    const ProcessResult r = read_bed(dir, c.individuals, c.loci);
    EXPECT_NE(r.status, 0) << c.message;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // Without the .fam nothing can tell 11 individuals from 12: the rows are read as given.
  std::filesystem::rename(dir / "s.fam", dir / "s.fam.away");
  EXPECT_EQ(read_bed(dir, 11, 30).status, 0);
  std::filesystem::rename(dir / "s.fam.away", dir / "s.fam");

  // An individual-major or foreign file of the right size.
  std::string bytes = read_file(dir / "s.bed");
  for (const std::string& magic : {std::string("\x6c\x1b\x00", 3), std::string("abc")}) {
    bytes.replace(0, 3, magic);
    write_file(dir / "s.bed", bytes);
    const ProcessResult r = read_bed(dir, 12, 30);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("it is not a SNP-major PLINK .bed file (its first three bytes are not "
                         "6C 1B 01)!"),
              std::string::npos)
        << r.out;
  }
}

// A line of the .fam or .bim is a record when it holds any text: empty lines and lines of blanks
// (a last empty line, Windows line ends) are passed over, any other line still counts.
TEST(BedChecks, EmptyLinesOfTheFilesBesideItAreNoRecords) {
  if (env_path("GRELVANTOR_READ_PROBE").empty()) GTEST_SKIP() << "read probe not built";
  TempDir dir;
  write_bed(small_sample(), dir / "s.bed", true);
  const std::string fam = read_file(dir / "s.fam"), bim = read_file(dir / "s.bim");
  const size_t middle = bim.find('\n', bim.size() / 2) + 1;  // a line boundary
  std::string crlf_fam;
  for (const char c : fam) crlf_fam += c == '\n' ? std::string("\r\n") : std::string(1, c);

  struct Case {
    std::string file, text, message;  // message: empty when the file is read
  };
  const std::vector<Case> cases = {
      {"s.fam", fam + "\n", ""},
      {"s.fam", "\n" + fam + " \t\n\n", ""},
      {"s.fam", crlf_fam + "\r\n", ""},
      {"s.bim", bim.substr(0, middle) + "\n" + bim.substr(middle) + "\n", ""},
      {"s.fam", fam + "x\n", "s.fam lists 13 individuals, but the parameter file declares 12!"},
      {"s.bim", bim + "\n.\n", "s.bim lists 31 loci, but the parameter file declares 30!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.text.substr(0, 12) + "...");
    write_file(dir / "s.fam", fam);
    write_file(dir / "s.bim", bim);
    write_file(dir / c.file, c.text);
    const ProcessResult r = read_bed(dir, 12, 30);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
    } else {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
  }
}

// The .bed must be exactly the header and NumLoci rows of (numindiv - 1) / 4 + 1 bytes. The size
// is checked on its own, so the files are tried without a .fam or .bim beside them.
TEST(BedChecks, TheFileSizeMustFitBothCounts) {
  if (env_path("GRELVANTOR_READ_PROBE").empty()) GTEST_SKIP() << "read probe not built";
  const SimSample s = small_sample();  // 12 individuals (rows of 3 bytes), 30 loci: 93 bytes
  TempDir dir;
  write_bed(s, dir / "s.bed", false);
  const std::string bytes = read_file(dir / "s.bed");
  ASSERT_EQ(bytes.size(), 93u);

  struct Case {
    std::string file;  // contents of s.bed
    int individuals, loci;
    std::string message;
  };
  const std::vector<Case> cases = {
      // Too few individuals: rows of 2 bytes read from a file of 3-byte rows.
      {bytes, 8, 30,
       "it has 93 bytes, but 8 individuals (rows of 2 bytes) and 30 loci need 3 + 30 x 2 = 63 "
       "bytes. With 30 loci its rows have 3 bytes: 9 to 12 individuals. With 8 individuals "
       "it holds 45 loci. Check numindiv and NumLoci!"},
      // Too many individuals.
      {bytes, 13, 30,
       "it has 93 bytes, but 13 individuals (rows of 4 bytes) and 30 loci need 3 + 30 x 4 = 123 "
       "bytes. With 30 loci its rows have 3 bytes: 9 to 12 individuals. Its size is no whole "
       "number of rows of 4 bytes (13 individuals). Check numindiv and NumLoci!"},
      // Too few and too many loci.
      {bytes, 12, 29,
       "it has 93 bytes, but 12 individuals (rows of 3 bytes) and 29 loci need 3 + 29 x 3 = 90 "
       "bytes. Its size is no whole number of rows for 29 loci. With 12 individuals it holds 30 "
       "loci."},
      {bytes, 12, 31, "and 31 loci need 3 + 31 x 3 = 96 bytes."},
      // A trailing byte, and a last row cut short.
      {bytes + std::string(1, '\0'), 12, 30,
       "it has 94 bytes, but 12 individuals (rows of 3 bytes) and 30 loci need 3 + 30 x 3 = 93 "
       "bytes."},
      {bytes.substr(0, 92), 12, 30, "it has 92 bytes, but 12 individuals"},
  };
  for (const Case& c : cases) {
    write_file(dir / "s.bed", c.file);
    const ProcessResult r = read_bed(dir, c.individuals, c.loci);
    EXPECT_NE(r.status, 0) << c.message;
    EXPECT_NE(r.out.find("Error in reading data file, " + (dir / "s.bed").string() + ": it has "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

// The bundled example ships its .fam and .bim, so a wrong count is caught both ways: by the size
// of the .bed and, where the row length is the same, by the .fam.
TEST(BedChecks, TheBundledExampleIsCheckedBothWays) {
  if (env_path("GRELVANTOR_READ_PROBE").empty()) GTEST_SKIP() << "read probe not built";
  const std::filesystem::path examples =
      std::filesystem::path(env_path("GRELVANTOR_SOURCE_DIR")) / "examples";
  TempDir dir;
  for (const char* ext : {".bed", ".fam", ".bim"}) {
    std::filesystem::copy_file(examples / ("example" + std::string(ext)),
                               dir / ("s" + std::string(ext)));
  }
  EXPECT_EQ(read_bed(dir, 120, 9305).status, 0);
  struct Case {
    int individuals, loci;
    std::string message;
  };
  const std::vector<Case> cases = {
      {100, 9305,
       "it has 279153 bytes, but 100 individuals (rows of 25 bytes) and 9305 loci need 3 + 9305 "
       "x 25 = 232628 bytes. With 9305 loci its rows have 30 bytes: 117 to 120 individuals. "
       "With 100 individuals it holds 11166 loci."},
      {118, 9305, "s.fam lists 120 individuals, but the parameter file declares 118!"},
      {120, 9000, "and 9000 loci need 3 + 9000 x 30 = 270003 bytes."},
  };
  for (const Case& c : cases) {
    const ProcessResult r = read_bed(dir, c.individuals, c.loci);
    EXPECT_NE(r.status, 0) << c.message;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

// An input reachable under a name that the run writes or deletes: the genotype file named like
// the SNP stream file, and links under a run's names. Nothing is written, nothing deleted.
TEST(InputsAreNeverOutputs, ACollisionStopsBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::string data_name;  // the genotype file's name in the parameter file
    std::string link;       // a link to geno.txt made under this name ("" none)
    bool hard;
  };
  const std::vector<Case> cases = {
      {"genotype file named like the SNP stream file", "out_G_0", "", false},
      {"genotype file named like a run's report", "out_K_1_R_1", "", false},
      {"symbolic link under a report's name", "geno.txt", "out_K_2_R_1", false},
      {"hard link under a progress log's name", "geno.txt", "out_K_1_R_1.Log1", true},
      {"hard link to the parameter file", "geno.txt", "out.K", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::map<int, std::string> lines = {{3, "1      AllSNP"}, {6, c.data_name}};
    write_file(dir / "run.par", parameter_text(lines));
    write_file(dir / c.data_name, genotype_text());
    const std::string target = std::string(c.link) == "out.K" ? "run.par" : c.data_name;
    if (!c.link.empty()) {
      if (c.hard) {
        std::filesystem::create_hard_link(dir / target, dir / c.link);
      } else {
        std::filesystem::create_symlink(target, dir / c.link);
      }
    }
    const std::string before = read_file(dir / target);
    const ProcessResult r = run_process({program_path("serial"), "INP:run.par"}, dir.path());
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("is also the output file"), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(read_file(dir / target), before) << c.what;
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, c.link.empty() ? 2u : 3u) << c.what;
  }
}

// A name the program neither writes nor deletes (the SNP stream file's former temporary) is no
// collision: the run goes on and the file under it is left as it was.
TEST(InputsAreNeverOutputs, AGenotypeFileUnderANameTheProgramDoesNotUseIsLeftAlone) {
  TempDir dir;
  const std::string name = "out_G_0.part";
  write_file(dir / "run.par", parameter_text({{3, "1      AllSNP"}, {6, name}}));
  write_file(dir / name, genotype_text());
  const ProcessResult r = run_process({program_path("serial"), "INP:run.par"}, dir.path());
  EXPECT_TRUE(went_past_the_reader(r.status, r.out)) << r.out;
  EXPECT_EQ(read_file(dir / name), genotype_text());
}

TEST(LongOutputNames, AreRefusedBeforeTheFirstRun) {
  TempDir dir;
  const std::string name(240, 'o');
  write_file(dir / "run.par", parameter_text({{7, name}}));
  write_file(dir / "geno.txt", genotype_text());
  const ProcessResult r = run_process({program_path("serial"), "INP:run.par"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("is too long: the file name " + name + "_K_2_R_1.IndLocAdmix.tmp."),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / (name + "_K_1_R_1")));
}

class LaunchedWithoutMpiOption : public ::testing::TestWithParam<std::string> {};

TEST_P(LaunchedWithoutMpiOption, SeveralProcessesStopAndSaySo) {
  const std::string program = program_path(GetParam());
  if (program.empty()) GTEST_SKIP() << GetParam() << " not built";
  TempDir dir;
  write_file(dir / "run.par", parameter_text());
  write_file(dir / "geno.txt", genotype_text());
  auto argv = mpiexec_words(GetParam(), 2);
  argv.insert(argv.end(), {program, "INP:run.par"});
  const ProcessResult r = run_process(argv, dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("This program was started as 2 MPI processes without the option MPI:1. "
                       "Add MPI:1 to the command line"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "out_K_1_R_1"));
}

INSTANTIATE_TEST_SUITE_P(Flavours, LaunchedWithoutMpiOption, ::testing::Values("mpich", "openmpi"));

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(OutOfMemory, AnAllocationBeyondTheLimitEndsWithAMessage) {
  // The address sanitizer reserves far more address space than any limit set by ulimit; there the
  // limit is its own largest allocation, which it fails (allocator_may_return_null) instead of
  // aborting the program.
  const char* const sanitizer_limit =
      "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:"
      "max_allocation_size_mb=1000\"";
  const std::string limit = kAddressSanitizer ? sanitizer_limit : "ulimit -v 1000000";
  TempDir dir;
  write_file(dir / "run.par", parameter_text());
  write_file(dir / "geno.txt", genotype_text());
  const ProcessResult r =
      run_process({"/bin/sh", "-c", limit + " && exec \"$0\" INP:run.par LOC:2000000000",
                   program_path("serial")},
                  dir.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Out of memory!"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ERROR: AddressSanitizer"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace grelvantor::testing
