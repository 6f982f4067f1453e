// The posterior stream: blocks read back as written, and every way it can fail stops with a
// message that names the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "hybrid/hybrid_fixture.h"
#include "report/binary_fields.h"
#include "support/fatal_capture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

class HybridStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The output base sits in the temporary directory, so hybrid_file_name() derives the stream
    // path inside it and the directory can be checked afterwards.
    context.croutfile = (dir / "out_K_2_R_1").string();
    // 2500 individuals make a full stream span three blocks of at most 1000 records.
    options.numindiv = 2500;
  }
  // A stream of `records` records whose value (c, i) is i + c / 100.
  void write_stream(int32_t records, size_t cut_bytes = 0) {
    ByteBuffer bytes;
    for (int32_t i = 1; i <= records; ++i) {
      // Each record holds 55 floats in class order with value i + c/100; for example, record 3,
      // class 7 is 3.07. A misplaced block or class therefore shows up as a wrong value.
      for (int32_t c = 1; c <= 55; ++c) put_f32(bytes, static_cast<float>(i) + static_cast<float>(c) / 100.0f);
    }
    // cut_bytes drops bytes from the end to produce a truncated stream.
    bytes.resize(bytes.size() - cut_bytes);
    testing::write_file(hybrid_file_name(), bytes);
  }
  testing::TempDir dir;
};

TEST_F(HybridStreamTest, BlocksOfOneThousandInOrder) {
  write_stream(2500);
  std::vector<std::pair<int32_t, int32_t>> blocks;
  int32_t wrong = 0;
  // Each call loads one block into hybrids.hybrid, with rows numbered from 1 within the block, and
  // passes the block's first individual and its record count.
  for_each_posterior_block("migration", [&](int32_t first, int32_t count) {
    blocks.emplace_back(first, count);
    for (int32_t r = 1; r <= count; ++r) {
      for (int32_t c = 1; c <= 55; ++c) {
        // Row r of a block is individual first + r - 1; for example, row 1 of the second block is
        // individual 1001.
        const float want = static_cast<float>(first + r - 1) + static_cast<float>(c) / 100.0f;
        wrong += hybrids.hybrid(c, r) != want;
      }
    }
  });
  EXPECT_EQ(blocks, (std::vector<std::pair<int32_t, int32_t>>{{1, 1000}, {1001, 1000}, {2001, 500}}));
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(std::filesystem::exists(hybrid_file_name()));  // left for the report to delete
}

TEST_F(HybridStreamTest, MissingOrShortStreamStops) {
  testing::CaptureFatal capture;
  const std::string name = hybrid_file_name();
  auto visit_all = [](std::string_view routine) {
    return [routine] { for_each_posterior_block(routine, [](int32_t, int32_t) {}); };
  };
  testing::expect_fatal_stop(visit_all("Output"), "Error openning file " + name + " to read.",
                             "Output");
  // An entry with the stream's name exists but cannot be opened as a file, which gives the same
  // open error as a missing file.
  std::filesystem::create_directory(name);  // not a regular file: refused as unopenable
  testing::expect_fatal_stop(visit_all("migration"), "Error openning file " + name + " to read.",
                             "migration");
  std::filesystem::remove(name);
  // 2499 whole records and part of the last: the read of the third block comes up short.
  write_stream(2500, 3);
  testing::expect_fatal_stop(visit_all("migration"),
                             "Error reading file " + name +
                                 ": it ends before the hybrid-class posteriors of individual "
                                 "2500 of 2500.",
                             "migration");
  // With 1200 records against 2500 individuals, the second block finds records 1001..1200 and then
  // runs out at individual 1201.
  write_stream(1200);
  testing::expect_fatal_stop(visit_all("Output"),
                             "Error reading file " + name +
                                 ": it ends before the hybrid-class posteriors of individual "
                                 "1201 of 2500.",
                             "Output");
}

TEST_F(HybridStreamTest, FailedWriteStopsAndLeavesNoStream) {
  testing::CaptureFatal capture;
  options.Model = 3;
  // 1001 individuals are more than one block holds, so hybridclass writes a stream that the
  // injected failure can hit.
  const testing::HybridData d = testing::random_sample(1001, 2, 3, true, 9);
  testing::install(d, 1, d.L, 2);
  set_output_failure_for_tests(".Hybrid");
  ::testing::internal::CaptureStdout();
  testing::expect_fatal_stop([] { hybridclass(1); }, "Error writing file " + hybrid_file_name() + ".",
                             "hybridclass");
  ::testing::internal::GetCapturedStdout();
  // Clears the injected failure so that later tests write normally.
  set_output_failure_for_tests("");
  // The failed write leaves nothing behind, not even a partial stream.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace grelvantor
