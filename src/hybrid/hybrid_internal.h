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
#include <vector>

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

// The classes whose letters all name existing candidates (u candidates), in class order, with
// their parents' types, and the parent types they use. The kernel works on these compact lists:
// entry k of a list belongs to class index[k].
struct ClassSet {
  int32_t candidates = 0;
  int32_t count = 0;                                 // enabled classes
  std::array<int8_t, kNumHybridClasses> index{};     // their class indices (0-based), ascending
  std::array<int8_t, kNumHybridClasses> parent1{};   // parent types of entry k
  std::array<int8_t, kNumHybridClasses> parent2{};
  std::array<bool, kNumHybridClasses> enabled{};     // by class index
  int32_t type_count = 0;                            // parent types in use
  std::array<int8_t, kParentTypes> types{};
};
ClassSet enabled_classes(int32_t u);

// One known genotype of a locus in the kernel's terms: a homozygote a/a, a heterozygote a/b, or
// a single known copy b (the other allele missing).
enum class GenotypeKind : uint8_t { kHomozygote, kHeterozygote, kSingle };

// The running class likelihoods of one individual over a run of loci, entry k for class
// set.index[k]: products since the last fold (x) and the logs folded so far (logs).
struct ClassProducts {
  std::array<double, kNumHybridClasses> x;
  std::array<double, kNumHybridClasses> logs;
  void start() {
    x.fill(1.0);
    logs.fill(0.0);
  }
  void fold(int32_t count) {
    for (size_t k = 0; k < static_cast<size_t>(count); ++k) {
      logs[k] += std::log(x[k]);
      x[k] = 1.0;
    }
  }
};

// Gamete frequencies of allele x for the parent types in use, from its frequencies f in
// candidates 1..u (single precision, as held for the locus).
inline void gamete_frequencies(const ClassSet& set, const ClassTable& table, const float* f,
                               std::array<double, kParentTypes>& g) {
  for (int32_t j = 0; j < set.type_count; ++j) {
    const size_t t = static_cast<size_t>(set.types[static_cast<size_t>(j)]);
    const auto& xy = table.parent_letters[t];
    const double fx = static_cast<double>(f[xy[0]]);
    g[t] = xy[0] == xy[1] ? fx : 0.5 * (fx + static_cast<double>(f[xy[1]]));
  }
}

// The likelihood f[k] of one genotype under every enabled class k; returns the largest. fa and
// fb are the frequencies of allele a and of allele b in candidates 1..u (fa unused for a single
// copy, fb for a homozygote). Pure: any thread.
inline double class_factors(const ClassSet& set, const ClassTable& table, GenotypeKind kind,
                            const float* fa, const float* fb, double* f) {
  std::array<double, kParentTypes> ga, gb;
  if (kind != GenotypeKind::kSingle) gamete_frequencies(set, table, fa, ga);
  if (kind != GenotypeKind::kHomozygote) gamete_frequencies(set, table, fb, gb);
  const size_t n = static_cast<size_t>(set.count);
  const int8_t* t1 = set.parent1.data();
  const int8_t* t2 = set.parent2.data();
  switch (kind) {
    case GenotypeKind::kHomozygote:
      for (size_t k = 0; k < n; ++k) f[k] = ga[static_cast<size_t>(t1[k])] * ga[static_cast<size_t>(t2[k])];
      break;
    case GenotypeKind::kHeterozygote:
      for (size_t k = 0; k < n; ++k) {
        const size_t p = static_cast<size_t>(t1[k]), q = static_cast<size_t>(t2[k]);
        f[k] = ga[p] * gb[q] + gb[p] * ga[q];
      }
      break;
    case GenotypeKind::kSingle:
      for (size_t k = 0; k < n; ++k) f[k] = 0.5 * (gb[static_cast<size_t>(t1[k])] + gb[static_cast<size_t>(t2[k])]);
      break;
  }
  double largest = 0.0;
  for (size_t k = 0; k < n; ++k) largest = f[k] > largest ? f[k] : largest;
  return largest;
}

// Multiplies the products of the `count` enabled classes by the factors f of one locus. The
// products are checked after every locus and folded into the logs as soon as the smallest falls
// below kRescaleBelow, so none can underflow to 0 over a run of loci. Pure: any thread.
inline void multiply_factors(int32_t count, const double* f, ClassProducts& acc) {
  double smallest = 1.0;
  for (size_t k = 0; k < static_cast<size_t>(count); ++k) {
    acc.x[k] *= f[k];
    smallest = acc.x[k] < smallest ? acc.x[k] : smallest;
  }
  if (smallest < kRescaleBelow) acc.fold(count);
}

// Multiplies the products by the likelihood of one genotype under every enabled class. A locus
// at which every enabled class has likelihood 0 (an allele absent from every candidate) tells
// the classes nothing apart and is passed over. Pure: any thread.
inline void multiply_locus(const ClassSet& set, const ClassTable& table, GenotypeKind kind,
                           const float* fa, const float* fb, ClassProducts& acc) {
  std::array<double, kNumHybridClasses> f;
  if (class_factors(set, table, kind, fa, fb, f.data()) > 0.0) multiply_factors(set.count, f.data(), acc);
}

// What the class loop of one individual reads: its genotype words or allele pairs, and the
// frequency columns (allelefre, allele-first) of its candidates.
struct IndividualView {
  const int32_t* words = nullptr;   // AllSNP 1: packed codes, locus l at offset l - mkl1
  int64_t individual = 0;           // AllSNP 0: index into indivgtype
  std::array<const double*, kMaxCandidates> freq{};
};
IndividualView view_of(int64_t i, int32_t u);  // reads indip, allelefre, the genotype store

// Multiplies acc by the class likelihoods of individual v at loci first..last of the slice,
// computed locus by locus. Reads the genotype store and the slice; any thread.
void accumulate_loci(const ClassSet& set, const IndividualView& v, int64_t first, int64_t last,
                     ClassProducts& acc);

// For SNP data: the class likelihoods of the three genotypes at loci first..last for one list of
// candidates, computed once for every individual that has those candidates. accumulate gives
// exactly what accumulate_loci gives (the same factors, multiplied in the same order). Reads the
// genotype store and the slice; one object per thread.
class SnpFactorTable {
 public:
  void build(const ClassSet& set, const IndividualView& candidates, int64_t first, int64_t last);
  void accumulate(const int32_t* words, ClassProducts& acc) const;

 private:
  int32_t count_ = 0;
  int64_t first_ = 0, last_ = 0;
  std::vector<double> factors_;        // [((l - first) * 3 + code - 1) * count + k]
  std::vector<uint8_t> informative_;   // [(l - first) * 3 + code - 1]: some factor is positive
};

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
