// Building blocks of the clustering search, shared inside src/anneal/ only.
//
// The search runs in lockstep on every MPI process: each process holds the same partition and the
// same generator state and makes the same random draws in the same order, so every routine here
// draws only under conditions whose values are equal on all processes (settings, cluster sizes,
// values already summed over the processes). Routines with a collective inside (`split`,
// `updateq`) are reached by all processes together.
//
// Vocabulary: "slice" = this process's loci mkl1..mkl2; "window" = the consecutive loci of the
// slice that one reassignment scans; "allele position" = row of an allele in allelecnt/AlleleP
// (alleleloc(l-1) + a for allele a of locus l); K = numpop, N = numindiv.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/array.h"

namespace grelvantor {

// Search state read by the reassignment and the group moves.
struct AnnealVar {
  Array1<double> q;                  // (1:K), plus K+1 (loci used) with several processes
  std::array<int32_t, 3> mimaloc{};  // mimaloc(1:2): first smallest and first largest cluster
};
extern AnnealVar annealvar;

// --- Start partition and partition prior -------------------------------------------------------

// Draws the start partition of a fresh run into ClusterID(1:N) and clustersize(1:K). Reads
// numindiv, numpop, the known-population flags (PopFlag, source, numpopflag1); uses moves.indiv as
// the pool of the balanced deal. All processes, same draws; process 0 prints the progress text.
// No collectives. A known population outside 1..K stops the program.
void initialq();

// Adds the partition prior (Ewens sampling formula, theta = 1/2, weighted by Scaling, NumLoci and
// avgna) of the current cluster sizes to logL. Grows inbreeding.logfac when needed and overwrites
// moves.ldx. Any process; no draws, no collectives.
void ewensamp(double& logL);

// --- Split of a cluster -----------------------------------------------------------------------

// Picks a cluster at random, weighting clusters by their Fis above the lowest Fis (clusters of at
// least 2 members) and by their size, the smaller the more so as `scale` grows. Reads Fis and
// clustersize; exactly one draw. All processes; no collectives.
void findpopfis(int32_t& cluster, double scale);

// Moves the members of `cluster` most similar to the seed moves.indiv(1) (already placed in its
// destination) along with it: appends them to moves.indiv(moved+1..) and sets their ClusterID to
// the seed's cluster; `count` is the number of members of `cluster`. Uses moves.ndx, moves.mdx and
// moves.sim; exactly two draws. All processes together: sums the similarities over processes.
void split(int32_t cluster, int32_t count, int32_t& moved);

// Similarity score of a member genotype (b1, b2) to the seed genotype (s1, s2), both typed pairs
// with the smaller index first: 1, 0.75, 0.5 or 0.
float split_similarity(int32_t s1, int32_t s2, int32_t b1, int32_t b2);

// --- Reassignment of one individual by likelihood ---------------------------------------------

// Scores individual `ind` against every cluster over a window of the slice and moves it (in
// ClusterID only) to the cluster chosen from the scores; a negative `scale` only scores (q holds
// this process's scores; no draws, no collectives). All processes together when scale >= 0: one
// all-reduce of q. Reads the cluster allele model, the partition and the genotypes; writes
// annealvar.q, moves.moveindgtypeq, ClusterID(ind). Runs the scan on OpenMP threads.
void updateq(int32_t ind, double rate, int32_t mode, double scale);

// The window of loci one call of updateq scans: LL(1)..LL(2) then LL(3)..LL(4) (empty when
// LL(4) < LL(3)).
struct UpdateqWindow {
  std::array<int32_t, 5> LL{};  // LL(1:4); element 0 unused
  bool whole_slice = false;     // no window drawn: the whole slice, early stop off
  int64_t loci() const {
    int64_t n = static_cast<int64_t>(LL[2]) - LL[1] + 1;
    if (LL[4] >= LL[3]) n += static_cast<int64_t>(LL[4]) - LL[3] + 1;
    return n;
  }
};

// Base number of loci of a call for K clusters (single precision, as the search has always used).
int32_t updateq_locus_base(int32_t K);
// Locus budget of one call from the base, the mean Fst, the number of processes, rate and K.
int32_t updateq_budget(int32_t NJ, float fstbar, int32_t numthreads, double rate, int32_t K);
// The window for a budget; RN are the two window draws (0.5, 0.5 in the score-only pass).
UpdateqWindow updateq_window(int32_t budget, int32_t numlocithd, int32_t mkl1, int32_t mkl2,
                             double rate, int32_t mode, double scale, int32_t K,
                             std::array<double, 2> RN);

// State of updateq kept between calls and the by-products of the last call (read by the choice
// of the new cluster and by tests).
struct UpdateqVar {
  int32_t NP = -1;        // K for which NJ was computed
  int32_t NJ = -1;        // base number of loci for that K
  Array2<double> qi;      // (1:K, 0:T-1) per-thread partial scores
  Array1<double> yi;      // (0:T-1) logged part of the current cluster's leave-one-out value
  Array1<double> ti;      // (0:T-1) heterozygous loci x ln 2
  Array1<double> ui;      // (0:T-1) running leave-one-out product not yet logged
  Array1<int32_t> counter;  // (0:T-1) loci handled while early stop is on; -(x+1) = stopped
  int32_t T = 1;          // threads of the last scan
  int32_t team = 1;       // threads the runtime gave it (each a contiguous block of the window)
  UpdateqWindow window;   // loci of the last call
  bool early_stop = false;  // the last scan could stop early
  int32_t loci_used = 0;  // loci used by the last choice (summed over processes)
  bool packed = false;    // the last scan read the packed SNP words directly (reassign_snp.cpp)
  bool allow_packed_scan = true;  // false: always the general scan (tests compare the two)
  // Fewest window loci per thread of a threaded scan: a shorter window is scanned by fewer
  // threads (one below twice this), since waking a thread costs more than scanning a few
  // thousand loci. Tests lower it to scan small windows on several threads.
  int32_t thread_loci = 2048;
  std::vector<double> recip;      // recip[j] = 1/j, the leave-one-out denominators of SNP data
  std::vector<const float*> columns;  // AlleleP column of each cluster (packed scan)
};
extern UpdateqVar updateqvar;

// True when updateq can scan the window straight from the packed words (reassign_snp.cpp): SNP
// data with the standard code table and two alleles at every locus of the slice (allele
// positions 2 (l - mkl1) + 1 and + 2) and of the window (no locus skipped).
bool snp_scan_applies(const UpdateqWindow& window);

// Completes updateq when scale >= 0: completes the scores of empty clusters and of the current
// cluster, sums them over the processes, rescales them and chooses the new cluster into
// ClusterID(ind). Draws under conditions equal on all processes. One all-reduce.
void choose_new_cluster(int32_t ind, double rate, int32_t mode, double scale);

}  // namespace grelvantor
