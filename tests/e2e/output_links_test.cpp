// Links, FIFOs and other non-regular files placed in the project folder under the names a run
// writes: whatever stands at a name, the program never writes through it to a file elsewhere,
// never blocks on it, and either replaces the name with its own regular file or stops with a
// message naming it. Serial, and under two MPI processes where process 1 writes files of its own.
// A file system that fills during the run stops it without leaving a result file in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/startup_fixture.h"
#include "support/process.h"
#include "support/sim_sample.h"

namespace grelvantor::testing {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kIndividuals = 20;
constexpr int32_t kLoci = 60;
const std::string kRun = "out_K_2_R_1";
const std::string kOutsideText = "a file outside the project folder\n";

void prepare_run(const TempDir& dir, const std::map<int, std::string>& more = {}) {
  SimSpec spec;
  spec.numindiv = kIndividuals;
  spec.numloci = kLoci;
  spec.seed = 3;
  write_bed(simulate_snp_sample(spec), dir / "geno.bed");
  const std::map<int, std::string> lines = {
      {1, std::to_string(kIndividuals)}, {2, std::to_string(kLoci)}, {3, "1"}, {5, "99"},
      {6, "geno.bed"}, {7, "out"}, {9, "1"}, {10, "2"}, {11, "1"}, {16, "2"}, {20, "5"},
      {22, "0"}};
  std::map<int, std::string> all = lines;
  for (const auto& [record, text] : more) all[record] = text;
  write_file(dir / "run.par", parameter_text(all));
}

enum class Kind { DanglingLink, LinkToFile, Fifo, HardLink, Folder };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::DanglingLink: return "dangling link";
    case Kind::LinkToFile: return "link to an existing file";
    case Kind::Fifo: return "FIFO";
    case Kind::HardLink: return "hard link to an existing file";
    case Kind::Folder: return "folder";
  }
  return "";
}

// Places the trap at `name` in the run folder; the outside target lives in its own folder.
void place(Kind kind, const TempDir& run, const TempDir& outside, const std::string& name) {
  const fs::path target = outside / "target";
  if (kind == Kind::LinkToFile || kind == Kind::HardLink) write_file(target, kOutsideText);
  if (kind == Kind::Fifo) {
    ASSERT_EQ(::mkfifo((run / name).c_str(), 0600), 0);
  } else if (kind == Kind::HardLink) {
    fs::create_hard_link(target, run / name);
  } else if (kind == Kind::Folder) {
    fs::create_directory(run / name);
  } else {
    fs::create_symlink(target, run / name);
  }
}

// What must hold after the run, whatever the program decided: nothing was written outside, and a
// stop names the file it stopped on.
void check_outcome(Kind kind, const TempDir& run, const TempDir& outside, const std::string& name,
                   const ProcessResult& r) {
  const fs::path target = outside / "target";
  if (kind == Kind::DanglingLink) {
    EXPECT_FALSE(fs::exists(target)) << "a file was created through the link";
  } else if (kind == Kind::LinkToFile || kind == Kind::HardLink) {
    EXPECT_EQ(read_file(target), kOutsideText) << "the file behind the link was changed";
  }
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.out << r.err;
  if (r.status != 0) {
    EXPECT_NE((r.out + r.err).find(name), std::string::npos)
        << "the stop does not name the file\n" << r.out << r.err;
  } else if (name == kRun) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run / name)) ||
                (kind == Kind::LinkToFile && fs::is_symlink(run / name)))
        << "the run ended well but its result file is not in place";
  }
  // No temporary file is left behind in either case.
  for (const auto& entry : fs::directory_iterator(run.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos)
        << entry.path();
  }
}

// Every name a serial run writes, rewrites, appends to or deletes.
const std::vector<std::string> kSerialNames = {
    kRun,           kRun + ".Log",     kRun + ".Log1",      kRun + ".MidResult",
    kRun + ".MidResult1", kRun + ".Q", kRun + ".Admix.Log", "out_G_0",
    "out.K"};

TEST(OutputLinks, NothingIsWrittenThroughALinkOrIntoAFifo) {
  const std::string program = program_path("serial");
  if (program.empty()) GTEST_SKIP() << "serial program not built";
  for (Kind kind : {Kind::DanglingLink, Kind::LinkToFile, Kind::Fifo}) {
    for (const std::string& name : kSerialNames) {
      SCOPED_TRACE(std::string(kind_name(kind)) + " at " + name);
      TempDir run, outside;
      prepare_run(run);
      place(kind, run, outside, name);
      const ProcessResult r = run_process({program, "INP:run.par"}, run.path());
      check_outcome(kind, run, outside, name, r);
    }
  }
}

// The relatedness file is read when the frequency prior is left to the data: a FIFO under its
// name is neither read nor waited on; the file is computed anew in its place.
TEST(OutputLinks, AFifoUnderTheRelatednessFileNameIsReplacedNotRead) {
  const std::string program = program_path("serial");
  if (program.empty()) GTEST_SKIP() << "serial program not built";
  TempDir run;
  prepare_run(run, {{24, "0"}});
  ASSERT_EQ(::mkfifo((run / "out.Relatedness1").c_str(), 0600), 0);
  const ProcessResult r = run_process({program, "INP:run.par"}, run.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run / "out.Relatedness1")));
  EXPECT_TRUE(fs::is_regular_file(run / kRun));
}

// Process 1 writes its own SNP stream file and part files of the estimate.
TEST(OutputLinks, AProcessOtherThanTheFirstWritesThroughNoLink) {
  const std::string program = program_path("openmpi");
  if (program.empty()) GTEST_SKIP() << "Open MPI program not built";
  const std::vector<std::string> names = {"out_G_1", kRun + ".F.1", kRun + ".Freq.1"};
  for (Kind kind : {Kind::DanglingLink, Kind::LinkToFile, Kind::Fifo}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(kind_name(kind)) + " at " + name);
      TempDir run, outside;
      prepare_run(run);
      place(kind, run, outside, name);
      std::vector<std::string> command = mpiexec_words("openmpi", 2);
      command.insert(command.end(), {program, "MPI:1", "OMP:1", "INP:run.par"});
      const ProcessResult r = run_process(command, run.path());
      check_outcome(kind, run, outside, name, r);
    }
  }
}

// A folder under a name that the run deletes before writing, or whose old file a rewrite deletes
// first, is never deleted, empty or not: the start stops naming it, or, for the checkpoint at the
// default skip level, warns and goes on. Serial, and under two MPI processes for the files of process 1 and the part files
// of the estimate.
TEST(OutputLinks, AFolderUnderANameThatIsDeletedStaysAndIsMetAlike) {
  struct Case {
    std::string flavour;
    std::string name;
    std::map<int, std::string> records;
    std::string option;  // one more command-line option, or none
    int status;
    std::string message;
  };
  const std::map<int, std::string> relatedness = {{22, "1"}, {24, "0"}};
  const std::map<int, std::string> frequencies = {{13, "1"}};
  const std::vector<Case> cases = {
      {"serial", "out.Relatedness1", relatedness, "", 1,
       "Cannot remove the old relatedness file out.Relatedness1: "},
      {"serial", "out.Relatedness1.info", relatedness, "", 1,
       "Cannot remove the old relatedness file out.Relatedness1.info: "},
      {"serial", "out_G_0", {}, "", 1, "Error in writing SNP genotype file, out_G_0!"},
      // Names a run deletes or writes stop the start before its first run (see also
      // OutputFolders.*); the checkpoint at the default skip level is a cache and only warns.
      {"serial", kRun, {}, "SKI:1", 1, "Output file, " + kRun + ", is a directory"},
      {"serial", kRun + ".MidResult", {}, "SKI:0", 1,
       "Output file, " + kRun + ".MidResult, is a directory"},
      {"serial", kRun + ".MidResult1", {}, "SKI:0", 1,
       "Output file, " + kRun + ".MidResult1, is a directory"},
      {"serial", kRun + ".MidResult", {}, "", 0,
       "Warning: the checkpoint could not be written to " + kRun + ".MidResult"},
      {"openmpi", "out_G_1", {}, "", 1, "Error in writing SNP genotype file, out_G_1!"},
      {"openmpi", kRun + ".Freq.0", frequencies, "", 1,
       "Output file, " + kRun + ".Freq.0, is a directory"},
      {"openmpi", kRun + ".Freq.1", frequencies, "", 1,
       "Output file, " + kRun + ".Freq.1, is a directory"},
  };
  for (const Case& c : cases) {
    const std::string program = program_path(c.flavour);
    if (program.empty()) continue;
    for (const bool empty : {true, false}) {
      SCOPED_TRACE(std::string(empty ? "empty" : "non-empty") + " folder at " + c.name + " " +
                   c.option + ", " + c.flavour);
      TempDir run;
      prepare_run(run, c.records);
      fs::create_directory(run / c.name);
      if (!empty) write_file(run / c.name / "inside", kOutsideText);
      std::vector<std::string> argv;
      if (c.flavour != "serial") argv = mpiexec_words(c.flavour, 2);
      argv.push_back(program);
      if (c.flavour != "serial") argv.insert(argv.end(), {"MPI:1", "OMP:1"});
      argv.push_back("INP:run.par");
      if (!c.option.empty()) argv.push_back(c.option);
      const ProcessResult r = run_process(argv, run.path());
      if (c.status == 0) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
      } else {
        EXPECT_NE(r.status, 0) << r.out << r.err;
      }
      EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(run / c.name))) << "the folder was deleted";
      if (!empty) {
        EXPECT_EQ(read_file(run / c.name / "inside"), kOutsideText);
      }
    }
  }
}

// A folder at a name that a run of the start must write or delete stops the start before its first
// run, naming the file: otherwise the whole run is carried out and only then fails to put its
// results in place. Which names count depends on the options; a folder at a name no run of this
// start writes, or at a file of a run that is skipped, is not in the way.
TEST(OutputFolders, AFolderAtANameARunMustWriteStopsTheStartBeforeItsFirstRun) {
  const std::string program = program_path("serial");
  if (program.empty()) GTEST_SKIP() << "serial program not built";
  struct Case {
    std::string name;
    std::map<int, std::string> records;
    std::string option;  // one more command-line option, or none
  };
  const std::vector<Case> in_the_way = {
      {kRun, {}, ""},
      {kRun + ".Q", {}, ""},
      {kRun + ".Log", {}, ""},
      {kRun + ".Log1", {}, ""},
      {kRun + ".Admix.Log", {}, ""},
      {"out.K", {}, ""},
      {kRun + ".Kinship", {}, "KIN:1"},
      {kRun + ".IndLocAdmix", {{21, "1"}}, ""},
      {kRun + ".F.0", {{17, "1"}}, ""},
  };
  // A start in a fresh folder with a folder at the case's name.
  auto start = [&](const Case& c, const TempDir& run) {
    prepare_run(run, c.records);
    fs::create_directory(run / c.name);
    std::vector<std::string> argv = {"env", "GRELVANTOR_SKIP_PAUSES=1", program, "INP:run.par"};
    if (!c.option.empty()) argv.push_back(c.option);
    return run_process(argv, run.path());
  };
  for (const Case& c : in_the_way) {
    SCOPED_TRACE("folder at " + c.name + " " + c.option);
    TempDir run;
    const ProcessResult r = start(c, run);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Output file, " + c.name + ", is a directory: this analysis must write "
                         "a file under that name.\nPlease move the directory away, or give "
                         "another output name."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("ML clustering : K ="), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(run / c.name)));
  }

  const std::vector<Case> not_in_the_way = {
      {kRun + ".Hybrid", {{16, "3"}}, ""},  // a stream only above 1000 individuals
      {kRun + ".F.0", {}, ""},              // no locus F-statistics asked for
      {kRun + ".MidResult", {}, "SKI:1"},   // a cache, only warned about
      {"out_K_3_R_1.Q", {}, ""},            // beyond the K range
  };
  for (const Case& c : not_in_the_way) {
    SCOPED_TRACE("folder at " + c.name + " " + c.option);
    TempDir run;
    const ProcessResult r = start(c, run);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_regular_file(run / kRun));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(run / c.name)));
  }

  // A run that the default skip level skips writes nothing: a folder beside its result file is
  // left alone, while the same folder beside a run that is carried out again stops the start.
  TempDir run;
  prepare_run(run);
  const std::vector<std::string> argv = {"env", "GRELVANTOR_SKIP_PAUSES=1", program, "INP:run.par"};
  ASSERT_EQ(run_process(argv, run.path()).status, 0);
  fs::remove(run / (kRun + ".Q"));
  fs::create_directory(run / (kRun + ".Q"));
  const ProcessResult skipped = run_process(argv, run.path());
  EXPECT_EQ(skipped.status, 0) << skipped.out << skipped.err;
  EXPECT_NE(skipped.out.find("Output file, " + kRun + ", exist. This run will be skipped."),
            std::string::npos);
  std::vector<std::string> again = argv;
  again.push_back("SKI:1");
  const ProcessResult redone = run_process(again, run.path());
  EXPECT_EQ(redone.status, 1) << redone.out << redone.err;
  EXPECT_NE(redone.out.find("Output file, " + kRun + ".Q, is a directory"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(run / kRun));
}

// The progress records are appended to, not rewritten: a hard link under their name, a second
// name of a file outside the folder, is refused like a symbolic link.
TEST(OutputLinks, AHardLinkUnderTheProgressRecordsIsNotAppendedTo) {
  const std::string program = program_path("serial");
  if (program.empty()) GTEST_SKIP() << "serial program not built";
  TempDir run, outside;
  prepare_run(run);
  const std::string name = kRun + ".Log1";
  place(Kind::HardLink, run, outside, name);
  const ProcessResult r = run_process({program, "INP:run.par"}, run.path());
  check_outcome(Kind::HardLink, run, outside, name, r);
}

// The shell words that place a trap of `kind` at every name given to the function `trap`, then
// run the program under the same process id (exec), so that traps can wait under the temporary
// names "<name>.tmp.<process id>.<counter>" the program would pick. Each process of a job places
// its own and notes its rank's process id in pid.<rank>.
std::string trap_script(Kind kind, const fs::path& outside) {
  const std::string target = (outside / "target").string(), missing = (outside / "missing").string();
  std::string make;
  switch (kind) {
    case Kind::DanglingLink: make = "ln -s '" + missing + "' \"$1\""; break;
    case Kind::LinkToFile: make = "ln -s '" + target + "' \"$1\""; break;
    case Kind::HardLink: make = "ln '" + target + "' \"$1\""; break;
    case Kind::Fifo: make = "mkfifo \"$1\""; break;
    case Kind::Folder: make = "mkdir \"$1\""; break;
  }
  return "place() { " + make + "; }\n"
         "rank=${OMPI_COMM_WORLD_RANK:-${PMI_RANK:-0}}\n"
         "echo $$ > pid.$rank\n"
         "place out_G_$rank.part\n"
         "if [ \"$rank\" = 0 ]; then names=\"" + [] {
           std::string all;
           for (const std::string& n : kSerialNames) all += n + " ";
           return all + "out_K_1_R_1";
         }() + "\"; else names=\"out_G_$rank " + kRun + ".F.$rank " + kRun + ".Freq.$rank\"; fi\n"
         "for name in $names; do for n in 0 1 2 3 4 5 6 7 8 9 10 11; do place $name.tmp.$$.$n; done; done\n"
         "exec \"$0\" \"$@\"\n";
}

// The names the program writes under before renaming: the SNP stream file's former temporary
// "<out>_G_<rank>.part" and the temporaries "<name>.tmp.<process>.<counter>" of every file, on
// process 0 and on process 1 of two. Whatever waits there, nothing outside the folder changes,
// nothing blocks, and the run completes.
TEST(OutputLinks, NothingUnderATemporaryNameIsFollowedOrOpened) {
  struct Case {
    std::string flavour;
    int processes;
  };
  for (const Case& c : std::vector<Case>{{"serial", 1}, {"openmpi", 2}}) {
    const std::string program = program_path(c.flavour);
    if (program.empty()) continue;
    for (Kind kind : {Kind::LinkToFile, Kind::DanglingLink, Kind::HardLink, Kind::Fifo, Kind::Folder}) {
      SCOPED_TRACE(std::string(kind_name(kind)) + ", " + c.flavour);
      TempDir run, outside;
      prepare_run(run);
      write_file(outside / "target", kOutsideText);
      std::vector<std::string> argv;
      if (c.processes > 1) argv = mpiexec_words(c.flavour, c.processes);
      argv.insert(argv.end(), {"/bin/sh", "-c", trap_script(kind, outside.path()), program});
      if (c.processes > 1) argv.insert(argv.end(), {"MPI:1", "OMP:1"});
      argv.push_back("INP:run.par");
      const ProcessResult r = run_process(argv, run.path());
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run / kRun)));
      EXPECT_EQ(read_file(outside / "target"), kOutsideText);
      EXPECT_FALSE(fs::exists(outside / "missing"));
      for (int rank = 0; rank < c.processes; ++rank) {
        EXPECT_TRUE(fs::exists(run / ("pid." + std::to_string(rank)))) << "no traps on " << rank;
      }
      // What is left under a temporary name is a trap, never a file of the program's own.
      for (const auto& entry : fs::directory_iterator(run.path())) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp.") == std::string::npos || !fs::is_regular_file(entry.symlink_status())) continue;
        EXPECT_GT(fs::hard_link_count(entry.path()), 1u) << name;
      }
    }
  }
}

}  // namespace
}  // namespace grelvantor::testing

namespace grelvantor::testing {
namespace {

// A file system that fills while the run's files are written, made portable by the file-size
// limit of the process (writes beyond it fail with EFBIG as on a full disk). The program itself
// ignores the signal that the limit would otherwise end it with. Every process of the job has
// the limit, so a process other than the first meets it as well.
std::vector<std::string> with_file_size_limit(const std::vector<std::string>& launcher,
                                              const std::string& program, int blocks) {
  std::vector<std::string> argv = launcher;
  const std::string script = "ulimit -f " + std::to_string(blocks) + "; exec \"$0\" \"$@\"";
  argv.insert(argv.end(), {"/bin/sh", "-c", script, program});
  return argv;
}

TEST(FullDisk, AFailedWriteStopsTheJobAndARunAfterwardsRedoesIt) {
  struct Case {
    std::string flavour;
    int processes;
  };
  for (const Case& c : std::vector<Case>{{"serial", 1}, {"openmpi", 2}}) {
    const std::string program = program_path(c.flavour);
    if (program.empty()) continue;
    SCOPED_TRACE(c.flavour + " on " + std::to_string(c.processes) + " processes");
    TempDir run;
    prepare_run(run);
    std::vector<std::string> launcher;
    std::vector<std::string> options = {"INP:run.par"};
    if (c.processes > 1) {
      launcher = mpiexec_words(c.flavour, c.processes);
      options = {"MPI:1", "OMP:1", "INP:run.par"};
    }
    std::vector<std::string> limited = with_file_size_limit(launcher, program, 1);
    limited.insert(limited.end(), options.begin(), options.end());
    const ProcessResult full = run_process(limited, run.path());
    EXPECT_NE(full.status, 0) << full.out << full.err;
    EXPECT_NE((full.out + full.err).find("Error"), std::string::npos) << full.out << full.err;
    for (const auto& entry : fs::directory_iterator(run.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
      EXPECT_NE(name, "out_K_1_R_1") << "a result file of a failed run is in place";
      EXPECT_NE(name, kRun) << "a result file of a failed run is in place";
    }

    std::vector<std::string> roomy = launcher;
    roomy.push_back(program);
    roomy.insert(roomy.end(), options.begin(), options.end());
    const ProcessResult again = run_process(roomy, run.path());
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(fs::is_regular_file(run / "out_K_1_R_1"));
    EXPECT_TRUE(fs::is_regular_file(run / kRun));
  }
}

// The individual-by-locus admixture file is asked for: under a file-size limit that every other
// file of the run fits but this one does not, the run stops naming it and leaves no result file;
// the next start with room writes it.
TEST(FullDisk, ARequestedFileThatCannotBeWrittenStopsTheRun) {
  const std::string program = program_path("serial");
  if (program.empty()) GTEST_SKIP() << "serial program not built";
  const std::map<int, std::string> more = {{10, "1"}, {21, "1"}};
  const std::string admix = "out_K_1_R_1.IndLocAdmix";
  TempDir roomy;
  prepare_run(roomy, more);
  const ProcessResult first = run_process({program, "INP:run.par"}, roomy.path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  uintmax_t others = 0;
  for (const auto& entry : fs::directory_iterator(roomy.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("out", 0) == 0 && name != admix) others = std::max(others, fs::file_size(entry.path()));
  }
  const int blocks = static_cast<int>(others / 512 + 1);
  ASSERT_LT(static_cast<uintmax_t>(blocks) * 512, fs::file_size(roomy / admix))
      << "the locus admixture file is not the largest file of this run";

  TempDir run;
  prepare_run(run, more);
  std::vector<std::string> limited = with_file_size_limit({}, program, blocks);
  limited.push_back("INP:run.par");
  const ProcessResult full = run_process(limited, run.path());
  EXPECT_EQ(full.status, 1) << full.out << full.err;
  EXPECT_NE(full.out.find("Error writing file " + admix +
                          "!\nThe disk may be full. No result file of this run is left in place."),
            std::string::npos)
      << full.out;
  EXPECT_FALSE(fs::exists(run / "out_K_1_R_1"));
  for (const auto& entry : fs::directory_iterator(run.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }

  const ProcessResult again = run_process({program, "INP:run.par"}, run.path());
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(read_file(run / admix), read_file(roomy / admix));
}

}  // namespace
}  // namespace grelvantor::testing
