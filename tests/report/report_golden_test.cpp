// The whole result file of the fixture run (25 individuals, K = 2, every section switched on)
// and its side files against stored copies, in output size classes 0 and 1. The stored copies
// were checked line by line against the layouts; GRELVANTOR_UPDATE_GOLDEN=1 rewrites them after
// an intended change of layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "report/report_fixture.h"

namespace grelvantor::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(__FILE__).parent_path() / "golden";

void expect_golden(const std::string& actual, const std::string& name) {
  const fs::path path = kGolden / name;
  const char* update = std::getenv("GRELVANTOR_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    fs::create_directories(kGolden);
    write_file(path, actual);
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path;
  const std::string expected = read_file(path);
  if (actual == expected) return;
  // Name the first line that differs, which says more than two long texts.
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = line_start == std::string::npos ? 0 : line_start + 1;
  ADD_FAILURE() << name << " differs from line " << 1 + std::count(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(from), '\n')
                << "\nexpected: " << expected.substr(from, expected.find('\n', from) - from)
                << "\nactual:   " << actual.substr(from, actual.find('\n', from) - from);
}

class ReportGolden : public ReportFixture, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ReportGolden, ResultFileAndSideFilesMatchTheStoredCopies) {
  const int32_t size_class = GetParam();
  set_output_size_class_for_tests(size_class);
  write_locus_f_part_file();
  std::string screen;
  const std::string report = write_report(&screen);
  const std::string suffix = "_class" + std::to_string(size_class) + ".txt";
  expect_golden(report, "report" + suffix);
  expect_golden(read_file(context.croutfile + ".Q"), "Q" + suffix);
  expect_golden(read_file(context.croutfile + ".Admix.Log"), "admix_log.txt");
  // The screen names the run's folder, which differs from run to run.
  const std::string folder = dir_.path().string();
  for (size_t at = screen.find(folder); at != std::string::npos; at = screen.find(folder)) {
    screen.replace(at, folder.size(), "<dir>");
  }
  expect_golden(screen, "screen" + suffix);
  // The part file is merged and gone; no temporary file is left beside the outputs.
  EXPECT_FALSE(fs::exists(context.croutfile + ".F.0"));
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(SizeClasses, ReportGolden, ::testing::Values(0, 1));

}  // namespace
}  // namespace grelvantor::testing
