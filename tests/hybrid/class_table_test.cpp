// The table of the 55 hybrid classes: parents, priors, the classes enabled for 1 to 4
// candidates, and the pure ancestors of each generation.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hybrid/hybrid_internal.h"

namespace grelvantor {
namespace {

using hybrid::class_table;
using hybrid::enabled_classes;

// Parent types by name, as the class table of the documentation lists them.
int type_of(const std::string& name) {
  // The map is built once, on the first call. Indices 0..3 are the pure types A..D and 4..9 are
  // the six F1 pairs; the table's parent1 and parent2 entries must use this numbering.
  static const std::map<std::string, int> types = {
      {"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}, {"AB", 4},
      {"AC", 5}, {"AD", 6}, {"BC", 7}, {"BD", 8}, {"CD", 9}};
  // at() throws std::out_of_range for a name that is not in the map, so a misspelled parent in a
  // row fails the test instead of yielding some index.
  return types.at(name);
}

// Each class's code string, parent types and log prior are checked against a literal row. The
// priors are compared exactly, so the table must hold the same doubles these decimal literals
// parse to.
TEST(HybridClassTable, ParentsAndPriorsAsListed) {
  struct Row {
    int cls;
    const char* code;
    const char* parent1;
    const char* parent2;
    double prior;
  };
  // Every class with its parents (pure X as "X", F1 XY as "XY") and log prior.
  const std::vector<Row> rows = {
      {1, "AAAA", "A", "A", -0.0451696},     {2, "BBBB", "B", "B", -35.9339182},
      {3, "CCCC", "C", "C", -35.9339182},    {4, "DDDD", "D", "D", -35.9339182},
      {5, "AABB", "A", "B", -5.3184240},     {6, "AACC", "A", "C", -5.3184240},
      {7, "AADD", "A", "D", -5.3184240},     {8, "BBCC", "B", "C", -11.2848256},
      {9, "BBDD", "B", "D", -11.2848256},    {10, "CCDD", "C", "D", -11.2848256},
      {11, "ABAB", "AB", "AB", -10.6267478}, {12, "ACAC", "AC", "AC", -10.6267478},
      {13, "ADAD", "AD", "AD", -10.6267478}, {14, "BCBC", "BC", "BC", -22.5946204},
      {15, "BDBD", "BD", "BD", -22.5946204}, {16, "CDCD", "CD", "CD", -22.5946204},
      {17, "AAAB", "A", "AB", -4.6428115},   {18, "AAAC", "A", "AC", -4.6428115},
      {19, "AAAD", "A", "AD", -4.6428115},   {20, "BBBA", "B", "AB", -10.6092131},
      {21, "BBBC", "B", "BC", -16.5931494},  {22, "BBBD", "B", "BD", -16.5931494},
      {23, "CCCA", "C", "AC", -10.6092131},  {24, "CCCB", "C", "BC", -16.5931494},
      {25, "CCCD", "C", "CD", -16.5931494},  {26, "DDDA", "D", "AD", -10.6092131},
      {27, "DDDB", "D", "BD", -16.5931494},  {28, "DDDC", "D", "CD", -16.5931494},
      {29, "AABC", "A", "BC", -10.6267478},  {30, "AABD", "A", "BD", -10.6267478},
      {31, "AACD", "A", "CD", -10.6267478},  {32, "BBAC", "B", "AC", -10.6092131},
      {33, "BBAD", "B", "AD", -10.6092131},  {34, "BBCD", "B", "CD", -16.5931494},
      {35, "CCAB", "C", "AB", -10.6092131},  {36, "CCAD", "C", "AD", -10.6092131},
      {37, "CCBD", "C", "BD", -16.5931494},  {38, "DDAB", "D", "AB", -10.6092131},
      {39, "DDAC", "D", "AC", -10.6092131},  {40, "DDBC", "D", "BC", -16.5931494},
      {41, "ABAC", "AB", "AC", -9.9336006},  {42, "ABAD", "AB", "AD", -9.9336006},
      {43, "ACAD", "AC", "AD", -9.9336006},  {44, "ABBC", "AB", "BC", -15.9175369},
      {45, "ABBD", "AB", "BD", -15.9175369}, {46, "BCBD", "BC", "BD", -21.9014732},
      {47, "ACBC", "AC", "BC", -15.9175369}, {48, "ACCD", "AC", "CD", -15.9175369},
      {49, "BCCD", "BC", "CD", -21.9014732}, {50, "ADBD", "AD", "BD", -15.9175369},
      {51, "ADCD", "AD", "CD", -15.9175369}, {52, "BDCD", "BD", "CD", -21.9014732},
      {53, "ABCD", "AB", "CD", -15.9175369}, {54, "ACBD", "AC", "BD", -15.9175369},
      {55, "ADBC", "AD", "BC", -15.9175369}};
  // Guards the literal list itself: a dropped or extra row would leave some class unchecked or
  // checked twice.
  ASSERT_EQ(rows.size(), 55u);
  const auto& t = class_table();
  double total = 0.0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    // Class numbers are 1-based and the table arrays are 0-based, so class 17 (AAAB) sits at index
    // 16.
    const size_t c = static_cast<size_t>(row.cls - 1);
    EXPECT_EQ(kHybridClassCodes[c], row.code);
    EXPECT_EQ(t.parent1[c], type_of(row.parent1));
    EXPECT_EQ(t.parent2[c], type_of(row.parent2));
    EXPECT_EQ(t.prior[c], row.prior);
    // Priors are logs, so exp turns them back into probabilities. For AAAA, exp(-0.0451696) is
    // about 0.956, most of the total.
    total += std::exp(t.prior[c]);
  }
  // The priors sum to just under 1 (0.99998, within 5e-6), and the test pins that sum rather than
  // an exact normalisation.
  EXPECT_NEAR(total, 0.99998, 5e-6);
}

// enabled_classes(u) gives both a list of 0-based indices, index[0..count), and a flag per class.
// The test checks that the two agree and that they match the expected set for each candidate
// count.
TEST(HybridClassTable, EnabledClassesByCandidateCount) {
  // Sets for 1, 2 and 3 candidates: exactly the classes whose code uses only the first u letters.
  // With u = 2 that is AAAA, BBBB, AABB, ABAB, AAAB and BBBA.
  const std::vector<std::set<int>> expected = {
      {1},
      {1, 2, 5, 11, 17, 20},
      {1, 2, 3, 5, 6, 8, 11, 12, 14, 17, 18, 20, 21, 23, 24, 29, 32, 35, 41, 44, 47}};
  for (int u = 1; u <= 4; ++u) {
    SCOPED_TRACE("u=" + std::to_string(u));
    const hybrid::ClassSet set = enabled_classes(u);
    std::set<int> got;
    // The +1 turns the 0-based indices into the 1-based class numbers used in expected.
    for (int k = 0; k < set.count; ++k) got.insert(set.index[static_cast<size_t>(k)] + 1);
    // The flag array must be true for exactly the listed classes, so a flag without its index, or
    // an index without its flag, fails here.
    for (int c = 1; c <= 55; ++c) EXPECT_EQ(set.enabled[static_cast<size_t>(c - 1)], got.count(c) == 1);
    if (u <= 3) {
      EXPECT_EQ(got, expected[static_cast<size_t>(u - 1)]);
    } else {
      // With four candidates all letters A..D are available, so every one of the 55 classes is on.
      EXPECT_EQ(got.size(), 55u);
    }
  }
  // A count above four is capped: u = 7 enables the same 55 classes as u = 4.
  EXPECT_EQ(enabled_classes(7).count, 55);  // more clusters still give four candidates
}

// For class c, ancestors[g][c][L] counts the pure ancestors of letter L in generation g. g2 counts
// the four grandparent letters of the code, g1 counts the parents that are pure, and g0 counts the
// class itself only when it is one letter throughout.
TEST(HybridClassTable, PureAncestorsOfEachGeneration) {
  struct Row {
    const char* code;
    // Each array is indexed by letter, with position 0 for A through 3 for D.
    std::array<int, 4> g0, g1, g2;  // counts for letters A..D
  };
  const std::vector<Row> rows = {
      {"AAAA", {1, 0, 0, 0}, {2, 0, 0, 0}, {4, 0, 0, 0}},
      {"DDDD", {0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 4}},
      {"AABB", {0, 0, 0, 0}, {1, 1, 0, 0}, {2, 2, 0, 0}},
      {"ABAB", {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 2, 0, 0}},
      {"AAAB", {0, 0, 0, 0}, {1, 0, 0, 0}, {3, 1, 0, 0}},
      {"BBBA", {0, 0, 0, 0}, {0, 1, 0, 0}, {1, 3, 0, 0}},
      {"AABC", {0, 0, 0, 0}, {1, 0, 0, 0}, {2, 1, 1, 0}},
      {"ABAC", {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 1, 1, 0}},
      {"ABCD", {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}},
      {"ADBC", {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}}};
  const auto& t = class_table();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    // Finds the 0-based index of the row's class by its code.
    size_t c = 0;
    while (kHybridClassCodes[c] != row.code) ++c;
    for (size_t L = 0; L < 4; ++L) {
      EXPECT_EQ(t.ancestors[0][c][L], row.g0[L]);
      // g1 counts only pure parents. ABAB and ABAC have two F1 parents, so their g1 is all zeros,
      // while their g2 still sums to four.
      EXPECT_EQ(t.ancestors[1][c][L], row.g1[L]);
      EXPECT_EQ(t.ancestors[2][c][L], row.g2[L]);
    }
  }
  // Every class has four grandparents; parents counted only when pure.
  for (size_t c = 0; c < 55; ++c) {
    int grandparents = 0;
    // The generation-2 counts are summed over all letters. Every code has four letters, so the sum
    // is 4 whatever the class's purity.
    for (size_t L = 0; L < 4; ++L) grandparents += t.ancestors[2][c][L];
    EXPECT_EQ(grandparents, 4) << kHybridClassCodes[c];
  }
}

}  // namespace
}  // namespace grelvantor
