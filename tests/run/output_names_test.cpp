#include "run/output_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace grelvantor {
namespace {

TEST(OutputNames, WhichNamesARunMayWriteOrDelete) {
  // Output base "out", K 2..4, 3 runs, 2 processes.
  struct Case {
    const char* name;
    bool output;
  };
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
    EXPECT_EQ(is_output_name(c.name, "out", 2, 4, 3, 2), c.output) << c.name;
  }
}

TEST(OutputNames, TemporaryNamesGiveTheirFinalNameAndProcess) {
  struct Case {
    const char* name;
    bool temporary;
    const char* final_name;
    long process;
  };
  const std::vector<Case> cases = {
      {"out.K.tmp.4242.0", true, "out.K", 4242},
      {"out_K_2_R_1.Q.tmp.7.12", true, "out_K_2_R_1.Q", 7},
      {"out_G_1.tmp.1234567890.1234567890", true, "out_G_1", 1234567890},
      {"out_G_0.part", false, "", 0},        {"out.K.tmp.12", false, "", 0},
      {"out.K.tmp.x.1", false, "", 0},       {"out.K.tmp.1.", false, "", 0},
      {"out.K.tmp.1.2.3", false, "", 0},     {".tmp.1.2", false, "", 0},
      {"out.K.tmp.12345678901.0", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string final_name;
    long process = 0;
    ASSERT_EQ(split_temporary_name(c.name, final_name, process), c.temporary) << c.name;
    if (!c.temporary) continue;
    EXPECT_EQ(final_name, c.final_name);
    EXPECT_EQ(process, c.process);
  }
}

TEST(OutputNames, TheLongestNameCountsTheTemporaryCompanion) {
  EXPECT_EQ(longest_output_name("out", 12, 100, 4), "out_K_12_R_100.IndLocAdmix.tmp.1234567890.1234567890");
  EXPECT_EQ(longest_output_name("out", 3, 1, 1000), "out_K_3_R_1.IndLocAdmix.tmp.1234567890.1234567890");
}

}  // namespace
}  // namespace grelvantor
