// The count update's paths on small hand-made moves: tally bases, the general path for large or
// mixed moves, the single-individual list, the deferred single SNP move, the exchange of two SNP
// individuals and its reversal.
#include <gtest/gtest.h>

#include <cmath>

#include "freqmodel/fixture.h"
#include "freqmodel/freqmodel.h"
#include "freqmodel/search_model.h"

namespace grelvantor {
namespace {

using freqtest::Dataset;
using freqtest::Move;

// SNP data of n individuals at 3 loci: locus 1 homozygous for allele 1 in everyone, locus 2 a
// mix, locus 3 missing in individuals 1..n/2 and heterozygous in the others.
Dataset three_snps(int32_t n) {
  Dataset d;
  d.n = n;
  d.loci = 3;
  d.numallele = {2, 2, 2};
  for (int32_t i = 1; i <= n; ++i) {
    d.code.push_back(1);
    d.code.push_back(static_cast<int8_t>(1 + i % 3));
    d.code.push_back(i <= n / 2 ? 0 : 3);
  }
  return d;
}

// Moves individuals 1..g from cluster 1 to cluster 2 (everyone starts in cluster 1).
Move first_to_second(int32_t g, int32_t blockmove) {
  Move m;
  for (int32_t i = 1; i <= g; ++i) {
    m.who.push_back(i);
    m.from.push_back(1);
    m.to.push_back(2);
  }
  m.blockmove = blockmove;
  return m;
}

void start(const Dataset& d, int32_t K) {
  options.FrePrior = 1;
  freqtest::install(d, 1, d.loci);
  freqtest::setup_run(K, 0);
  for (int32_t i = 1; i <= d.n; ++i) partition.ClusterID(i) = 1;
  initialp(0);
}

void expect_counts_of(const Dataset& d, int32_t K) {
  const freqtest::Counts want = freqtest::recount(d, partition.ClusterID, K);
  const freqtest::Counts got = freqtest::held_counts();
  EXPECT_EQ(got.size, want.size);
  EXPECT_EQ(got.allelecnt, want.allelecnt);
  EXPECT_EQ(got.numgene3, want.numgene3);
}

void apply_to_partition(const Move& m) {
  for (size_t i = 0; i < m.who.size(); ++i) partition.ClusterID(m.who[i]) = m.to[i];
}

// 63 movers tally from 0 and 64 from -127; an allele none of them carries keeps its base and
// leaves both clusters' counts unchanged.
TEST(Updatep, TallyBaseByGroupSize) {
  const Dataset d = three_snps(140);
  for (int32_t g : {2, 63, 64, 127}) {
    SCOPED_TRACE(g);
    start(d, 2);
    const int32_t base = g >= 64 ? -127 : 0;
    const Move m = first_to_second(g, 1);
    freqtest::load_move(m);
    updatep(g, 1, 0.9, 1);
    EXPECT_EQ(moves.updateptype, 0);
    EXPECT_EQ(moves.k3n1na, -1);
    EXPECT_EQ(moves.idplus, 0);
    EXPECT_EQ(moves.indallele(1), base + 2 * g);  // everyone homozygous for allele 1 at locus 1
    EXPECT_EQ(moves.indallele(2), base);          // nobody carries allele 2 there
    EXPECT_EQ(clusters.allelecnt(2, 1), 0);
    EXPECT_EQ(clusters.allelecnt(2, 2), 0);
    const int32_t carriers = std::max(0, g - 70);  // heterozygotes at locus 3 among the movers
    EXPECT_EQ(moves.indallele(5), base + carriers);
    apply_to_partition(m);
    expect_counts_of(d, 2);
  }
}

// 128 movers with the block flag take the general path and leave the tally alone; so does a
// mixed group, which still builds its tally from the base.
TEST(Updatep, LargeAndMixedGroupsTakeTheGeneralPath) {
  const Dataset d = three_snps(140);
  start(d, 3);
  moves.indallele.fill(55);
  Move m = first_to_second(128, 1);
  freqtest::load_move(m);
  updatep(128, 1, 0.9, 1);
  EXPECT_EQ(moves.updateptype, 0);
  EXPECT_EQ(moves.k3n1na, -1);
  for (int64_t a = 1; a <= genotypes.nallallele; ++a) EXPECT_EQ(moves.indallele(a), 55);
  apply_to_partition(m);
  expect_counts_of(d, 3);

  start(d, 3);
  m = first_to_second(10, 1);
  m.to[9] = 3;  // one mover goes elsewhere
  freqtest::load_move(m);
  updatep(10, 1, 0.9, 1);
  EXPECT_EQ(moves.updateptype, 0);
  EXPECT_EQ(moves.k3n1na, -1);
  EXPECT_EQ(moves.indallele(1), 20);
  EXPECT_EQ(moves.indallele(2), 0);
  apply_to_partition(m);
  expect_counts_of(d, 3);

  // Nothing to move: only the bookkeeping is reset.
  moves.updateptype = 2;
  moves.k3n1na = 4;
  moves.idplus = 3;
  const auto counts = clusters.allelecnt.vec();
  updatep(0, 1, 0.9, 1);
  EXPECT_EQ(moves.updateptype, 0);
  EXPECT_EQ(moves.k3n1na, -1);
  EXPECT_EQ(moves.idplus, 0);
  EXPECT_EQ(clusters.allelecnt.vec(), counts);
}

// A single non-SNP individual, homozygous at locus 1, heterozygous at locus 2, missing one allele
// at locus 3 and missing entirely at locus 4 (both multi-allelic), monomorphic locus 5: list
// entries in locus order, genes moved at the loci of three or more alleles, its destination.
TEST(Updatep, SingleGeneralIndividualRecordsItsChanges) {
  Dataset d;
  d.snp = false;
  d.n = 3;
  d.loci = 5;
  d.numallele = {2, 3, 4, 3, 1};
  d.pair = {{2, 2}, {1, 3}, {0, 4}, {0, 0}, {1, 1},  // individual 1
            {1, 2}, {2, 2}, {1, 1}, {1, 2}, {1, 1},
            {1, 1}, {3, 3}, {2, 3}, {3, 3}, {1, 1}};
  start(d, 3);
  moves.indgene.fill(9);
  const Move m = first_to_second(1, 1);
  freqtest::load_move(m);
  updatep(1, 1, 0.9, 1);
  EXPECT_EQ(moves.updateptype, 0);
  EXPECT_EQ(moves.idplus, 2);
  ASSERT_EQ(moves.k3n1na, 4);
  // Positions: locus 1 -> 1..2, locus 2 -> 3..5, locus 3 -> 6..9, locus 4 -> 10..12, locus 5 -> 13.
  const int32_t want_pos[] = {2, 3, 5, 9};
  const int8_t want_copies[] = {2, 1, 1, 1};
  for (int e = 1; e <= 4; ++e) {
    EXPECT_EQ(moves.k3n1la(e), want_pos[e - 1]) << e;
    EXPECT_EQ(moves.k3n1ln(e), want_copies[e - 1]) << e;
  }
  EXPECT_EQ(moves.indgene(1), 0);
  EXPECT_EQ(moves.indgene(2), 2);
  EXPECT_EQ(moves.indgene(3), 1);
  EXPECT_EQ(moves.indgene(4), 0);
  EXPECT_EQ(moves.indgene2(1, 3), 0);
  EXPECT_EQ(moves.indgene2(2, 3), 4);
  EXPECT_EQ(moves.indgene2(1, 4), 0);
  EXPECT_EQ(moves.indgene2(2, 4), 0);
  apply_to_partition(m);
  expect_counts_of(d, 3);
}

// Single SNP individual: a ratio of exactly 1/2 changes the counts (path 2); just below it the
// move is held back (path 1): the counts stay, the trial counts of both clusters written out on
// demand are those after the move (column 1 for the smaller index), and committing the move gives
// the recount.
TEST(Updatep, SingleSnpIndividualByRatio) {
  const Dataset d = three_snps(6);
  for (int32_t dest : {1, 3}) {
    for (double ratio : {0.5, std::nextafter(0.5, 0.0)}) {
      SCOPED_TRACE(::testing::Message() << "destination " << dest << " ratio " << ratio);
      start(d, 3);
      for (int32_t i = 1; i <= 6; ++i) partition.ClusterID(i) = 2;
      initialp(0);
      const auto before = clusters.allelecnt.vec();
      Move m;
      m.who = {4};
      m.from = {2};
      m.to = {dest};
      m.blockmove = 1;
      freqtest::load_move(m);
      updatep(1, 1, ratio, 1);
      apply_to_partition(m);
      if (ratio == 0.5) {
        EXPECT_EQ(moves.updateptype, 2);
        expect_counts_of(d, 3);
      } else {
        EXPECT_EQ(moves.updateptype, 1);
        EXPECT_EQ(moves.deferred_ind, 4);
        EXPECT_EQ(moves.deferred_from, 2);
        EXPECT_EQ(moves.deferred_to, dest);
        EXPECT_EQ(clusters.allelecnt.vec(), before);
        const freqtest::Counts want = freqtest::recount(d, partition.ClusterID, 3);
        fill_deferred_trial_counts();
        EXPECT_EQ(clusters.allelecnt.vec(), before);
        const int32_t dest_column = dest < 2 ? 1 : 2;
        for (int64_t a = 1; a <= 6; ++a) {
          EXPECT_EQ(moves.moveallele(a, dest_column), want.allelecnt[static_cast<size_t>((dest - 1) * 6 + a - 1)]);
          EXPECT_EQ(moves.moveallele(a, 3 - dest_column), want.allelecnt[static_cast<size_t>(6 + a - 1)]);
        }
        EXPECT_EQ(partition.clustersize(dest), 1);
        commit_deferred_move();
        expect_counts_of(d, 3);
      }
    }
  }
}

// Two SNP individuals that trade clusters: one pass through the combined codes (path 3), sizes
// unchanged, counts as after two single moves; with the first one's codes preloaded the general
// path does the same, and its reversal then runs through the exchange path.
TEST(Updatep, ExchangeOfTwoSnpIndividuals) {
  const Dataset d = freqtest::random_snp(8, 37, 0.2, 77);
  for (bool preloaded : {false, true}) {
    SCOPED_TRACE(preloaded);
    start(d, 2);
    for (int32_t i = 5; i <= 8; ++i) partition.ClusterID(i) = 2;
    initialp(0);
    const auto sizes = partition.clustersize.vec();
    const auto before = clusters.allelecnt.vec();
    Move m;
    m.who = {2, 7};
    m.from = {1, 2};
    m.to = {2, 1};
    m.preloaded = preloaded;
    freqtest::load_move(m);
    updatep(2, 0, 0.9, 1);
    EXPECT_EQ(moves.updateptype, preloaded ? 0 : 3);
    EXPECT_EQ(moves.moveindgtypeq, 0);
    EXPECT_EQ(partition.clustersize.vec(), sizes);
    if (!preloaded) {
      for (int32_t l = 1; l <= 37; ++l)
        EXPECT_EQ(moves.moveindgtype(l), d.snp_code(2, l) + 4 * d.snp_code(7, l)) << l;
    }
    apply_to_partition(m);
    expect_counts_of(d, 2);

    updatep(2, 0, 0.9, 2);
    EXPECT_EQ(moves.updateptype, 3);
    EXPECT_EQ(clusters.allelecnt.vec(), before);
    EXPECT_EQ(partition.clustersize.vec(), sizes);
  }
}

// A general-path move reversed with direction 2 restores counts, gene counts and sizes exactly.
TEST(Updatep, GeneralPathReversal) {
  const Dataset d = freqtest::random_general(30, 12, 6, 5);
  start(d, 3);
  freqtest::random_partition(3, 8);
  initialp(0);
  const auto counts = clusters.allelecnt.vec();
  const auto genes = clusters.numgene3.vec();
  const auto sizes = partition.clustersize.vec();
  Move m;
  for (int32_t i = 1; i <= 9; ++i) {
    m.who.push_back(i);
    m.from.push_back(partition.ClusterID(i));
    m.to.push_back(partition.ClusterID(i) % 3 + 1);
  }
  freqtest::load_move(m);
  updatep(9, 0, 0.9, 1);
  EXPECT_NE(clusters.allelecnt.vec(), counts);
  updatep(9, 0, 0.9, 2);
  EXPECT_EQ(clusters.allelecnt.vec(), counts);
  EXPECT_EQ(clusters.numgene3.vec(), genes);
  EXPECT_EQ(partition.clustersize.vec(), sizes);
}

// A flag left at -1 by an earlier scored individual must not make a later single move count the
// earlier individual's codes.
TEST(Updatep, StaleUnpackFlagDoesNotReuseAnotherIndividual) {
  const Dataset d = freqtest::random_snp(6, 20, 0.0, 3);
  start(d, 2);
  retrivesnp(1);
  moves.moveindgtypeq = -1;
  Move m;
  m.who = {5};
  m.from = {1};
  m.to = {2};
  m.blockmove = 1;
  for (int32_t i = 1; i <= 2; ++i) moves.indiv(i) = 0;
  moves.indiv(1) = 5;
  moves.id(1, 1) = 1;
  moves.id(1, 2) = 2;
  updatep(1, 1, 0.9, 1);
  apply_to_partition(m);
  expect_counts_of(d, 2);
}

}  // namespace
}  // namespace grelvantor

namespace grelvantor {
namespace {

// A process without local loci still reports the single SNP path, like every other process.
TEST(Updatep, SingleSnpPathReportedWithoutLocalLoci) {
  const Dataset d = three_snps(4);
  options.FrePrior = 1;
  freqtest::install(d, 1, 0);
  freqtest::setup_run(2, 0);
  for (int32_t i = 1; i <= 4; ++i) partition.ClusterID(i) = 1;
  initialp(0);
  for (double ratio : {0.2, 0.7}) {
    Move m = first_to_second(1, 1);
    freqtest::load_move(m);
    updatep(1, 1, ratio, 1);
    EXPECT_EQ(moves.updateptype, ratio < 0.5 ? 1 : 2);
  }
}

}  // namespace
}  // namespace grelvantor
