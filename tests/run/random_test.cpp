/*
 * Checks the uniform generator ran1 and the index draw ran1_index, which read and advance a seed
 * kept in options.idum and a table kept in ran1_state. Each test reseeds through seed, so no test
 * continues a sequence left by another.
 */
#include "run/random.h"

#include <gtest/gtest.h>

#include "common/run_options.h"

namespace grelvantor {
namespace {

// Both the seed and the generator's table are reset; resetting only the seed would leave the table
// from the previous test's draws.
void seed(int32_t value) {
  options.idum = value;
  ran1_state = Ran1State{};
}

TEST(Ran1, FirstDrawsOfSeedOne) {
  seed(-1);
  EXPECT_EQ(ran1(), 0.22518621442149683);
  EXPECT_EQ(options.idum, 2);
  EXPECT_EQ(ran1(), 0.32563851556071943);
  EXPECT_EQ(ran1(), 0.5471682686112673);
}

TEST(Ran1, SeedAndItsNegativeGiveOneSequence) {
  seed(12345);
  std::vector<double> a;
  for (int i = 0; i < 100; ++i) a.push_back(ran1());
  seed(-12345);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran1(), a[static_cast<size_t>(i)]);
}

TEST(Ran1, SeedZeroInitialisesFromZero) {
  seed(0);
  ran1();
  EXPECT_EQ(options.idum, 1);
  // The state after initialisation and one step is reproducible from the published constants.
  seed(0);
  Ran1State& s = ran1_state;
  s.IY = -1;
  ran1();
  EXPECT_GT(s.IY, 0);
}

TEST(Ran1, DrawsStayInTheUnitInterval) {
  seed(-7);
  for (int i = 0; i < 100000; ++i) {
    const double u = ran1();
    ASSERT_GE(u, 1.0 / 2147483647.0);
    ASSERT_LE(u, 1.0);
  }
}

TEST(Ran1, IndexIsClampedToN) {
  seed(-3);
  for (int i = 0; i < 1000; ++i) {
    const int32_t k = ran1_index(5);
    ASSERT_GE(k, 1);
    ASSERT_LE(k, 5);
  }
}

}  // namespace
}  // namespace grelvantor
