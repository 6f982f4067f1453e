// Kernels of allele-coded data: against the plain reference, single-allele loci, the frequency
// pass, and the single-move shortcut of multi_cols after scripted moves.
#include <gtest/gtest.h>

#include <cmath>

#include "likelihood/kernels.h"
#include "likelihood/likelihood.h"
#include "likelihood/likelihood_fixture.h"

namespace grelvantor {
namespace {

using testing::Dataset;
using testing::DatasetShape;

// Checks the allele-coded likelihood kernels against a plain reference, against a hand-computed
// log pass, and checks the single-move shortcut of multi_cols against a full recompute. Each test
// builds a random data set of 30 individuals, 25 loci and 3 clusters through coded and installs it
// into the global genotypes, clusters, partition, layout and options. input_for then gathers
// pointers from those globals into a CodedInput. The kernels run with a team of one or more
// members, and total_of adds the per-member partials. The shortcut tests need this order: install,
// ComputeLogL or ensure_tables, fill_allelep, scripted_single_move, then the kernel or driver.
DatasetShape coded(int32_t maxallele, double single_share) {
  DatasetShape s;
  s.N = 30;
  s.L = 25;
  s.K = 3;
  s.snp = false;
  s.maxallele = maxallele;
  s.single_share = single_share;
  s.missing = 0.1;
  s.half_missing = 0.1;
  return s;
}

// Grows logn1 to index upto and fills only the new entries with log(i + 1), keeping the ones
// already there: from hi 2 to upto 5 it sets t(3) = log 4, t(4) = log 5 and t(5) = log 6.
void ensure_tables(int64_t upto) {
  Array1<double>& t = clusters.logn1;
  const int64_t old = t.hi();
  t.grow(upto);
  for (int64_t i = old + 1; i <= upto; ++i) t(i) = std::log(i + 1.0);
}

// Counts come from clusters k1 and k2, but the log frequencies are always written to logfre
// columns 1 and 2, so later checks read columns 1 and 2 whatever k1 and k2 are. G is twice the
// larger of the two cluster sizes.
CodedInput input_for(int32_t k1, int32_t k2) {
  const GenotypeStore& gs = genotypes;
  CodedInput in;
  in.nloci = layout.mkl2 - layout.mkl1 + 1;
  in.numallele = &gs.numallele(layout.mkl1);
  in.alleleoff = gs.alleleloc.data();
  in.count[0] = clusters.allelecnt.column(k1);
  in.count[1] = clusters.allelecnt.column(k2);
  in.allelefm = clusters.allelefm.data();
  // Without an allocated iallelefm the kernel gets a null pointer.
  in.iallelefm = clusters.iallelefm.allocated() ? clusters.iallelefm.data() : nullptr;
  in.logn1 = clusters.logn1.data();
  in.L = clusters.logn1.hi();
  in.G = 2 * std::max(partition.clustersize(k1), partition.clustersize(k2));
  in.FrePrior = options.FrePrior;
  in.logfre[0] = clusters.logfre.column(1);
  in.logfre[1] = clusters.logfre.column(2);
  // locus3 and numgene3 are set only when allocated; otherwise CodedInput keeps its defaults.
  if (gs.locus3.allocated()) in.locus3 = &gs.locus3(layout.mkl1);
  if (clusters.numgene3.allocated()) {
    in.numgene3[0] = clusters.numgene3.column(k1);
    in.numgene3[1] = clusters.numgene3.column(k2);
  }
  return in;
}

// Adds each member's sum and zero count per cluster; an empty list gives a default PairPartial.
PairPartial total_of(const std::vector<PairPartial>& parts) {
  PairPartial t;
  for (const auto& p : parts) {
    for (int c = 0; c < 2; ++c) {
      t.sum[c] += p.sum[c];
      t.zeros[c] += p.zeros[c];
    }
  }
  return t;
}

TEST(AlleleCodedKernels, MatchThePlainReferenceWithAndWithoutTables) {
  struct Case {
    const char* name;
    int32_t maxallele;
    int32_t FrePrior;
    CodedKernel kernel;
    bool tables;
  };
  // The max2 kernels get two-allele data and multi_cols five alleles; each prior is run with the
  // tables grown to 20000 and with L cut to 2, which the case names call logs.
  const Case cases[] = {
      {"max2_cols_tab", 2, 1, CodedKernel::max2_cols_tab, true},
      {"max2_cols_tabfm", 2, 2, CodedKernel::max2_cols_tabfm, true},
      {"multi_cols uniform, tables", 5, 1, CodedKernel::multi_cols, true},
      {"multi_cols uniform, logs", 5, 1, CodedKernel::multi_cols, false},
      {"multi_cols x100, tables", 5, 2, CodedKernel::multi_cols, true},
      {"multi_cols x100, logs", 5, 2, CodedKernel::multi_cols, false},
  };
  for (const Case& c : cases) {
    // Team 3 also passes true as the last argument, so the kernel's partials are split across
    // members and must add up to the team-1 result.
    for (const int team : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + " team " + std::to_string(team));
      const Dataset d = testing::random_dataset(17, coded(c.maxallele, 0.25));
      testing::InstallOptions io;
      io.FrePrior = c.FrePrior;
      testing::install(d, io);
      if (c.tables) ensure_tables(20000);
      const int32_t nall = genotypes.nallallele;
      CodedInput in = input_for(1, 3);
      if (!c.tables) in.L = 2;
      const auto parts = run_coded_kernel(c.kernel, in, team, team > 1);
      const PairPartial t = total_of(parts);
      for (int s = 0; s < 2; ++s) {
        const int32_t k = s == 0 ? 1 : 3;
        const auto ref = testing::reference_cluster(clusters.allelecnt.column(k), clusters.allelefm.data(),
                                                    c.FrePrior == 1);
        // The tolerance scales with the reference's absolute magnitude, since the signed value can
        // cancel near zero.
        EXPECT_NEAR(t.sum[s], ref.value, 2e-6 * ref.absolute);
        EXPECT_EQ(t.zeros[s], ref.zeros);
        for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
          const int32_t o = genotypes.alleleloc(l - 1);
          // alleleloc(l - 1) is the offset just before locus l's alleles, so o + 1 is its first
          // allele.
          if (genotypes.numallele(l) == 1) {
            // A locus with one allele: frequency 1 in both clusters, count set to 1.
            EXPECT_EQ(clusters.logfre(o + 1, s + 1), 0.0);
            EXPECT_EQ(clusters.allelecnt(o + 1, k), 1);
          }
        }
      }
      (void)nall;
    }
  }
}

TEST(AlleleCodedKernels, LogpassTakesTheLogarithmsOfTheFilledFrequencies) {
  // Expected sums weight each log frequency by count plus allelefm: entry 0 gives (1 + 0.5) log
  // 0.25, and entry 2, frequency 1.0, adds zero whatever its weight.
  const int64_t n = 7;
  std::vector<double> f = {0.25, 0.75, 1.0, 0.5, 0.5, 0.1, 0.9};
  std::vector<double> g = {0.5, 0.5, 1.0, 0.2, 0.8, 0.3, 0.7};
  std::vector<int32_t> c1 = {1, 3, 1, 0, 0, 0, 4}, c2 = {2, 2, 1, 1, 3, 1, 2};
  std::vector<float> fm = {0.5f, 0.5f, 0.999995f, 0.5f, 0.5f, 0.5f, 0.5f};
  std::vector<double> lf1(n), lf2(n);
  LogpassInput in;
  in.freq[0] = f.data();
  in.freq[1] = g.data();
  in.count[0] = c1.data();
  in.count[1] = c2.data();
  in.allelefm = fm.data();
  in.logfre[0] = lf1.data();
  in.logfre[1] = lf2.data();
  for (const int team : {1, 2, 4}) {
    const PairPartial t = total_of(run_logpass_kernel(in, n, team, team > 1));
    double e1 = 0.0, e2 = 0.0;
    for (int64_t a = 0; a < n; ++a) {
      e1 += (c1[static_cast<size_t>(a)] + static_cast<double>(fm[static_cast<size_t>(a)])) * std::log(f[static_cast<size_t>(a)]);
      e2 += (c2[static_cast<size_t>(a)] + static_cast<double>(fm[static_cast<size_t>(a)])) * std::log(g[static_cast<size_t>(a)]);
      // Only the first stream's stored logarithms are checked exactly; the second is covered by
      // its sum.
      EXPECT_EQ(lf1[static_cast<size_t>(a)], std::log(f[static_cast<size_t>(a)]));
    }
    EXPECT_NEAR(t.sum[0], e1, 1e-12);
    EXPECT_NEAR(t.sum[1], e2, 1e-12);
  }
}

// Log frequencies of every cluster in AlleleP, single precision, from the counts.
void fill_allelep(int32_t nprowcol) {
  // nprowcol of 1 or more stores AlleleP cluster by allele, anything else allele by cluster. Loci
  // with fewer than three alleles are left at 0.
  const int32_t K = context.numpop, nall = genotypes.nallallele;
  context.nprowcol = nprowcol;
  if (nprowcol >= 1) {
    clusters.AlleleP.resize(1, K, 1, nall, 0.0f);
  } else {
    clusters.AlleleP.resize(1, nall, 1, K, 0.0f);
  }
  for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    const int32_t m = genotypes.numallele(l);
    if (m < 3) continue;
    const int32_t o = genotypes.alleleloc(l - 1);
    for (int32_t k = 1; k <= K; ++k) {
      const double n = clusters.numgene3(genotypes.locus3(l), k);
      for (int32_t a = o + 1; a <= o + m; ++a) {
        // With four alleles, count 2, gene count 10 and FrePrior 1, v = log((2 + 0.25) / 10) = log
        // 0.225, rounded to float.
        const double alpha = options.FrePrior == 1 ? 1.0 / m : static_cast<double>(clusters.allelefm(a));
        const float v = static_cast<float>(std::log((clusters.allelecnt(a, k) + alpha) / n));
        if (nprowcol >= 1) {
          clusters.AlleleP(k, a) = v;
        } else {
          clusters.AlleleP(a, k) = v;
        }
      }
    }
  }
}

// Moves individual i to cluster `to` as a single block move leaves it: counts, gene counts,
// idplus, indgene and indgene2.
void scripted_single_move(const Dataset& d, int32_t i, int32_t to) {
  // Writing ClusterID and then recounting puts every count in the moved state before idplus marks
  // the gaining cluster.
  partition.ClusterID(i) = to;
  testing::recount(d);
  moves.idplus = to;
  for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    // Every locus is first cleared so that loci with two or fewer alleles report no moved genes;
    // for the others, indgene counts the positive entries of the genotype pair.
    moves.indgene(l) = 0;
    if (genotypes.numallele(l) <= 2) continue;
    const auto& p = d.at(i, l);
    moves.indgene2(1, l) = p[0];
    moves.indgene2(2, l) = p[1];
    moves.indgene(l) = static_cast<int8_t>((p[0] > 0) + (p[1] > 0));
  }
}

TEST(AlleleCodedKernels, SingleMoveShortcutEqualsTheFullRecomputeUpToSinglePrecision) {
  // Kinds of genotype the moved individuals had at the multi-allelic loci: homozygous,
  // heterozygous, one allele missing, missing; every kind must have been exercised.
  int kinds[4] = {0, 0, 0, 0};
  for (const int32_t FrePrior : {1, 2}) {
    for (const bool tables : {true, false}) {
      for (int32_t i = 1; i <= 8; ++i) {
        SCOPED_TRACE("prior " + std::to_string(FrePrior) + (tables ? " tables" : " logs") +
                     " individual " + std::to_string(i));
        DatasetShape sh = coded(6, 0.1);
        const Dataset d = testing::random_dataset(23, sh);
        testing::InstallOptions io;
        io.FrePrior = FrePrior;
        testing::install(d, io);
        ensure_tables(20000);
        fill_allelep(0);
        const int32_t from = partition.ClusterID(i);
        // Individuals of cluster 3 are skipped, and the rest move one way or the other between 1
        // and 2.
        if (from == 3) continue;  // the move must be between clusters 1 and 2
        const int32_t to = from == 1 ? 2 : 1;  // both directions between clusters 1 and 2
        scripted_single_move(d, i, to);
        CodedInput in = input_for(1, 2);
        if (!tables) in.L = 2;
        in.gainer = to == 1 ? 1 : 2;
        in.indgene = &moves.indgene(layout.mkl1);
        in.indgene2 = &moves.indgene2(1, layout.mkl1);
        // Stride 1 and the columns of cluster 1 and 2 match the allele-by-cluster layout built by
        // fill_allelep(0).
        in.allelep[0] = &clusters.AlleleP(1, 1);
        in.allelep[1] = &clusters.AlleleP(1, 2);
        in.allelep_stride = 1;
        // The shortcut runs first, with a team of 2, and logfre is copied at once because the full
        // recompute below overwrites it.
        const PairPartial shortcut = total_of(run_coded_kernel(CodedKernel::multi_cols, in, 2, true));
        const Array2<double> cache = clusters.logfre;
        // gainer 0 makes multi_cols recompute every allele.
        in.gainer = 0;
        const PairPartial full = total_of(run_coded_kernel(CodedKernel::multi_cols, in, 1, false));
        for (int c = 0; c < 2; ++c) {
          EXPECT_NEAR(shortcut.sum[c], full.sum[c], 1e-5 * std::fabs(full.sum[c]));
          EXPECT_EQ(shortcut.zeros[c], full.zeros[c]);
        }
        for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
          if (genotypes.numallele(l) < 3) continue;
          const int32_t o = genotypes.alleleloc(l - 1);
          const auto& p = d.at(i, l);
          // Kind index: second allele missing gives 3, first missing 2, equal alleles 0
          // (homozygous), otherwise 1.
          ++kinds[p[1] <= 0 ? 3 : p[0] <= 0 ? 2 : p[0] == p[1] ? 0 : 1];
          for (int32_t a = 1; a <= genotypes.numallele(l); ++a) {
            // Only alleles the individual carries, at a locus with its second allele present,
            // count as moved.
            const bool moved = p[1] > 0 && (a == p[0] || a == p[1]);
            for (int c = 1; c <= 2; ++c) {
              if (moved) {
                // Recomputed alleles are exact.
                EXPECT_EQ(cache(o + a, c), clusters.logfre(o + a, c));
              } else if (p[1] <= 0) {
                // Missing at the locus: no shift, the widened AlleleP itself.
                EXPECT_EQ(cache(o + a, c), static_cast<double>(clusters.AlleleP(o + a, c)));
              } else {
                // Other alleles come from the float AlleleP, so they agree only to about single
                // precision.
                EXPECT_NEAR(cache(o + a, c), clusters.logfre(o + a, c), 2e-6);
              }
            }
          }
        }
      }
    }
  }
  // Fails if the random data never produced one of the four genotype kinds among the moved
  // individuals.
  for (const int n : kinds) EXPECT_GT(n, 0);
}

// A search that reassigns by relatedness alone does not keep AlleleP up to date, so a single move
// must not be evaluated from it: the value equals the full recompute exactly, whatever AlleleP
// holds.
TEST(AlleleCodedKernels, NoShortcutWhenTheSearchDoesNotKeepTheFrequencies) {
  // Setting AlleleP to -3 after filling makes it disagree with the counts, so any use of it would
  // show in the result.
  const Dataset d = testing::random_dataset(29, coded(5, 0.1));
  testing::install(d);
  double logl = 0.0;
  ComputeLogL(logl);
  fill_allelep(0);
  clusters.AlleleP.fill(-3.0f);  // frequencies of some earlier partition
  // The scripted move takes individual 2 from cluster 2 to cluster 3.
  ASSERT_EQ(partition.ClusterID(2), 2);
  scripted_single_move(d, 2, 3);
  options.qfindmthd = 1;
  // Both clusters' stored log-likelihoods are zeroed before each ComputeLogL so the two calls
  // start from the same state.
  partition.clusterlogl(2) = partition.clusterlogl(3) = 0.0;
  double moved = 0.0;
  ComputeLogL(moved);
  // idplus 0 marks no single move, which gives the full recompute.
  moves.idplus = 0;
  partition.clusterlogl(2) = partition.clusterlogl(3) = 0.0;
  double full = 0.0;
  ComputeLogL(full);
  options.qfindmthd = 0;
  // Exact equality: the result must not depend on the stale AlleleP at all.
  EXPECT_EQ(moved, full);
}

TEST(AlleleCodedKernels, DriverShortcutInBothLayoutsOfTheFrequencyTable) {
  for (const int32_t nprowcol : {0, 1}) {
    SCOPED_TRACE("layout " + std::to_string(nprowcol));
    const Dataset d = testing::random_dataset(29, coded(5, 0.1));
    testing::install(d);
    double logl = 0.0;
    ComputeLogL(logl);
    fill_allelep(nprowcol);
    ASSERT_EQ(partition.ClusterID(2), 2);
    scripted_single_move(d, 2, 3);
    partition.clusterlogl(2) = partition.clusterlogl(3) = 0.0;
    double shortcut = 0.0;
    ComputeLogL(shortcut);
    moves.idplus = 0;
    partition.clusterlogl(2) = partition.clusterlogl(3) = 0.0;
    double full = 0.0;
    ComputeLogL(full);
    // Both AlleleP layouts must give the full value to single precision.
    EXPECT_NEAR(shortcut, full, 1e-5 * std::fabs(full));
  }
}

}  // namespace
}  // namespace grelvantor
