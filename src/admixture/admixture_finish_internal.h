// The steps that finish_admixture runs after the estimate's loop, one routine per step, reachable
// by tests. Vocabulary: an "old" cluster label is the one used by the search and the estimate, a
// "new" (final) label the one after assign_final_labels; clusterorder(new) = old.
//
// Files: finish_proportions.cpp (sharpening and agreement of ClusterID), final_labels.cpp (label
// choice and renumbering), label_standardisation.cpp (matching against a reference run),
// reference_table.cpp (reading the reference run's admixture table), locus_admixture_file.cpp
// (.IndLocAdmix), locus_fstat_files.cpp (.F.<rank>), pairwise_fst.cpp (fstpop),
// final_frequencies.cpp (frequency layouts and .Freq.<rank>).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "admixture/admixture_finish.h"
#include "common/array.h"

namespace grelvantor {

// --- Finishing the proportions ------------------------------------------------------------------
// The whole ladder: barrier and restore of the packed SNP words, then the sharpening steps below
// in order. Reads outcome, clustersize, nallallelet; writes indivq, ClusterID, moves.sim.
// All processes; one barrier (several processes), then identical work everywhere.
void finish_proportions(const EstimateOutcome& outcome);
// The single steps, in the order finish_proportions runs them. Each reads and writes indivq
// (and ClusterID where said); serial, no collectives.
void sharpen_when_few_certain(const EstimateOutcome& outcome);          // few near-certain
int64_t confident_count(const EstimateOutcome& outcome);                // cB
void sharpen_by_certainty(const EstimateOutcome& outcome, int64_t cB);  // uses moves.sim
void rescue_and_agree(const EstimateOutcome& outcome);                  // writes ClusterID too
void sharpen_under_structure(const EstimateOutcome& outcome);

// --- Final labels -------------------------------------------------------------------------------
// Chooses clusterorder (sampling locations, the reference run or first appearance) and
// renumbers ClusterID, popq, popfst and indivq, cleaning indivq to whole thousandths.
// Reads Model, source, K_LOW, outfile, admixn, clustersize, indgtype; writes
// admixture.clusterorder, indivq, ClusterID, popq, popfst. All processes; the collectives of
// labelstd when a reference run is used.
void assign_final_labels(int32_t run);
// The reference run of this run, or an empty file name when there is none.
struct ReferenceRun {
  int32_t Kref = 0;
  std::string file;
};
ReferenceRun reference_run(int32_t run);

// --- Label standardisation ----------------------------------------------------------------------
// Matches this run's indivq against the admixture table of the reference report `file` (Kref
// clusters, N rows): out(k) = the cluster of this run that receives label k. score is the mean
// similarity, or -1 when any process could not read the reference in full (out untouched then,
// and process 0 warns that the run is not matched to `file`).
// All processes at the same point: one all-reduce of the read flag, then sums of the similarity
// matrix; the annealing draws from ran1 identically on every process.
void labelstd(int32_t Kref, int32_t run, const std::string& file, Array1<int32_t>& out,
              float& score);
// Reads the reference table into R(1:K, 1:N) (rows Kref+1..K zero). False, with R unspecified,
// when the file is missing or is not a complete admixture table of N individuals and Kref
// clusters. Any process; no collectives.
bool read_reference_table(const std::string& file, int32_t N, int32_t Kref, int32_t K,
                          Array2<float>& R);
// Similarity of every reference cluster k with every cluster j of this run, S(k, j), from the
// individuals first..last. Sums only (no collectives); see labelstd for the completion.
void similarity_sums(const Array2<float>& R, const Array2<float>& q, int64_t first, int64_t last,
                     Array2<double>& S, Array2<int32_t>& C, std::span<int32_t> c);
// The label assignment with the largest total similarity, by annealing over label swaps; perm
// starts as the identity. Draws from ran1; prints its table on process 0. Returns the mean
// similarity of the result.
double anneal_labels(const Array2<double>& S, std::vector<int32_t>& perm);

// --- Side files and the final cluster data ------------------------------------------------------
// <run>.IndLocAdmix (process 0 writes; all processes take part in the sums).
void write_locus_admixture();
// Its size in bytes at most, for the note printed before it is written.
int64_t locus_admixture_size_bound(int32_t N, int32_t numloci, int32_t K);
// Re-layout A: AlleleP(k, a) = allelefre(clusterorder(k), a); allelefre freed, allelecnt
// allocated. Each process on its own alleles; no collectives.
void relayout_counts_to_final_labels();
// Final partition counts and F-statistics, with the optional <run>.F.<rank> part file. All
// processes; the sums of the all-loci ComputeFST.
void locus_fstatistics();
// Re-layout B: allelecnt freed, allelefre allocated allele first.
void relayout_frequencies_allele_first();
// fstpop from AlleleP; fst_min is the smallest cluster Fst before the estimate. All processes;
// three all-reduce sums per pass.
void pairwise_fst(float fst_min);
// allelefre(o + a, k) = smoothed frequencies from AlleleP. Each process; no collectives.
void final_frequencies();
// <run>.Freq.<rank> through the report's writer, then a barrier (several processes and
// OutAlleleFre 1 only).
void write_frequency_part_files();

// Smoothed counts of one locus of m alleles at allele offset o: S[k-1] and P[(k-1)*m + a-1]
// for k = 1..K, from AlleleP. Any thread.
void smoothed_locus_counts(const Array2<float>& AlleleP, int64_t o, int32_t m, int32_t K,
                           double* S, double* P);

}  // namespace grelvantor
