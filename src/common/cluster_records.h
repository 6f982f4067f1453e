// Partition, ClusterAlleleModel and MoveState: the current partition of the individuals into K
// clusters, the per-cluster allele model at this process's loci, and the scratch of one move of
// the clustering search.
//
// The allele axis ("allele positions", 1..nallallele) covers the alleles of this process's loci:
// allele a of local locus l sits at position alleleloc(l-1) + a. K = numpop, N = numindiv.
#pragma once

#include <array>
#include <cstdint>

#include "common/array.h"

namespace grelvantor {

struct Partition {
  Array1<int32_t> ClusterID;     // (1:N) cluster 1..K of each individual, equal on all processes
  Array1<int32_t> clustersize;   // (1:K)
  Array1<double> clusterlogl;    // (1:K) cached log likelihood; 0 = recompute
  Array1<float> Fst;             // (1:K)
  Array1<float> Fis;             // (1:K)
  float fstbar = 0.0f;           // mean Fst of the clusters
  Array1<int32_t> kcluster;      // (1:N) K-means partition
  Array1<double> kmeanswss;      // (1:10) mean within-cluster sum of squares per restart, -1 not run
};

struct ClusterAlleleModel {
  Array2<int32_t> allelecnt;     // (1:nallallele, 1:K) allele copies per cluster
  Array2<int32_t> numgene3;      // (1:numloci3, 1:K) gene count + 1 at >2-allele loci
  Array1<float> allelefm;        // (1:nallallele) prior pseudo-counts
  Array1<int8_t> iallelefm;      // (1:nallallele) 100 x prior, FrePrior 2 only
  Array2<float> AlleleP;         // log frequencies; layout by nprowcol (see RunContext)
  Array2<int32_t> pophom;        // (1:K, mkl1:mkl2) homozygotes per cluster at SNP loci
  Array2<double> logfre;         // (1:nallallele, 1:c) trial-move cache
  std::array<int32_t, 4> logfreid{};  // logfreid(1:3); element 0 unused
  int32_t logfrenum = 0;
  int32_t logfreyes = 0;
  Array1<double> logn1;          // logn1(i) = ln(i + 1)
  Array1<double> logn2;          // logn2(m) = (m + 1/2) ln(2m + 1)
  Array1<double> logn3;          // logn3(n) = (n + 1) ln(2n + 2)
  Array1<double> logn4;          // logn4(m) = ln(2m + 1)
};

struct MoveState {
  Array1<int32_t> indiv;         // (1:N) moved individuals, entries 1..n in move order
  Array2<int32_t> id;            // (1:m, 1:2) cluster before / after the move
  int32_t updateptype = 0;       // update path of the last count update, 0..3
  Array1<int8_t> indallele;      // (1:nallallele) byte tally of moved allele copies
  Array1<int32_t> k3n1la;        // (1:2 numthdmk) allele positions changed by a single block move
  Array1<int8_t> k3n1ln;         // (1:2 numthdmk) copies moved per entry
  int32_t k3n1na = -1;
  int32_t idplus = 0;
  Array1<int8_t> indgene;        // (mkl1:mkl2)
  Array2<int8_t> indgene2;       // (1:2, mkl1:mkl2)
  Array2<int32_t> moveallele;    // (1:nallallele, 1:2)
  // The single SNP individual of updateptype 1 and its source and destination cluster: its move
  // is held back (allelecnt and moveallele unchanged) until the search keeps it.
  int32_t deferred_ind = 0;
  int32_t deferred_from = 0;
  int32_t deferred_to = 0;
  Array1<int8_t> moveindgtype;   // (mkl1:mkl2) one individual's SNP codes, a byte per locus
  int32_t moveindgtypeq = 0;
  Array1<int8_t> snp1;           // (mkl1:mkl2)
  Array1<int32_t> ldx;           // (1:N) work lists of the search
  Array1<int32_t> mdx;
  Array1<int32_t> ndx;
  std::array<int8_t, 32> upidx{};  // byte copy of upjdx, (1:2, 0:15); filled by SetPara
  Array1<float> sim;             // (1:n) similarity of each member of a split cluster to the seed
};

// upjdx(j, m, q): copies of SNP allele j in genotype code m minus copies in code q, where the
// copies of the codes are 0: (0,0) missing, 1: (2,0), 2: (0,2), 3: (1,1). Stored first index
// fastest; also addressed as (1:2, 0:15) with the combined code c = m + 4q.
inline constexpr std::array<int32_t, 32> kUpjdx = {
    0, 0, 2, 0, 0, 2, 1, 1, -2, 0, 0, 0, -2, 2, -1, 1,
    0, -2, 2, -2, 0, 0, 1, -1, -1, -1, 1, -1, -1, 1, 0, 0};
constexpr int32_t upjdx(int j, int m, int q) { return kUpjdx[static_cast<size_t>((j - 1) + 2 * (m + 4 * q))]; }
constexpr int32_t upjdx(int j, int combined) { return kUpjdx[static_cast<size_t>((j - 1) + 2 * combined)]; }

extern Partition partition;
extern ClusterAlleleModel clusters;
extern MoveState moves;

}  // namespace grelvantor
