// The clustering search of the serial program on the bundled example (HapMap CEU and YRI, 60
// individuals each, 9305 SNPs): with K = 2 the two populations separate cleanly, and the run
// leaves its text progress log and its checkpoint pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

namespace grelvantor::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(__FILE__).parent_path().parent_path().parent_path() / "examples";

// The example's parameter file with K_LOW = K_HIGH = K (records 9 and 10).
std::string parameters_for_k(int K) {
  std::istringstream in(read_file(kExamples / "example.par"));
  std::string out;
  std::string line;
  for (int record = 1; std::getline(in, line); ++record) {
    const size_t blank = line.find(' ');
    if ((record == 9 || record == 10) && blank != std::string::npos) {
      std::ostringstream record_text;
      record_text << K << std::string_view(line).substr(blank);
      line = record_text.str();
    }
    out += line + "\n";
  }
  return out;
}

TEST(AnnealExample, TwoPopulationsSeparateAndTheRunLeavesItsLogAndCheckpoint) {
  const std::string program = program_path("serial");
  if (program.empty()) GTEST_SKIP() << "serial program not built";
  TempDir dir;
  fs::copy_file(kExamples / "example.bed", dir / "example.bed");
  write_file(dir / "example.par", parameters_for_k(2));
  const ProcessResult r = run_process({program, "INP:example.par"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ML clustering analysis by simulated annealing"), std::string::npos);
  const std::string run = "example_K_2_R_1";
  for (const char* ext : {".Log", ".MidResult", ".MidResult1"}) {
    EXPECT_TRUE(fs::exists(dir / (run + ext))) << ext;
  }
  const std::string log = read_file(dir / (run + ".Log"));
  EXPECT_GT(std::count(log.begin(), log.end(), '\n'), 2);

  // The partition of the checkpoint: the 60 CEU first, then the 60 YRI.
  const std::string bytes = read_file(dir / (run + ".MidResult1"));
  ASSERT_EQ(bytes.size(), 120u * 4u);
  std::vector<int32_t> ids(120);
  std::memcpy(ids.data(), bytes.data(), bytes.size());
  for (int i = 0; i < 120; ++i) {
    EXPECT_EQ(ids[static_cast<size_t>(i)], ids[i < 60 ? 0 : 60]) << "individual " << i + 1;
  }
  EXPECT_NE(ids[0], ids[60]);

  // A rerun finds the report and skips the run.
  const ProcessResult again = run_process({program, "INP:example.par"}, dir.path());
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("This run will be skipped"), std::string::npos);
}

}  // namespace
}  // namespace grelvantor::testing
