// The label cache built by the genotype reader, and the label texts that read it.
#include <gtest/gtest.h>

#include "genotype/genotype.h"
#include "reader_fixture.h"
#include "run/labels.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::configure_reader;
using testing::TempDir;

class LabelCache : public testing::ReaderTest {
 protected:
  // A layout-3 file of N individuals at one locus, read with K_HIGH = k_high.
  void read_individuals(int32_t N, int32_t k_high) {
    testing::write_file(dir / "g.bin", std::string(static_cast<size_t>(N), '\x01'));
    configure_reader(3, N, 1, dir / "g.bin", dir.path());
    options.K_HIGH = k_high;
    ::testing::internal::CaptureStdout();
    ReadData();
    ::testing::internal::GetCapturedStdout();
  }
  TempDir dir;
};

TEST_F(LabelCache, SmallSampleWithLargerKHigh) {
  read_individuals(7, 12);
  EXPECT_EQ(sample.maxcind, 12);
  ASSERT_EQ(sample.cind.size(), 13u);
  EXPECT_EQ(sample.cind[3], "3 ");
  EXPECT_EQ(sample.cind[12], "12");
  EXPECT_EQ(cindiv(0), "0");
  EXPECT_EQ(cindiv(3), "3");
  EXPECT_EQ(cindiv(12), "12");
  EXPECT_EQ(cindiv(13), "13");
  EXPECT_EQ(id_idx(7), "X7");
}

TEST_F(LabelCache, LabelsKeptUpTo100000Individuals) {
  read_individuals(100000, 3);
  EXPECT_EQ(sample.maxcind, 99999);
  EXPECT_EQ(sample.cind[7], "7    ");
  EXPECT_EQ(id_idx(100000), "X100000");
  EXPECT_EQ(id_idx(1), "X1");

  read_individuals(100001, 3);
  EXPECT_TRUE(sample.IndivID.empty());
  EXPECT_EQ(id_idx(99999), "99999");    // from the cache
  EXPECT_EQ(id_idx(100001), "100001");  // built directly
  EXPECT_EQ(cindiv(99999).size(), 5u);
  EXPECT_EQ(cindiv(100000).size(), 6u);
}

}  // namespace
}  // namespace grelvantor
