// The 55 hybrid classes: codes, log priors, and what follows from each code (its two parents,
// the letters it uses, its pure ancestors of each generation).
#include <algorithm>

#include "hybrid/hybrid_internal.h"

namespace grelvantor {

const std::array<std::string_view, kNumHybridClasses> kHybridClassCodes = {
    "AAAA", "BBBB", "CCCC", "DDDD", "AABB", "AACC", "AADD", "BBCC", "BBDD", "CCDD", "ABAB",
    "ACAC", "ADAD", "BCBC", "BDBD", "CDCD", "AAAB", "AAAC", "AAAD", "BBBA", "BBBC", "BBBD",
    "CCCA", "CCCB", "CCCD", "DDDA", "DDDB", "DDDC", "AABC", "AABD", "AACD", "BBAC", "BBAD",
    "BBCD", "CCAB", "CCAD", "CCBD", "DDAB", "DDAC", "DDBC", "ABAC", "ABAD", "ACAD", "ABBC",
    "ABBD", "BCBD", "ACBC", "ACCD", "BCCD", "ADBD", "ADCD", "BDCD", "ABCD", "ACBD", "ADBC"};

namespace hybrid {

namespace {

// Natural-log priors in class order; they sum to 0.99998 in probability. The pure classes of
// the first candidate (an individual's own cluster) dominate; classes of later candidates are
// less likely a priori.
constexpr std::array<double, kNumHybridClasses> kLogPrior = {
    -0.0451696,  -35.9339182, -35.9339182, -35.9339182, -5.3184240,  -5.3184240,  -5.3184240,
    -11.2848256, -11.2848256, -11.2848256, -10.6267478, -10.6267478, -10.6267478, -22.5946204,
    -22.5946204, -22.5946204, -4.6428115,  -4.6428115,  -4.6428115,  -10.6092131, -16.5931494,
    -16.5931494, -10.6092131, -16.5931494, -16.5931494, -10.6092131, -16.5931494, -16.5931494,
    -10.6267478, -10.6267478, -10.6267478, -10.6092131, -10.6092131, -16.5931494, -10.6092131,
    -10.6092131, -16.5931494, -10.6092131, -10.6092131, -16.5931494, -9.9336006,  -9.9336006,
    -9.9336006,  -15.9175369, -15.9175369, -21.9014732, -15.9175369, -15.9175369, -21.9014732,
    -15.9175369, -15.9175369, -21.9014732, -15.9175369, -15.9175369, -15.9175369};

int8_t letter(char c) { return static_cast<int8_t>(c - 'A'); }

// Parent type of a two-letter pair: 0..3 pure, 4..9 the F1s AB, AC, AD, BC, BD, CD.
int8_t parent_type(char first, char second) {
  int8_t x = letter(first), y = letter(second);
  if (x > y) std::swap(x, y);
  if (x == y) return x;
  constexpr int8_t kF1Base[3] = {4 - 1, 7 - 2, 9 - 3};  // AB = 4, BC = 7, CD = 9
  return static_cast<int8_t>(kF1Base[x] + y);
}

ClassTable build_table() {
  ClassTable t;
  for (int8_t type = 0; type < kParentTypes; ++type) {
    for (char x = 'A'; x <= 'D'; ++x) {
      for (char y = x; y <= 'D'; ++y) {
        if (parent_type(x, y) == type) t.parent_letters[static_cast<size_t>(type)] = {letter(x), letter(y)};
      }
    }
  }
  for (size_t c = 0; c < kNumHybridClasses; ++c) {
    const std::string_view code = kHybridClassCodes[c];
    t.prior[c] = kLogPrior[c];
    t.parent1[c] = parent_type(code[0], code[1]);
    t.parent2[c] = parent_type(code[2], code[3]);
    t.letters_used[c] = static_cast<int8_t>(1 + letter(*std::max_element(code.begin(), code.end())));
    auto& gen = t.ancestors;
    // Generation 2: every grandparent; generation 1: each pure parent; generation 0: the
    // individual when it is pure.
    for (char L : code) ++gen[2][c][static_cast<size_t>(letter(L))];
    if (code[0] == code[1]) ++gen[1][c][static_cast<size_t>(letter(code[0]))];
    if (code[2] == code[3]) ++gen[1][c][static_cast<size_t>(letter(code[2]))];
    if (code[0] == code[1] && code[1] == code[2] && code[2] == code[3]) {
      gen[0][c][static_cast<size_t>(letter(code[0]))] = 1;
    }
  }
  return t;
}

}  // namespace

// Built once, on first use; read-only afterwards, so any thread may read it.
const ClassTable& class_table() {
  static const ClassTable table = build_table();
  return table;
}

// Reads the class table only. Any caller.
ClassSet enabled_classes(int32_t u) {
  ClassSet set;
  set.candidates = std::clamp(u, 0, kMaxCandidates);
  const ClassTable& table = class_table();
  std::array<bool, kParentTypes> used{};
  for (int8_t c = 0; c < kNumHybridClasses; ++c) {
    const size_t ci = static_cast<size_t>(c);
    if (table.letters_used[ci] > set.candidates) continue;
    set.enabled[ci] = true;
    const size_t k = static_cast<size_t>(set.count++);
    set.index[k] = c;
    set.parent1[k] = table.parent1[ci];
    set.parent2[k] = table.parent2[ci];
    used[static_cast<size_t>(table.parent1[ci])] = true;
    used[static_cast<size_t>(table.parent2[ci])] = true;
  }
  for (int8_t t = 0; t < kParentTypes; ++t) {
    if (used[static_cast<size_t>(t)]) set.types[static_cast<size_t>(set.type_count++)] = t;
  }
  return set;
}

}  // namespace hybrid
}  // namespace grelvantor
