/*
 * Tests how file names are matched against what a batch of runs produces, given an output base, a
 * K range, a run count and a process count. One check accepts any name a run may write or delete.
 * A narrower check, driven by the BatchOutputs flags, accepts only the files the runs must write
 * and returns the run name each one belongs to. Temporaries are names ending in
 * .tmp.<process>.<counter> on one of those names, and the process id is read out of the name. The
 * tests also cover the process-id limit read from a file and the longest name a batch can produce.
 */
#include "run/output_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace grelvantor {
namespace {

TEST(OutputNames, WhichNamesARunMayWriteOrDelete) {
  // Output base "out", K 2..4, 3 runs, 2 processes.
  struct Case {
    const char* name;
    bool output;
  };
  // Names outside K 2..4 or runs 1..3, with trailing text, with a zero-padded K, with a different
  // base, or with a _G_ index other than 0 or 1 are rejected.
  const std::vector<Case> cases = {
      {"out_K_2_R_1", true},          {"out_K_4_R_3.Q", true},
      {"out_K_3_R_2.MidResult1", true}, {"out_K_3_R_2.Freq.1", true},
      {"out_K_3_R_2.tmp.77.0", true},  {"out_K_2.KMeans", true},
      {"out_K_2.KMeans.tmp.5.1", true}, {"out.K", true},
      {"out.Relatedness1", true},      {"out.Relatedness1.info", true},
      {"out.Relatedness", true},       {"out_G_0", true},
      {"out_G_1", true},               {"out_G_1.tmp.9.9", true},
      {"out_K_1_R_1", false},          {"out_K_5_R_1", false},
      {"out_K_2_R_4", false},          {"out_K_2_R_0", false},
      {"out_K_2_R_12", false},         {"out_K_2_R_1x", false},
      {"out_G_2", false},              {"out_G_", false},
      {"out.Kx", false},               {"out.txt", false},
      {"geno.bed", false},             {"other_K_2_R_1", false},
      {"out_K_02_R_1", false},  // the program writes no leading zeros
  };
  for (const Case& c : cases) {
    // The arguments after the base are K low 2, K high 4, 3 runs and 2 processes.
    EXPECT_EQ(is_output_name(c.name, "out", 2, 4, 3, 2), c.output) << c.name;
  }
}

// The names a folder must not stand at: what the runs of a batch write or delete, by its options.
TEST(OutputNames, TheFilesTheRunsOfABatchMustWrite) {
  BatchOutputs plain;  // output base "out", K 2..4, 3 runs, 2 processes, no optional file
  plain.base = "out";
  plain.k_low = 2;
  plain.k_high = 4;
  plain.runs = 3;
  plain.ranks = 2;
  // every starts as a copy of plain with each optional output turned on, so each name is judged
  // once without and once with the options.
  BatchOutputs every = plain;
  every.checkpoint_deleted = every.locus_admixture = every.kinship = every.hybrid_stream = true;
  every.locus_fst_parts = every.frequency_parts = true;
  struct Case {
    const char* name;
    bool plain, every;
    const char* run;  // the run it belongs to
  };
  // .Freq.2 is rejected in both cases because with two processes only .Freq.0 and .Freq.1 are
  // written.
  const std::vector<Case> cases = {
      {"out_K_2_R_1", true, true, "out_K_2_R_1"},
      {"out_K_4_R_3.Q", true, true, "out_K_4_R_3"},
      {"out_K_3_R_2.Log", true, true, "out_K_3_R_2"},
      {"out_K_3_R_2.Log1", true, true, "out_K_3_R_2"},
      {"out_K_3_R_2.Admix.Log", true, true, "out_K_3_R_2"},
      {"out.K", true, true, ""},
      {"out_K_3_R_2.MidResult", false, true, "out_K_3_R_2"},
      {"out_K_3_R_2.MidResult1", false, true, "out_K_3_R_2"},
      {"out_K_3_R_2.IndLocAdmix", false, true, "out_K_3_R_2"},
      {"out_K_3_R_2.Kinship", false, true, "out_K_3_R_2"},
      {"out_K_3_R_2.Hybrid", false, true, "out_K_3_R_2"},
      {"out_K_3_R_2.F.1", false, true, "out_K_3_R_2"},
      {"out_K_3_R_2.Freq.0", false, true, "out_K_3_R_2"},
      {"out_K_3_R_2.Freq.2", false, false, ""},  // no third process
      {"out_K_3_R_2.Q.tmp.5.1", false, false, ""},
      {"out_K_2.KMeans", false, false, ""},       // a cache
      {"out.Relatedness1", false, false, ""},     // checked where it is removed
      {"out_G_0", false, false, ""},              // written before the first run
      {"out_K_1_R_1.Q", false, false, ""},        // beyond the K range
      {"out_K_2_R_4.Q", false, false, ""},        // beyond the runs
      {"out_K_2_R_1.notes", false, false, ""},
      {"other_K_2_R_1.Q", false, false, ""},
  };
  for (const Case& c : cases) {
    // run is compared only for names that every accepts; out.K belongs to no single run, so its
    // expected run is empty.
    std::string run;
    EXPECT_EQ(is_name_a_run_writes(c.name, plain, run), c.plain) << c.name;
    EXPECT_EQ(is_name_a_run_writes(c.name, every, run), c.every) << c.name;
    if (c.every) {
      EXPECT_EQ(run, c.run) << c.name;
    }
  }
}

TEST(OutputNames, OnlyTheProgramsOwnTemporariesAreLeftovers) {
  // Output base "out", K 2..4, 3 runs, 2 processes, process ids below 32768.
  struct Case {
    const char* name;
    long process;  // 0: not a temporary of the program's, kept
  };
  // The counter may reach 4294967295 but not 4294967296; zero, zero-padded, negative or missing
  // fields, a process id at or above the limit, and a second .tmp suffix are all rejected.
  const std::vector<Case> cases = {
      {"out_K_2_R_1.tmp.77.0", 77},             {"out_K_4_R_3.Q.tmp.1.4294967295", 1},
      {"out_K_2_R_1.Log.tmp.77.1", 77},         {"out_K_2_R_1.Admix.Log.tmp.77.1", 77},
      {"out_K_2_R_1.Log1.tmp.77.0", 77},        // rebuilt whole for a resumed search
      {"out_K_2_R_1.MidResult.tmp.77.2", 77},   {"out_K_2_R_1.MidResult1.tmp.77.2", 77},
      {"out_K_2_R_1.IndLocAdmix.tmp.77.3", 77}, {"out_K_2_R_1.Kinship.tmp.77.3", 77},
      {"out_K_2_R_1.Hybrid.tmp.77.4", 77},      {"out_K_2_R_1.Freq.1.tmp.77.5", 77},
      {"out_K_2_R_1.F.0.tmp.77.5", 77},         {"out_K_3.KMeans.tmp.32767.6", 32767},
      {"out.K.tmp.77.7", 77},                   {"out.Relatedness.tmp.77.8", 77},
      {"out.Relatedness1.tmp.77.8", 77},        {"out.Relatedness1.info.tmp.77.8", 77},
      {"out_G_1.tmp.77.9", 77},
      // Names that merely look like one.
      {"out_K_2_R_1.notes.tmp.77.7", 0},
      {"out_K_2_R_1.x_K_1_R_1.Q.tmp.77.6", 0},  // a temporary of the name out_K_2_R_1.x...
      {"out.K.tmp.foo.tmp.77.8", 0},            {"out.K.tmp.77.0.tmp.78.0", 0},
      {"out_G_0.part", 0},                      {"other.K.tmp.77.0", 0},
      {"out_K_5_R_1.Q.tmp.77.0", 0},            {"out_K_2_R_4.Q.tmp.77.0", 0},
      {"out_G_2.tmp.77.0", 0},                  {"out_K_2_R_1.Freq.2.tmp.77.0", 0},
      {"out_K_2_R_1.Freq.tmp.77.0", 0},         {"out_K_2.KMeans.Q.tmp.77.0", 0},
      // Process ids and counters the program never writes.
      {"out.K.tmp.9999999999.11", 0},           {"out.K.tmp.32768.0", 0},
      {"out.K.tmp.0.0", 0},                     {"out.K.tmp.077.0", 0},
      {"out.K.tmp.77.01", 0},                   {"out.K.tmp.77.4294967296", 0},
      {"out.K.tmp.77", 0},                      {"out.K.tmp.77.", 0},
      {"out.K.tmp.77.1.2", 0},                  {"out.K.tmp.-7.1", 0},
  };
  for (const Case& c : cases) {
    // process starts at 0 and is compared only for names that are accepted.
    long process = 0;
    // 32768 is the process-id limit: 32767 is accepted and 32768 is not.
    EXPECT_EQ(is_own_temporary(c.name, "out", 2, 4, 3, 2, 32768, process), c.process != 0)
        << c.name;
    if (c.process != 0) {
      EXPECT_EQ(process, c.process) << c.name;
    }
  }
}

// The limit is read from the file given; a missing, empty, non-numeric, zero or negative value
// falls back to 4194304.
TEST(OutputNames, TheProcessIdLimitFallsBackToTheLargestLinuxAllows) {
  const testing::TempDir dir;
  struct Case {
    const char* content;  // nullptr: no such file
    long limit;
  };
  for (const Case c : {Case{"32768\n", 32768}, Case{"4194304\n", 4194304},
                       Case{nullptr, 4194304}, Case{"", 4194304}, Case{"many\n", 4194304},
                       Case{"0\n", 4194304}, Case{"-5\n", 4194304}}) {
    const std::string file = (dir / "pid_max").string();
    // Removing the previous case's file lets the nullptr case see no file at all.
    std::filesystem::remove(file);
    if (c.content != nullptr) testing::write_file(file, c.content);
    EXPECT_EQ(process_id_limit(file), c.limit) << (c.content != nullptr ? c.content : "no file");
  }
}

TEST(OutputNames, TheLongestNameCountsTheTemporaryCompanion) {
  // The longest name combines the largest K and run with the .IndLocAdmix suffix and a temporary
  // suffix with two ten-digit fields.
  EXPECT_EQ(longest_output_name("out", 12, 100, 4), "out_K_12_R_100.IndLocAdmix.tmp.1234567890.1234567890");
  // With K 3 and one run, a count of 1000 processes does not lengthen the name.
  EXPECT_EQ(longest_output_name("out", 3, 1, 1000), "out_K_3_R_1.IndLocAdmix.tmp.1234567890.1234567890");
}

}  // namespace
}  // namespace grelvantor
