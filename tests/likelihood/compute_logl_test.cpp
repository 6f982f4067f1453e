// ComputeLogL on installed fixtures: against the plain reference, path independence, incremental
// evaluation after moves against a full recomputation, threads, scaling, the known-population
// penalty, empty clusters, the progress text and the fatal value check.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "common/parallel.h"
#include "likelihood/likelihood.h"
#include "likelihood/likelihood_fixture.h"
#include "support/fatal_capture.h"

namespace grelvantor {
namespace {

using testing::Dataset;
using testing::DatasetShape;
using testing::InstallOptions;

struct Config {
  const char* name;
  DatasetShape shape;
  int32_t FrePrior;
};

DatasetShape snp_shape(int32_t N, int32_t L, int32_t K, double missing) {
  DatasetShape s;
  s.N = N;
  s.L = L;
  s.K = K;
  s.missing = missing;
  return s;
}
DatasetShape coded_shape(int32_t maxallele, double single_share, double missing, double half) {
  DatasetShape s;
  s.N = 36;
  s.L = 40;
  s.K = 3;
  s.snp = false;
  s.maxallele = maxallele;
  s.single_share = single_share;
  s.missing = missing;
  s.half_missing = half;
  return s;
}

const Config kConfigs[] = {
    {"snp uniform complete", snp_shape(40, 60, 3, 0.0), 1},
    {"snp uniform missing", snp_shape(40, 60, 3, 0.1), 1},
    {"snp histograms", snp_shape(12, 500, 3, 0.0), 1},
    {"snp histograms missing", snp_shape(12, 500, 3, 0.15), 1},
    {"snp x100 prior", snp_shape(40, 60, 3, 0.1), 2},
    {"biallelic coded", coded_shape(2, 0.0, 0.1, 0.05), 1},
    {"max2 with single-allele loci", coded_shape(2, 0.3, 0.1, 0.05), 1},
    {"max2 x100 prior", coded_shape(2, 0.3, 0.1, 0.05), 2},
    {"multi-allelic uniform", coded_shape(6, 0.1, 0.1, 0.05), 1},
    {"multi-allelic x100 prior", coded_shape(6, 0.1, 0.1, 0.05), 2},
};

// Total of the installed partition, Scaling 0, one process holding every locus.
double reference_total(const Dataset& d, double& absolute) {
  double total = 0.0;
  absolute = 0.0;
  double lognull = 0.0;
  for (int32_t a = 1; a <= genotypes.nallallele; ++a) {
    const float fm = clusters.allelefm(a);
    lognull += static_cast<double>(fm * std::log(fm));
  }
  for (int32_t k = 1; k <= d.K; ++k) {
    if (partition.clustersize(k) <= 0) {
      total += lognull;
      continue;
    }
    const auto r = testing::reference_cluster(clusters.allelecnt.column(k), clusters.allelefm.data(),
                                              options.FrePrior == 1);
    total += testing::corrected(r.value, r.zeros, d.K);
    absolute += r.absolute;
  }
  return total;
}

void mark_all_dirty() { partition.clusterlogl.fill(0.0); }

TEST(ComputeLogL, FirstCallMatchesThePlainReference) {
  for (const Config& c : kConfigs) {
    SCOPED_TRACE(c.name);
    const Dataset d = testing::random_dataset(3, c.shape);
    InstallOptions io;
    io.FrePrior = c.FrePrior;
    testing::install(d, io);
    double logl = 0.0;
    ComputeLogL(logl);
    double absolute = 0.0;
    const double expected = reference_total(d, absolute);
    EXPECT_NEAR(logl, expected, 2e-6 * absolute);
    for (int32_t k = 1; k <= d.K; ++k) EXPECT_LT(partition.clusterlogl(k), -1e-100);
  }
}

// A move of a member of cluster 2 from cluster 1, held back as updatep leaves a single SNP move
// (updateptype 1): its copies go back into cluster 1's counts and out of cluster 2's, so the trial
// counts the likelihood forms are the counts of the partition as it is.
void hold_back_a_move_into_cluster_2() {
  int32_t i = 1;
  while (partition.ClusterID(i) != 2) ++i;
  const int32_t* words = genotypes.IndivGtype2.column(i);
  for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    const int32_t code = packed::code_in(words, l - layout.mkl1);
    const int64_t a = genotypes.alleleloc(l - 1) + 1;
    clusters.allelecnt(a, 1) += packed::copies_allele1(code);
    clusters.allelecnt(a + 1, 1) += packed::copies_allele2(code);
    clusters.allelecnt(a, 2) -= packed::copies_allele1(code);
    clusters.allelecnt(a + 1, 2) -= packed::copies_allele2(code);
  }
  moves.updateptype = 1;
  moves.deferred_ind = i;
  moves.deferred_from = 1;
  moves.deferred_to = 2;
}

TEST(ComputeLogL, PairPathsGiveTheOneClusterValues) {
  for (const Config& c : kConfigs) {
    for (const int32_t deferred : {0, 1}) {
      if (deferred == 1 && !c.shape.snp) continue;
      SCOPED_TRACE(std::string(c.name) + (deferred ? " deferred move counts" : ""));
      const Dataset d = testing::random_dataset(5, c.shape);
      InstallOptions io;
      io.FrePrior = c.FrePrior;
      testing::install(d, io);
      double full = 0.0;
      ComputeLogL(full);  // D = K = 3: one cluster at a time
      const double v1 = partition.clusterlogl(1), v2 = partition.clusterlogl(2);
      partition.clusterlogl(1) = partition.clusterlogl(2) = 0.0;
      if (deferred == 1) hold_back_a_move_into_cluster_2();
      double pair = 0.0;
      ComputeLogL(pair);
      EXPECT_NEAR(partition.clusterlogl(1), v1, 2e-6 * std::fabs(v1));
      EXPECT_NEAR(partition.clusterlogl(2), v2, 2e-6 * std::fabs(v2));
      EXPECT_NEAR(pair, full, 2e-6 * std::fabs(full));
      EXPECT_EQ(clusters.logfrenum, 2);
      EXPECT_EQ(clusters.logfreid[1], 1);
      EXPECT_EQ(clusters.logfreid[2], 2);
      if (clusters.logfreyes == 0) {
        // Table kernels of the uniform prior: moveallele holds the two clusters' counts.
        EXPECT_TRUE(c.shape.snp || genotypes.minnumallele == 2);
        if (deferred == 0) {
          for (int32_t a = 1; a <= genotypes.nallallele; ++a) {
            ASSERT_EQ(moves.moveallele(a, 1), clusters.allelecnt(a, 1));
            ASSERT_EQ(moves.moveallele(a, 2), clusters.allelecnt(a, 2));
          }
        }
      }
    }
  }
}

// A locus typed in no individual of allele-coded data has no allele at all (its count of allele
// names is 0): it owns no allele position and adds nothing, so the values equal those of the data
// without it, one cluster at a time and in every pair path, and the counts of its neighbour stay.
TEST(ComputeLogL, LocusWithoutAllelesAddsNothing) {
  // (The uniform prior: the fixture draws other priors locus by locus, by locus number.)
  const Config configs[] = {
      {"max2 with single-allele loci", coded_shape(2, 0.3, 0.1, 0.05), 1},
      {"multi-allelic", coded_shape(6, 0.1, 0.1, 0.05), 1},
  };
  constexpr int32_t kEmpty = 7;
  for (const Config& c : configs) {
    SCOPED_TRACE(c.name);
    const Dataset without = testing::random_dataset(23, c.shape);
    Dataset with = without;
    with.L = without.L + 1;
    with.numallele.insert(with.numallele.begin() + (kEmpty - 1), 0);
    with.gt.clear();
    for (int32_t i = 1; i <= without.N; ++i) {
      for (int32_t l = 1; l <= with.L; ++l) {
        with.gt.push_back(l == kEmpty ? std::array<int8_t, 2>{0, 0}
                                      : without.at(i, l < kEmpty ? l : l - 1));
      }
    }
    InstallOptions io;
    io.FrePrior = c.FrePrior;
    std::vector<double> values[2];
    std::vector<int32_t> neighbour[2];
    int idx = 0;
    for (const Dataset* d : {&without, static_cast<const Dataset*>(&with)}) {
      testing::install(*d, io);
      double logl = 0.0;
      ComputeLogL(logl);  // D = K: one cluster at a time
      values[idx].push_back(logl);
      partition.clusterlogl(1) = partition.clusterlogl(2) = 0.0;
      ComputeLogL(logl);  // the pair path of the data
      values[idx].push_back(logl);
      const int32_t next = genotypes.alleleloc(kEmpty - 1) + 1;  // first allele after the gap
      for (int32_t k = 1; k <= 3; ++k) neighbour[idx].push_back(clusters.allelecnt(next, k));
      ++idx;
    }
    EXPECT_EQ(values[1], values[0]);
    EXPECT_EQ(neighbour[1], neighbour[0]);
  }
}

TEST(ComputeLogL, LogarithmKernelsWhenTheTablesCannotCoverTheClusters) {
  // Clusters said to hold millions of members need tables beyond their limits, so the pair path
  // falls back to the kernels that take logarithms (and, for allele-coded data, to the frequency
  // pass). Their values must still equal those of the one-cluster path.
  struct Case {
    const char* name;
    DatasetShape shape;
    int32_t FrePrior;
    int32_t numindiv;
    int32_t updateptype;
  };
  const Case cases[] = {
      {"single logs", snp_shape(40, 60, 3, 0.1), 1, 0, 0},
      {"double logs", snp_shape(40, 60, 3, 0.1), 1, 2500, 0},
      {"single logs, deferred move", snp_shape(40, 60, 3, 0.1), 1, 0, 1},
      {"double logs, deferred move", snp_shape(40, 60, 3, 0.1), 1, 2500, 1},
      {"allelefm, double frequency", snp_shape(40, 60, 3, 0.1), 2, 0, 0},
      {"allelefm, double logs", snp_shape(40, 60, 3, 0.1), 2, 2500, 0},
      {"allelefm, single logs, deferred", snp_shape(40, 60, 3, 0.1), 2, 0, 1},
      {"allelefm, single logs, deferred, complete", snp_shape(40, 60, 3, 0.0), 2, 0, 1},
      {"allelefm, double logs, deferred", snp_shape(40, 60, 3, 0.1), 2, 2500, 1},
      {"frequency pass of allele-coded data", coded_shape(2, 0.3, 0.1, 0.05), 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Dataset d = testing::random_dataset(19, c.shape);
    InstallOptions io;
    io.FrePrior = c.FrePrior;
    testing::install(d, io);
    if (c.numindiv > 0) options.numindiv = c.numindiv;
    double full = 0.0;
    ComputeLogL(full);
    const double v1 = partition.clusterlogl(1), v2 = partition.clusterlogl(2);
    const Array2<double> cache = clusters.logfre;
    partition.clustersize(1) = 2300000;
    partition.clusterlogl(1) = partition.clusterlogl(2) = 0.0;
    if (c.updateptype == 1) hold_back_a_move_into_cluster_2();
    double pair = 0.0;
    ComputeLogL(pair);
    EXPECT_EQ(clusters.logfreyes, 1);
    EXPECT_LT(clusters.logn1.hi(), 4 * 2300000);  // no table covers the clusters
    EXPECT_NEAR(partition.clusterlogl(1), v1, 2e-6 * std::fabs(v1));
    EXPECT_NEAR(partition.clusterlogl(2), v2, 2e-6 * std::fabs(v2));
    for (int32_t a = 1; a <= genotypes.nallallele; ++a) {
      for (int s = 1; s <= 2; ++s) {
        // Single-precision forms lose digits of ln(1 - p) when p is near 1.
        ASSERT_NEAR(clusters.logfre(a, s), cache(a, s), 2e-4) << "allele " << a << " slot " << s;
      }
    }
  }
}

// Moves individual i to cluster `to`, then recounts (the frequency model's job).
void move_individual(const Dataset& d, int32_t i, int32_t to) {
  const int32_t from = partition.ClusterID(i);
  partition.ClusterID(i) = to;
  testing::recount(d);
  partition.clusterlogl(from) = 0.0;
  partition.clusterlogl(to) = 0.0;
}

TEST(ComputeLogL, IncrementalEvaluationEqualsFullRecomputation) {
  for (const Config& c : kConfigs) {
    SCOPED_TRACE(c.name);
    const Dataset d = testing::random_dataset(9, c.shape);
    InstallOptions io;
    io.FrePrior = c.FrePrior;
    testing::install(d, io);
    double logl = 0.0;
    ComputeLogL(logl);
    std::mt19937 rng(1);
    for (int step = 0; step < 6; ++step) {
      const int32_t i = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(d.N));
      const int32_t to = 1 + (partition.ClusterID(i) % d.K);
      move_individual(d, i, to);
      double incremental = 0.0;
      ComputeLogL(incremental);
      mark_all_dirty();
      double full = 0.0;
      ComputeLogL(full);
      EXPECT_NEAR(incremental, full, 2e-6 * std::fabs(full)) << "step " << step;
    }
  }
}

TEST(ComputeLogL, ThreadCountsAgreeAndRepeatExactly) {
  // More than 500 loci per process, so the pair kernels and the one-cluster kernels use threads.
  for (const int32_t FrePrior : {1, 2}) {
    const Dataset d = testing::random_dataset(21, snp_shape(30, 700, 3, 0.05));
    double first = 0.0;
    for (int t = 1; t <= 4; ++t) {
      par_set_threads(t);
      InstallOptions io;
      io.FrePrior = FrePrior;
      io.ompthd = t;
      testing::install(d, io);
      double logl = 0.0, again = 0.0;
      ComputeLogL(logl);
      partition.clusterlogl(2) = partition.clusterlogl(3) = 0.0;
      double pair = 0.0;
      ComputeLogL(pair);
      partition.clusterlogl(2) = partition.clusterlogl(3) = 0.0;
      ComputeLogL(again);
      EXPECT_EQ(pair, again) << "threads " << t;
      if (t == 1) first = logl;
      EXPECT_NEAR(logl, first, 1e-10 * std::fabs(first)) << "threads " << t;
      EXPECT_NEAR(pair, first, 2e-6 * std::fabs(first)) << "threads " << t;
    }
    par_set_threads(1);
  }
}

// The divisor of a cluster of n members, written out from its definition.
double expected_divisor(int32_t S, int32_t n, int32_t N, float missfre, float avgna) {
  const float c1 = S <= 3 ? 0.00625f : 0.025f, c2 = S <= 3 ? 1.00625f : 1.025f;
  const float e = std::pow(static_cast<float>(S), 1.05f) * c1 + c2;
  const double r = 1.0 / static_cast<double>(static_cast<float>(N) + std::sqrt(static_cast<float>(N)));
  const float frac = 1.0f / (static_cast<float>(n) + 18.0f);
  double x = (std::pow(static_cast<double>(n), static_cast<double>(e) - static_cast<double>(frac)) + 0.25) * r;
  if (missfre > 0.55f) x *= static_cast<double>(std::pow(missfre, 3.5f / avgna + 1.25f) * static_cast<float>(S) + 1.0f);
  if (S >= 2) {
    x *= static_cast<double>(static_cast<float>(S - 2) * 0.02f + 0.0625f);
  } else {
    x = std::pow(x, static_cast<double>(0.045f)) * 0.0625;
  }
  return (S + 1) + S * std::pow(1.0 / (n + 1.25), 2.5) + 0.5 * static_cast<double>(avgna) * std::exp(x);
}

TEST(ComputeLogL, ScalingDividesEachClusterAndLiftsSingletons) {
  DatasetShape shape = snp_shape(40, 50, 4, 0.0);
  Dataset d = testing::random_dataset(13, shape);
  for (int32_t i = 1; i <= d.N; ++i) d.cluster[static_cast<size_t>(i) - 1] = i == 1 ? 4 : 1 + (i % 3);
  for (const float missfre : {0.0f, 0.6f}) {
    testing::install(d);
    inbreeding.missfre = missfre;
    double plain = 0.0;
    ComputeLogL(plain);
    std::vector<double> unscaled(5);
    for (int k = 1; k <= 4; ++k) unscaled[static_cast<size_t>(k)] = partition.clusterlogl(k);
    const double lognull = likelihood_lognull();
    for (int32_t S = 1; S <= 4; ++S) {
      SCOPED_TRACE("Scaling " + std::to_string(S) + " missfre " + std::to_string(missfre));
      options.Scaling = S;
      mark_all_dirty();
      double logl = 0.0;
      ComputeLogL(logl);
      double total = 0.0;
      for (int32_t k = 1; k <= 4; ++k) {
        const int32_t n = partition.clustersize(k);
        double expected = unscaled[static_cast<size_t>(k)] /
                          expected_divisor(S, n, d.N, missfre, genotypes.avgna);
        if (n == 1) expected += lognull;  // 5 K = 20 < N = 40
        EXPECT_NEAR(partition.clusterlogl(k), expected, 1e-12 * std::fabs(expected)) << "cluster " << k;
        total += partition.clusterlogl(k);
      }
      EXPECT_NEAR(logl, total, 1e-9 * std::fabs(total));
    }
  }
}

TEST(ComputeLogL, KnownPopulationPenaltyCountsConflictingPairsInDirtyClusters) {
  struct Case {
    const char* name;
    int32_t flagged;          // individuals 1..flagged carry the flag
    std::vector<int32_t> src; // their sources
    std::vector<int32_t> cid; // their clusters
    double expected;
  };
  const Case cases[] = {
      {"one flagged: no penalty", 1, {1}, {1}, 0.0},
      {"same source, different clusters", 2, {1, 1}, {1, 2}, -1000.0},
      {"same source, same cluster", 2, {1, 1}, {1, 1}, 0.0},
      {"different sources, same cluster", 2, {1, 2}, {1, 1}, -1000.0},
      {"no source, same cluster", 2, {0, 0}, {2, 2}, -1000.0},
      {"three flagged", 3, {1, 1, 2}, {1, 2, 2}, -2000.0},
  };
  const Dataset d = testing::random_dataset(2, snp_shape(12, 20, 2, 0.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::install(d);
    double base = 0.0;
    ComputeLogL(base);
    for (int32_t i = 1; i <= c.flagged; ++i) {
      sample.PopFlag(i) = 1;
      sample.source(i) = c.src[static_cast<size_t>(i) - 1];
      partition.ClusterID(i) = c.cid[static_cast<size_t>(i) - 1];
    }
    sample.numpopflag1 = c.flagged;
    testing::recount(d);
    mark_all_dirty();
    double unflagged = 0.0;
    const int32_t saved = sample.numpopflag1;
    sample.numpopflag1 = 0;
    ComputeLogL(unflagged);
    sample.numpopflag1 = saved;
    mark_all_dirty();
    double logl = 0.0;
    ComputeLogL(logl);
    EXPECT_NEAR(logl - unflagged, c.expected, 1e-6);
    // Pairs with a member in a clean cluster are not counted.
    double clean = 0.0;
    ComputeLogL(clean);
    EXPECT_NEAR(clean, unflagged, 1e-6);
  }
}

TEST(ComputeLogL, EmptyClustersAddTheNullValueAndStayDirty) {
  DatasetShape shape = snp_shape(20, 30, 3, 0.0);
  shape.empty_last_cluster = true;
  const Dataset d = testing::random_dataset(4, shape);
  testing::install(d);
  double logl = 0.0;
  ComputeLogL(logl);
  double expected_lognull = 0.0;
  for (int32_t a = 1; a <= genotypes.nallallele; ++a) expected_lognull += static_cast<double>(0.5f * std::log(0.5f));
  EXPECT_DOUBLE_EQ(likelihood_lognull(), expected_lognull);
  EXPECT_EQ(partition.clusterlogl(3), 0.0);
  EXPECT_NEAR(logl, partition.clusterlogl(1) + partition.clusterlogl(2) + expected_lognull, 1e-9);
  // A move between the two others still evaluates three clusters, one at a time.
  move_individual(d, 1, 2);
  double after = 0.0;
  ComputeLogL(after);
  EXPECT_EQ(clusters.logfrenum, 3);
  EXPECT_EQ(clusters.logfreid[3], 3);
  // No dirty cluster but the empty one stays dirty: D = 1, the total is unchanged.
  double again = 0.0;
  ComputeLogL(again);
  EXPECT_EQ(again, after);
  EXPECT_EQ(clusters.logfrenum, 1);
}

TEST(ComputeLogL, NoDirtyClusterSumsTheCache) {
  const Dataset d = testing::random_dataset(8, snp_shape(20, 30, 2, 0.0));
  testing::install(d);
  double logl = 0.0;
  ComputeLogL(logl);
  clusters.logfreid[1] = 42;
  double again = 0.0;
  ComputeLogL(again);
  EXPECT_EQ(again, logl);
  EXPECT_EQ(clusters.logfrenum, 0);
}

TEST(ComputeLogL, OneClusterProgressTextAndCache) {
  const Dataset d = testing::random_dataset(6, snp_shape(10, 12, 1, 0.0));
  testing::install(d);
  layout.thd0q = true;
  ::testing::internal::CaptureStdout();
  double logl = 0.0;
  ComputeLogL(logl);
  layout.thd0q = false;
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\r  1\r  Done on populations, 1 to 1" + std::string(18, ' ') + "\n");
  const auto ref = testing::reference_cluster(clusters.allelecnt.column(1), clusters.allelefm.data(), true);
  EXPECT_NEAR(logl, testing::corrected(ref.value, ref.zeros, 1), 1e-9);
  // The cache holds ln p of every allele of the single cluster.
  for (int32_t a = 1; a <= genotypes.nallallele; a += 2) {
    const double x = clusters.allelecnt(a, 1), y = clusters.allelecnt(a + 1, 1);
    EXPECT_NEAR(clusters.logfre(a, 1), std::log((x + 0.5) / (x + y + 1.0)), 1e-12);
    EXPECT_NEAR(clusters.logfre(a + 1, 1), std::log((y + 0.5) / (x + y + 1.0)), 1e-12);
  }
}

TEST(ComputeLogL, ValueThatIsNotALogLikelihoodStopsAtOnce) {
  const Dataset d = testing::random_dataset(6, snp_shape(10, 12, 2, 0.0));
  testing::install(d);
  double logl = 0.0;
  ComputeLogL(logl);
  clusters.allelefm(3) = std::numeric_limits<float>::quiet_NaN();
  options.FrePrior = 2;
  clusters.iallelefm.resize(1, genotypes.nallallele, 50);
  partition.clusterlogl(1) = 0.0;
  partition.clusterlogl(2) = -1.0;
  layout.thd0q = true;
  ::testing::internal::CaptureStdout();
  testing::expect_fatal_stop(
      [&] { ComputeLogL(logl); },
      "Error computing LogLikelihood in subroutine ComputeLogL by MPI process 0!\n"
      "Please report the issue to the grelvantor maintainers "
      "(grelvantor-maintainers@lists.example.org)\n"
      "Sorry for the inconvenience & thanks a lot for the help!",
      "");
  const std::string out = ::testing::internal::GetCapturedStdout();
  layout.thd0q = false;
  EXPECT_NE(out.find("\nLogLikelihood = "), std::string::npos);
}

}  // namespace
}  // namespace grelvantor
