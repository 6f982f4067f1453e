/*
 * Checks that Indexx fills a 1-based index array that orders float values ascending. A shared
 * checker confirms that the result is a permutation of 1..n in nondecreasing value order, and it
 * is run on random, ascending, descending, constant and three-valued inputs of sizes from 0 to
 * 100000. A separate case fixes how ties are ordered.
 */
#include "run/index_sort.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace grelvantor {
namespace {

void expect_sorting_permutation(const std::vector<float>& v) {
  std::vector<int32_t> index(v.size());
  Indexx(static_cast<int32_t>(v.size()), v, index);
  // Size n+1 lets the 1-based entries index the flags directly; a repeated entry trips the
  // ASSERT_FALSE.
  std::vector<bool> seen(v.size() + 1, false);
  for (size_t k = 0; k < index.size(); ++k) {
    ASSERT_GE(index[k], 1);
    ASSERT_LE(index[k], static_cast<int32_t>(v.size()));
    ASSERT_FALSE(seen[static_cast<size_t>(index[k])]);
    seen[static_cast<size_t>(index[k])] = true;
    if (k > 0) {
      // The entries are 1-based, so each one is shifted down by one to read v.
      ASSERT_LE(v[static_cast<size_t>(index[k - 1] - 1)], v[static_cast<size_t>(index[k] - 1)]);
    }
  }
}

TEST(Indexx, ShapesOfInput) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(-10.0f, 10.0f);
  for (int n : {0, 1, 2, 7, 8, 9, 50, 1000, 100000}) {
    std::vector<float> random(static_cast<size_t>(n)), up(static_cast<size_t>(n)),
        down(static_cast<size_t>(n)), equal(static_cast<size_t>(n), 3.0f),
        few(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      random[static_cast<size_t>(i)] = dist(gen);
      up[static_cast<size_t>(i)] = static_cast<float>(i);
      down[static_cast<size_t>(i)] = static_cast<float>(n - i);
      few[static_cast<size_t>(i)] = static_cast<float>(i % 3);
    }
    expect_sorting_permutation(random);
    expect_sorting_permutation(up);
    expect_sorting_permutation(down);
    expect_sorting_permutation(equal);
    expect_sorting_permutation(few);
  }
}

TEST(Indexx, InsertionKeepsEqualValuesInInputOrder) {
  const std::vector<float> v = {2.0f, 1.0f, 2.0f, 1.0f, 0.5f};
  std::vector<int32_t> index(v.size());
  Indexx(5, v, index);
  // Ties keep their input order: the 1.0 values at positions 2 and 4 come out as 2, 4, and the 2.0
  // values at 1 and 3 as 1, 3.
  EXPECT_EQ(index, (std::vector<int32_t>{5, 2, 4, 1, 3}));
}

}  // namespace
}  // namespace grelvantor
