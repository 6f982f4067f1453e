// Starts killed at chosen moments and the start after them. The program's kill seam
// (GRELVANTOR_KILL_BEFORE_RENAME) ends it with SIGKILL just before a complete file would be renamed
// into place, which is what a kill at that moment leaves: the temporary files of every file being
// written and the files already in place. The start after it must end with every file a complete
// run has, the relatedness files as a matching set, and no temporary file of the killed start.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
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

// One K (1 unless `K` says otherwise), one run, relatedness by the Dolv estimator (the frequency
// prior is left to the data).
void prepare_run(const fs::path& dir, int K = 1) {
  SimSpec spec;
  spec.numindiv = kIndividuals;
  spec.numloci = kLoci;
  spec.seed = 3;
  write_bed(simulate_snp_sample(spec), dir / "geno.bed");
  const std::string k = std::to_string(K);
  write_file(dir / "run.par",
             parameter_text({{1, std::to_string(kIndividuals)}, {2, std::to_string(kLoci)},
                             {3, "1"}, {5, "99"}, {6, "geno.bed"}, {7, "out"}, {9, k}, {10, k},
                             {11, "1"}, {16, "2"}, {20, "5"}, {22, "1"}, {24, "0"}}));
}

struct Launch {
  std::string flavour;
  int processes;
};

// The command of one start; `kill_before` names the file before whose renaming it is killed.
std::vector<std::string> command(const Launch& l, const std::string& kill_before = "") {
  return start_command(l.flavour, l.processes, kill_before);
}

std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp.") != std::string::npos) found.push_back(name);
  }
  return found;
}

// A process id that is certainly no longer in use by the time the program looks at it.
long finished_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<long>(child);
}

// The rows of a text progress log without their time of day, which differs from start to start.
std::vector<std::string> log_rows_without_time(const std::string& log) {
  std::vector<std::string> rows;
  std::istringstream lines(log);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field, row;
    for (int column = 0; fields >> field; ++column) {
      if (column != 5) row += field + " ";
    }
    rows.push_back(row);
  }
  return rows;
}

// The rows of the log of run K = 2 started once and never interrupted, without their time.
std::vector<std::string> uninterrupted_log_rows() {
  TempDir reference;
  prepare_run(reference.path(), 2);
  const ProcessResult clean = run_process(command(Launch{"serial", 1}), reference.path());
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  return log_rows_without_time(read_file(reference / "out_K_2_R_1.Log"));
}

// Killed with the run's other files in place but its result file not yet: the next start resumes
// the search from its last checkpoint, and its log still holds every row the killed start wrote
// (the rows after the last checkpoint twice), not only the resumed search's few.
TEST(KilledRuns, AKillBeforeTheResultFileLosesNoRowOfTheLog) {
  const Launch serial{"serial", 1};
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  const std::vector<std::string> whole = uninterrupted_log_rows();
  ASSERT_GE(whole.size(), 3u);

  TempDir run;
  prepare_run(run.path(), 2);
  const ProcessResult killed = run_process(command(serial, "out_K_2_R_1"), run.path());
  ASSERT_EQ(killed.status, 128 + 9) << killed.out << killed.err;
  ASSERT_TRUE(fs::exists(run / "out_K_2_R_1.Log1"));
  const ProcessResult again = run_process(command(serial), run.path());
  ASSERT_EQ(again.status, 0) << again.out << again.err;

  const std::vector<std::string> rows = log_rows_without_time(read_file(run / "out_K_2_R_1.Log"));
  ASSERT_GT(rows.size(), whole.size());
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), rows.begin()));
  EXPECT_FALSE(fs::exists(run / "out_K_2_R_1.Log1"));
}

// Killed with the whole search recorded in .Log1, then started again in a way that does not resume
// that search (skip level 0 deletes the checkpoint, or the checkpoint is gone): the new search
// starts its records afresh, so the log holds exactly the rows of an uninterrupted run, not the
// abandoned search's rows followed by the new one's.
TEST(KilledRuns, ASearchStartedAfreshKeepsNoRowOfAnAbandonedOne) {
  const Launch serial{"serial", 1};
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  const std::vector<std::string> whole = uninterrupted_log_rows();
  ASSERT_GE(whole.size(), 3u);

  for (const bool skip_level_0 : {true, false}) {
    SCOPED_TRACE(skip_level_0 ? "started again at skip level 0" : "checkpoint deleted");
    TempDir run;
    prepare_run(run.path(), 2);
    const ProcessResult killed = run_process(command(serial, "out_K_2_R_1"), run.path());
    ASSERT_EQ(killed.status, 128 + 9) << killed.out << killed.err;
    ASSERT_TRUE(fs::exists(run / "out_K_2_R_1.Log1"));
    std::vector<std::string> again_command = command(serial);
    if (skip_level_0) {
      again_command.push_back("SKI:0");
    } else {
      fs::remove(run / "out_K_2_R_1.MidResult");
      fs::remove(run / "out_K_2_R_1.MidResult1");
    }
    const ProcessResult again = run_process(again_command, run.path());
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find("Continuing running from last break point"), std::string::npos);
    EXPECT_EQ(log_rows_without_time(read_file(run / "out_K_2_R_1.Log")), whole);
  }
}

// Starts again at skip level 1 over a finished run keep the search's clustering and its log: the
// new log begins with every line of the old one, byte for byte, and the rows of the resumed end
// (at the last temperature step) follow. So too when the start is killed while its search's
// records are rebuilt from the old log (before they are in place), after the resumed search has
// added its own (before .Q is in place) or after the new log is written (before the result file
// is), and the next start goes on. Serially, and with two and three processes (process 0 alone
// keeps the records).
TEST(KilledRuns, SkipLevelOneOverAFinishedRunKeepsTheRowsOfItsSearch) {
  // One finished run started again at skip level 1, killed before kill_point unless it is empty.
  const auto start_again = [](const Launch& launch, const std::string& kill_point) {
    TempDir run;
    prepare_run(run.path(), 2);
    const ProcessResult first = run_process(command(launch), run.path());
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::string before = read_file(run / "out_K_2_R_1.Log");
    ASSERT_GE(std::count(before.begin(), before.end(), '\n'), 4);

    std::vector<std::string> again = command(launch, kill_point);
    again.push_back("SKI:1");
    const ProcessResult resumed = run_process(again, run.path());
    if (kill_point.empty()) {
      ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
      EXPECT_NE(resumed.out.find("Continuing running from last break point"), std::string::npos);
    } else {
      ASSERT_NE(resumed.status, 0) << resumed.out << resumed.err;
      const ProcessResult next = run_process(command(launch), run.path());
      ASSERT_EQ(next.status, 0) << next.out << next.err;
      EXPECT_NE(next.out.find("Continuing running from last break point"), std::string::npos);
      EXPECT_TRUE(temporaries(run.path()).empty()) << temporaries(run.path()).front();
    }

    const std::string after = read_file(run / "out_K_2_R_1.Log");
    ASSERT_GT(after.size(), before.size()) << after;
    EXPECT_EQ(after.substr(0, before.size()), before);
    std::istringstream added(after.substr(before.size()));
    for (std::string row; std::getline(added, row);) {
      EXPECT_EQ(row.substr(0, 9), "2   1 200") << row;
    }
    EXPECT_FALSE(fs::exists(run / "out_K_2_R_1.Log1"));
  };

  struct Case {
    Launch launch;
    std::vector<std::string> kill_points;
  };
  const std::vector<Case> cases = {
      {{"serial", 1}, {"", "out_K_2_R_1.Log1", "out_K_2_R_1.Q", "out_K_2_R_1"}},
      {{"openmpi", 2}, {"", "out_K_2_R_1.Q"}},
      {{"mpich", 3}, {"", "out_K_2_R_1.Q"}},
  };
  for (const Case& c : cases) {
    const Launch& launch = c.launch;
    if (program_path(launch.flavour).empty() || mpi_too_slow_here(launch.flavour, launch.processes)) {
      continue;
    }
    for (const std::string& kill_point : c.kill_points) {
      SCOPED_TRACE(launch.flavour + " x" + std::to_string(launch.processes) + ", killed before " +
                   (kill_point.empty() ? "nothing" : kill_point));
      start_again(launch, kill_point);
    }
  }
}

// Skip level 1 over a finished run whose log was changed since: a log with CR LF line ends keeps
// every row without a word, and a damaged row keeps the rows before it, the screen naming the line
// and the rows kept once, also with two and three processes. The new log holds the kept rows as
// they were, then the resumed end's.
TEST(KilledRuns, SkipLevelOneOverAChangedLogSaysWhichRowsItKeeps) {
  struct Change {
    const char* what;
    int kept;  // rows kept, -1: all
  };
  const std::vector<Launch> launches = {{"serial", 1}, {"openmpi", 2}, {"mpich", 3}};
  for (const Launch& launch : launches) {
    if (program_path(launch.flavour).empty() || mpi_too_slow_here(launch.flavour, launch.processes)) {
      continue;
    }
    for (const Change& change : {Change{"CR LF line ends", -1}, Change{"a damaged third row", 2}}) {
      if (launch.processes > 1 && change.kept < 0) continue;  // no message, nothing of the ranks
      SCOPED_TRACE(launch.flavour + " x" + std::to_string(launch.processes) + ", " + change.what);
      TempDir run;
      prepare_run(run.path(), 2);
      const ProcessResult first = run_process(command(launch), run.path());
      ASSERT_EQ(first.status, 0) << first.out << first.err;
      const std::string before = read_file(run / "out_K_2_R_1.Log");
      std::vector<std::string> lines;
      std::istringstream in(before);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      ASSERT_GE(lines.size(), 5u);

      std::string changed, kept;
      for (size_t n = 0; n < lines.size(); ++n) {
        std::string line = lines[n];
        if (change.kept < 0) {
          changed += line + "\r\n";
          kept += line + "\n";
          continue;
        }
        if (n == 3) line[line.find('E')] = '#';  // in the current LogL
        changed += line + "\n";
        if (n <= 2) kept += line + "\n";
      }
      write_file(run / "out_K_2_R_1.Log", changed);

      std::vector<std::string> again = command(launch);
      again.push_back("SKI:1");
      const ProcessResult resumed = run_process(again, run.path());
      ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
      EXPECT_NE(resumed.out.find("Continuing running from last break point"), std::string::npos);
      const std::string warning = std::string("Warning: line 4 of out_K_2_R_1.Log") +
                                  " is not a row of this run's progress log: the rows before it "
                                  "are kept (2), the lines from it on are left out.\n";
      const size_t found = resumed.out.find("Warning: line ");
      if (change.kept < 0) {
        EXPECT_EQ(found, std::string::npos) << resumed.out;
      } else {
        EXPECT_NE(resumed.out.find(warning), std::string::npos) << resumed.out;
        EXPECT_EQ(resumed.out.find("Warning: line ", found + 1), std::string::npos) << resumed.out;
      }

      const std::string after = read_file(run / "out_K_2_R_1.Log");
      ASSERT_GT(after.size(), kept.size()) << after;
      EXPECT_EQ(after.substr(0, kept.size()), kept);
      std::istringstream added(after.substr(kept.size()));
      for (std::string row; std::getline(added, row);) {
        EXPECT_EQ(row.substr(0, 9), "2   1 200") << row;
      }
    }
  }
}

// A search that starts afresh over a finished run (skip level 0), killed once it has recorded its
// progress but before its run is finished: the folder keeps no row of the finished search's log,
// and the next start's log begins with the rows of the new search (another seed, other rows).
TEST(KilledRuns, AFreshSearchOverAFinishedRunKeepsNoRowOfItsLog) {
  const Launch serial{"serial", 1};
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  TempDir reference;
  prepare_run(reference.path(), 2);
  std::vector<std::string> other_seed = command(serial);
  other_seed.push_back("RAN:5");
  const ProcessResult clean = run_process(other_seed, reference.path());
  ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
  const std::vector<std::string> whole =
      log_rows_without_time(read_file(reference / "out_K_2_R_1.Log"));

  TempDir run;
  prepare_run(run.path(), 2);
  const ProcessResult first = run_process(command(serial), run.path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ASSERT_NE(log_rows_without_time(read_file(run / "out_K_2_R_1.Log")), whole);

  std::vector<std::string> afresh = command(serial, "out_K_2_R_1.Q");
  afresh.insert(afresh.end(), {"SKI:0", "RAN:5"});
  const ProcessResult killed = run_process(afresh, run.path());
  ASSERT_EQ(killed.status, 128 + 9) << killed.out << killed.err;
  ASSERT_TRUE(fs::exists(run / "out_K_2_R_1.Log1"));
  EXPECT_FALSE(fs::exists(run / "out_K_2_R_1.Log"));

  // The next start resumes the new search at its end: its rows, then those of the resumed end.
  const ProcessResult again = run_process(command(serial), run.path());
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  const std::vector<std::string> rows = log_rows_without_time(read_file(run / "out_K_2_R_1.Log"));
  ASSERT_GE(rows.size(), whole.size());
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), rows.begin()));
}

// Killed before any one of the three relatedness files is in place, over a stale set left by an
// earlier matrix of the same size: the next start ends with the three files of a complete run,
// byte for byte, and no temporary file.
TEST(KilledRuns, TheRelatednessFilesEndAsACompleteSet) {
  const Launch serial{"serial", 1};
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  const std::vector<std::string> set = {"out.Relatedness", "out.Relatedness1", "out.Relatedness1.info"};
  TempDir reference;
  prepare_run(reference.path());
  const ProcessResult clean = run_process(command(serial), reference.path());
  ASSERT_EQ(clean.status, 0) << clean.out << clean.err;

  for (const std::string& point : set) {
    SCOPED_TRACE("killed before " + point + " is renamed into place");
    TempDir run;
    prepare_run(run.path());
    // A stale set: a matrix of this size computed by the other estimator.
    write_file(run / "out.Relatedness1",
               std::string(static_cast<size_t>(kIndividuals * (kIndividuals + 1)), '\x01'));
    write_file(run / "out.Relatedness1.info",
               "individuals 20\nloci 60\nestimator LynchRitland\ngenotypes 0\n");
    write_file(run / "out.Relatedness", "stale\n");
    const ProcessResult killed = run_process(command(serial, point), run.path());
    ASSERT_EQ(killed.status, 128 + 9) << killed.out << killed.err;
    EXPECT_FALSE(temporaries(run.path()).empty()) << "the kill left no temporary file";

    const ProcessResult again = run_process(command(serial), run.path());
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    for (const std::string& name : set) {
      EXPECT_EQ(read_file(run / name), read_file(reference / name)) << name;
    }
    EXPECT_TRUE(temporaries(run.path()).empty()) << temporaries(run.path()).front();
  }
}

// Two processes, process 1 killed before its SNP stream file is in place (the job goes with it):
// the next start removes the temporaries of both processes, keeps the temporary of a program that
// still runs and those of another output name, and completes.
TEST(KilledRuns, AStartAfterAKilledJobRemovesItsTemporaries) {
  const Launch job{"openmpi", 2};
  if (program_path("openmpi").empty()) GTEST_SKIP() << "Open MPI program not built";
  TempDir run;
  prepare_run(run.path());
  const ProcessResult killed = run_process(command(job, "out_G_1"), run.path());
  ASSERT_NE(killed.status, 0) << killed.out << killed.err;
  ASSERT_FALSE(fs::exists(run / "out_K_1_R_1"));
  const std::vector<std::string> left = temporaries(run.path());
  ASSERT_FALSE(left.empty()) << "the kill left no temporary file";

  const long gone = finished_process();
  const std::string live = "out.K.tmp." + std::to_string(::getpid()) + ".0";
  const std::string other = "other.K.tmp." + std::to_string(gone) + ".0";
  const std::string leftover = "out_K_1_R_1.Q.tmp." + std::to_string(gone) + ".3";
  for (const std::string& name : {live, other, leftover}) write_file(run / name, "partial\n");

  const ProcessResult again = run_process(command(job), run.path());
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_TRUE(fs::is_regular_file(run / "out_K_1_R_1"));
  const std::vector<std::string> after = temporaries(run.path());
  for (const std::string& name : left) EXPECT_FALSE(fs::exists(run / name)) << name;
  EXPECT_FALSE(fs::exists(run / leftover));
  EXPECT_TRUE(fs::exists(run / live)) << "the temporary of a running program was removed";
  EXPECT_TRUE(fs::exists(run / other)) << "a temporary of another output name was removed";
  EXPECT_EQ(after.size(), 2u);
}

// Names that merely look like a leftover temporary of the program stay, even when the process id
// in them has ended: a note beside a run's file, a temporary of another output name, a temporary
// of a temporary and a process id that no system hands out. The program's own leftovers go.
TEST(KilledRuns, AStartRemovesOnlyTheProgramsOwnTemporaries) {
  const Launch serial{"serial", 1};
  if (program_path("serial").empty()) GTEST_SKIP() << "serial program not built";
  TempDir run;
  prepare_run(run.path());
  const std::string gone = std::to_string(finished_process());
  const std::vector<std::string> kept = {
      "out_K_1_R_1.notes.tmp." + gone + ".7", "out_K_1_R_1.x_K_1_R_1.Q.tmp." + gone + ".6",
      "out.K.tmp.foo.tmp." + gone + ".8", "out.K.tmp.9999999999.11"};
  const std::vector<std::string> removed = {"out_K_1_R_1.Q.tmp." + gone + ".3",
                                            "out.K.tmp." + gone + ".0"};
  for (const auto* names : {&kept, &removed}) {
    for (const std::string& name : *names) write_file(run / name, "partial\n");
  }

  const ProcessResult r = run_process(command(serial), run.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_regular_file(run / "out_K_1_R_1"));
  for (const std::string& name : kept) {
    EXPECT_TRUE(fs::exists(run / name)) << name << " was removed";
  }
  for (const std::string& name : removed) EXPECT_FALSE(fs::exists(run / name)) << name;
}

}  // namespace
}  // namespace grelvantor::testing
