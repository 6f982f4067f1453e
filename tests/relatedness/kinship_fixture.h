// Kinship cases: a genotype sample with the admixture estimate that a run would leave (the
// proportions Q(k, i) and the cluster frequencies of every allele), loaded into the records as a
// process's slice; a plain double-precision kinship of every pair to check against; simulated
// samples of two diverged populations with full sibs; and a reader of <run>.Kinship.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/admixture_result.h"
#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/sample_fixture.h"
#include "support/process.h"

namespace grelvantor::testing {

struct KinshipCase {
  Sample sample;
  int32_t K = 0;
  std::vector<double> q;                        // [(i - 1) * K + k - 1], each row sums to 1
  std::vector<std::vector<double>> frequency;   // [l - 1][(a - 1) * K + k - 1]
  double Q(int32_t k, int32_t i) const { return q[static_cast<size_t>((i - 1) * K + k - 1)]; }
  double p(int32_t l, int32_t a, int32_t k) const {
    return frequency[static_cast<size_t>(l - 1)][static_cast<size_t>((a - 1) * K + k - 1)];
  }
};

// Loads loci mkl1..mkl2 of the case as this process's slice, with the allele offsets, the
// allele-first allelefre of the slice and the proportions; numpop is K and the run's file name
// <dir>/run.
inline void load_kinship_case(const KinshipCase& c, int32_t mkl1, int32_t mkl2,
                              const std::filesystem::path& dir) {
  load_slice(c.sample, mkl1, mkl2, mkl2 - mkl1 + 1);
  GenotypeStore& g = genotypes;
  g.alleleloc.resize(mkl1 - 1, mkl2, 0);
  int32_t total = 0;
  for (int32_t l = mkl1; l <= mkl2; ++l) g.alleleloc(l) = total += std::max<int32_t>(g.numallele(l), 0);
  g.nallallele = total;
  const int32_t K = c.K, N = c.sample.N;
  admixture.allelefre.resize(1, total, 1, K);
  for (int32_t l = mkl1; l <= mkl2; ++l) {
    for (int32_t a = 1; a <= g.numallele(l); ++a) {
      for (int32_t k = 1; k <= K; ++k) admixture.allelefre(g.alleleloc(l - 1) + a, k) = c.p(l, a, k);
    }
  }
  admixture.indivq.resize(1, K, 1, N);
  for (int32_t i = 1; i <= N; ++i) {
    for (int32_t k = 1; k <= K; ++k) admixture.indivq(k, i) = static_cast<float>(c.Q(k, i));
  }
  context.numpop = K;
  context.croutfile = (dir / "run").string();
}

// Random proportions and frequencies for a sample: each individual's proportions are positive
// and sum to 1 (one in five belongs wholly to one cluster), each locus's frequencies in a cluster
// are positive and sum to 1.
inline KinshipCase random_estimate(const Sample& s, int32_t K, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.05, 1.0);
  KinshipCase c;
  c.sample = s;
  c.K = K;
  for (int32_t i = 1; i <= s.N; ++i) {
    std::vector<double> row(static_cast<size_t>(K));
    for (double& x : row) x = u(rng);
    if (i % 5 == 0) std::fill(row.begin(), row.end(), 0.0), row[static_cast<size_t>(i % K)] = 1.0;
    double sum = 0.0;
    for (const double x : row) sum += x;
    for (const double x : row) c.q.push_back(x / sum);
  }
  for (int32_t l = 1; l <= s.L(); ++l) {
    const int32_t n = std::max(s.numallele[static_cast<size_t>(l - 1)], 2);
    std::vector<double> f(static_cast<size_t>(n * K));
    for (int32_t k = 0; k < K; ++k) {
      double sum = 0.0;
      for (int32_t a = 0; a < n; ++a) sum += f[static_cast<size_t>(a * K + k)] = u(rng);
      for (int32_t a = 0; a < n; ++a) f[static_cast<size_t>(a * K + k)] /= sum;
    }
    c.frequency.push_back(f);
  }
  return c;
}

// The kinship of every pair straight from the definition, in double precision: at a two-allele
// locus both alleles must be known (the dosage is half the copies of allele 1); at a locus of more
// alleles the second allele must be known, the expected frequencies are rescaled to sum to 1 and
// every known copy adds 0.5 to its allele. Result [(i - 1) * N + j - 1] for j >= i.
inline std::vector<double> plain_kinship(const KinshipCase& c) {
  const Sample& s = c.sample;
  const int32_t N = s.N, K = c.K;
  std::vector<double> num(static_cast<size_t>(N) * N, 0.0), den(num.size(), 0.0);
  std::vector<double> dev(static_cast<size_t>(N) * 127), sd(dev.size());
  for (int32_t l = 1; l <= s.L(); ++l) {
    const int32_t n = s.numallele[static_cast<size_t>(l - 1)];
    if (n < 2) continue;
    const int32_t used = n == 2 ? 1 : n;
    for (int32_t i = 1; i <= N; ++i) {
      const Pair& g = s.pairs[static_cast<size_t>(l - 1)][static_cast<size_t>(i - 1)];
      double qsum = 0.0;
      for (int32_t k = 1; k <= K; ++k) qsum += c.Q(k, i);
      std::vector<double> e(static_cast<size_t>(n), 0.0);
      double esum = 0.0;
      for (int32_t a = 1; a <= n; ++a) {
        for (int32_t k = 1; k <= K; ++k) e[static_cast<size_t>(a - 1)] += c.p(l, a, k) * c.Q(k, i) / (qsum + 0.001);
        esum += e[static_cast<size_t>(a - 1)];
      }
      const bool typed = n == 2 ? (g[0] >= 1 && g[1] >= 1) : g[1] >= 1;
      for (int32_t a = 1; a <= used; ++a) {
        const double ea = n == 2 ? e[0] : e[static_cast<size_t>(a - 1)] / esum;
        const double dose = 0.5 * ((g[0] == a) + (g[1] == a));
        const size_t at = static_cast<size_t>(i - 1) * 127 + static_cast<size_t>(a - 1);
        dev[at] = typed ? dose - ea : 0.0;
        sd[at] = typed ? std::sqrt(ea * (1.0 - ea)) : 0.0;
      }
    }
    for (int32_t i = 1; i <= N; ++i) {
      for (int32_t j = i; j <= N; ++j) {
        for (int32_t a = 0; a < used; ++a) {
          const size_t x = static_cast<size_t>(i - 1) * 127 + static_cast<size_t>(a);
          const size_t y = static_cast<size_t>(j - 1) * 127 + static_cast<size_t>(a);
          num[static_cast<size_t>(i - 1) * N + (j - 1)] += dev[x] * dev[y];
          den[static_cast<size_t>(i - 1) * N + (j - 1)] += sd[x] * sd[y];
        }
      }
    }
  }
  for (size_t k = 0; k < num.size(); ++k) num[k] /= den[k] + 1e-10;
  return num;
}

// The values of <run>.Kinship: [(i - 1) * N + j - 1] for j >= i (others 0); the two header lines
// are returned in `header`.
inline std::vector<double> read_kinship_file(const std::filesystem::path& path, int32_t N,
                                             std::vector<std::string>* header = nullptr) {
  std::istringstream in(read_file(path));
  std::string line;
  for (int h = 0; h < 2 && std::getline(in, line); ++h) {
    if (header) header->push_back(line);
  }
  std::vector<double> values(static_cast<size_t>(N) * N, 0.0);
  for (int32_t i = 1; i <= N && std::getline(in, line); ++i) {
    std::istringstream row(line);
    for (int32_t j = i; j <= N; ++j) row >> values[static_cast<size_t>(i - 1) * N + (j - 1)];
  }
  return values;
}

// Two populations drawn from one ancestral population (Balding-Nichols, F = fst) and the
// individuals of a kinship test: `unrelated` unrelated members of each population, then `sibs`
// pairs of full sibs of population 1 (each pair from two unrelated parents not in the sample),
// then `admixed` individuals whose allele copies come from either population with probability
// 1/2. Every locus is a SNP with no missing genotype. The estimate holds the true proportions and
// population frequencies (K = 2), or with `pooled` one cluster with the mean of the two.
struct TwoPopulations {
  KinshipCase truth;
  KinshipCase pooled;
  std::vector<int32_t> population;  // [i - 1]: 1, 2, or 0 for admixed
  std::vector<std::array<int32_t, 2>> sib_pairs;
};

inline TwoPopulations simulate_two_populations(int32_t unrelated, int32_t sibs, int32_t admixed,
                                               int32_t L, double fst, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  auto beta = [&](double a, double b) {
    const double x = std::gamma_distribution<double>(a, 1.0)(rng);
    const double y = std::gamma_distribution<double>(b, 1.0)(rng);
    return x / (x + y);
  };
  std::vector<std::array<double, 2>> p(static_cast<size_t>(L));
  for (auto& f : p) {
    const double anc = 0.1 + 0.8 * u(rng);
    for (double& x : f) {
      x = std::clamp(beta(anc * (1 - fst) / fst, (1 - anc) * (1 - fst) / fst), 0.01, 0.99);
    }
  }
  // One allele copy drawn from a population: 1 or 2.
  auto copy = [&](int32_t l, int32_t pop) { return u(rng) < p[static_cast<size_t>(l)][static_cast<size_t>(pop - 1)] ? 1 : 2; };
  using Genome = std::vector<std::array<int32_t, 2>>;
  auto draw = [&](int32_t pop) {
    Genome g(static_cast<size_t>(L));
    for (int32_t l = 0; l < L; ++l) {
      for (int32_t& a : g[static_cast<size_t>(l)]) a = copy(l, pop == 0 ? (u(rng) < 0.5 ? 1 : 2) : pop);
    }
    return g;
  };
  auto child = [&](const Genome& mother, const Genome& father) {
    Genome g(static_cast<size_t>(L));
    for (size_t l = 0; l < g.size(); ++l) {
      g[l] = {mother[l][u(rng) < 0.5 ? 0 : 1], father[l][u(rng) < 0.5 ? 0 : 1]};
    }
    return g;
  };
  TwoPopulations t;
  std::vector<Genome> people;
  for (int32_t pop = 1; pop <= 2; ++pop) {
    for (int32_t k = 0; k < unrelated; ++k) people.push_back(draw(pop)), t.population.push_back(pop);
  }
  for (int32_t k = 0; k < sibs; ++k) {
    const Genome mother = draw(1), father = draw(1);
    const auto first = static_cast<int32_t>(people.size()) + 1;
    people.push_back(child(mother, father));
    people.push_back(child(mother, father));
    t.population.insert(t.population.end(), {1, 1});
    t.sib_pairs.push_back({first, first + 1});
  }
  for (int32_t k = 0; k < admixed; ++k) people.push_back(draw(0)), t.population.push_back(0);

  std::vector<std::vector<Pair>> loci(static_cast<size_t>(L));
  for (int32_t l = 0; l < L; ++l) {
    for (const Genome& g : people) {
      Pair a{g[static_cast<size_t>(l)][0], g[static_cast<size_t>(l)][1]};
      if (a[0] > a[1]) std::swap(a[0], a[1]);
      loci[static_cast<size_t>(l)].push_back(a);
    }
  }
  const Sample s = make_sample(true, loci);
  t.truth.sample = t.pooled.sample = s;
  t.truth.K = 2;
  t.pooled.K = 1;
  for (const int32_t pop : t.population) {
    const double share = pop == 0 ? 0.5 : (pop == 1 ? 1.0 : 0.0);
    t.truth.q.insert(t.truth.q.end(), {share, 1.0 - share});
    t.pooled.q.push_back(1.0);
  }
  for (const auto& f : p) {
    t.truth.frequency.push_back({f[0], f[1], 1.0 - f[0], 1.0 - f[1]});
    const double mean = 0.5 * (f[0] + f[1]);
    t.pooled.frequency.push_back({mean, 1.0 - mean});
  }
  return t;
}

}  // namespace grelvantor::testing
