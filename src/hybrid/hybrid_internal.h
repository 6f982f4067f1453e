// Inside the hybrid-class inference: the fixed table of the 55 classes, the classes enabled for a
// number of candidates, the per-locus class likelihood kernel, and the candidate choice.
//
// Parent types: a class is an unordered pair of parents, each either pure of one letter or an
// F1 of two letters. They are numbered 0..9: 0..3 pure A..D, then the F1s AB, AC, AD, BC, BD, CD.
// At a locus a parent passes allele x with its "gamete frequency": p_X(x) for a pure parent,
// (p_X(x) + p_Y(x)) / 2 for an F1 XY, where p_X is the frequency in the cluster of letter X.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "common/output_file.h"
#include "hybrid/hybrid.h"

namespace grelvantor::hybrid {

inline constexpr int32_t kParentTypes = 10;
inline constexpr int32_t kMaxCandidates = 4;
// Products of class likelihoods below this are folded into the log sums.
inline constexpr double kRescaleBelow = 1e-250;

struct ClassTable {
  std::array<double, kNumHybridClasses> prior{};       // natural-log prior of each class
  std::array<int8_t, kNumHybridClasses> parent1{};     // parent types of each class
  std::array<int8_t, kNumHybridClasses> parent2{};
  std::array<int8_t, kNumHybridClasses> letters_used{};  // 1 + highest letter in the code (A=0)
  // ancestors[g][c][L]: generation-g ancestors of an individual of class c that are pure
  // members of the population of letter L (g = 0 itself, 1 parents, 2 grandparents).
  std::array<std::array<std::array<int8_t, kMaxCandidates>, kNumHybridClasses>, 3> ancestors{};
  // Letters X <= Y of each parent type (X = Y for the pure ones), A = 0.
  std::array<std::array<int8_t, 2>, kParentTypes> parent_letters{};
};
const ClassTable& class_table();

// The classes whose letters all name existing candidates (u candidates).
struct ClassSet {
  int32_t candidates = 0;
  int32_t count = 0;                                 // enabled classes
  std::array<int8_t, kNumHybridClasses> index{};     // their class indices (0-based), ascending
  std::array<bool, kNumHybridClasses> enabled{};
};
ClassSet enabled_classes(int32_t u);

// One known genotype of a locus in the kernel's terms: a homozygote a/a, a heterozygote a/b, or
// a single known copy b (the other allele missing).
enum class GenotypeKind : uint8_t { kHomozygote, kHeterozygote, kSingle };

// The running class likelihoods of one individual over a run of loci: products since the last
// fold (x) and the logs folded so far (logs). Classes not enabled stay at x = 1, logs = 0.
struct ClassProducts {
  std::array<double, kNumHybridClasses> x;
  std::array<double, kNumHybridClasses> logs;
  void start() {
    x.fill(1.0);
    logs.fill(0.0);
  }
  void fold(const ClassSet& set) {
    for (int32_t k = 0; k < set.count; ++k) {
      const int c = set.index[static_cast<size_t>(k)];
      logs[static_cast<size_t>(c)] += std::log(x[static_cast<size_t>(c)]);
      x[static_cast<size_t>(c)] = 1.0;
    }
  }
};

// Multiplies the products by the likelihood of one genotype under every enabled class. fa and
// fb are the frequencies of allele a and of allele b in candidates 1..u (fa unused for a single
// copy, fb for a homozygote). The products are checked after every locus and folded into the
// logs as soon as the smallest falls below kRescaleBelow, so none can underflow to 0 over a
// run of loci. A locus at which every enabled class has likelihood 0 (an allele absent from
// every candidate) tells the classes nothing apart and is passed over. Pure: any thread.
inline void multiply_locus(const ClassSet& set, const ClassTable& table, GenotypeKind kind,
                           const float* fa, const float* fb, ClassProducts& acc) {
  std::array<double, kParentTypes> ga{}, gb{};
  for (int32_t t = 0; t < kParentTypes; ++t) {
    const auto& xy = table.parent_letters[static_cast<size_t>(t)];
    if (xy[1] >= set.candidates) continue;
    const size_t X = static_cast<size_t>(xy[0]), Y = static_cast<size_t>(xy[1]);
    if (kind != GenotypeKind::kSingle) {
      ga[static_cast<size_t>(t)] = X == Y ? static_cast<double>(fa[X])
                                          : 0.5 * (static_cast<double>(fa[X]) +
                                                   static_cast<double>(fa[Y]));
    }
    if (kind != GenotypeKind::kHomozygote) {
      gb[static_cast<size_t>(t)] = X == Y ? static_cast<double>(fb[X])
                                          : 0.5 * (static_cast<double>(fb[X]) +
                                                   static_cast<double>(fb[Y]));
    }
  }
  std::array<double, kNumHybridClasses> f;
  double largest = 0.0;
  for (int32_t k = 0; k < set.count; ++k) {
    const size_t c = static_cast<size_t>(set.index[static_cast<size_t>(k)]);
    const size_t t1 = static_cast<size_t>(table.parent1[c]);
    const size_t t2 = static_cast<size_t>(table.parent2[c]);
    double v;
    switch (kind) {
      case GenotypeKind::kHomozygote: v = ga[t1] * ga[t2]; break;
      case GenotypeKind::kHeterozygote: v = ga[t1] * gb[t2] + gb[t1] * ga[t2]; break;
      default: v = 0.5 * (gb[t1] + gb[t2]); break;
    }
    f[static_cast<size_t>(k)] = v;
    largest = v > largest ? v : largest;
  }
  if (!(largest > 0.0)) return;
  double smallest = 1.0;
  for (int32_t k = 0; k < set.count; ++k) {
    const size_t c = static_cast<size_t>(set.index[static_cast<size_t>(k)]);
    acc.x[c] *= f[static_cast<size_t>(k)];
    smallest = acc.x[c] < smallest ? acc.x[c] : smallest;
  }
  if (smallest < kRescaleBelow) acc.fold(set);
}

// Normalised posteriors from the log likelihoods plus priors prb of the enabled classes:
// w(c) = exp(prb(c) - max) over the enabled classes, 0 for the others, divided by their sum.
// When no enabled class has a finite value (every one was ruled out at some locus) the
// normalised prior over the enabled classes is given instead, as for an individual without
// genotypes. Pure: any thread.
void normalise_posteriors(const ClassSet& set, const ClassTable& table,
                          const std::array<double, kNumHybridClasses>& prb, float* posterior);

// Chooses the candidates of every individual into indip(1:4, 1:N) (already zeroed): under
// Model 4 slot 1 is the sampling location source(i); every other slot of 1..u takes the cluster
// with the largest indivq(k, i) among those not chosen yet, ties to the lowest index. Reads
// indivq, source, Model; any process.
void choose_candidates(int32_t u);

// The posterior stream while hybridclass writes it (process 0): a temporary file renamed onto
// the stream's name by finish(), so a stopped run never leaves a partial stream under it. A
// failed creation or write stops the program in the name of hybridclass.
class PosteriorStreamWriter {
 public:
  PosteriorStreamWriter();
  void write_rows(int32_t count);  // rows 1..count of hybrids.hybrid
  void finish();

 private:
  [[noreturn]] void stop(const std::string& message);
  OutputFile file_;
};

}  // namespace grelvantor::hybrid
