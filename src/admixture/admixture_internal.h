// Admixture estimation, inside view: the state of one estimate, the work data that describe the
// individual being revised, and the routines of the iteration, reachable by the tests.
//
// Vocabulary: K = numpop, N = numindiv; "own cluster" c(i) = ClusterID(i); "copy columns" are the
// columns of the admixture-shaped AlleleP (1:K, 1:n), one per known allele copy of the current
// individual that the update reads (two for a heterozygote at a locus of three or more alleles);
// "class" is the genotype class of a locus for the current individual: 0 missing, 1 one known
// copy, 2 homozygote, 3 heterozygote at a two-allele locus, 4 heterozygote at a locus of three or
// more alleles. Arrays that the design indexes from 1 keep element 0 unused.
#pragma once

#include <array>
#include <vector>
#include <cstdint>

#include "common/array.h"

namespace grelvantor {

// State of one estimate: created by ComputeQ before iteration 1, passed to the routines of the
// loop, gone when the call ends.
struct EstimateState {
  int32_t Iter = 1;
  float Fbar = 0.0f;      // mean Fst over clusters with more than one member
  float Fisbar = 0.0f;    // the same for Fis
  float H = 0.0f;         // harmonic mean size of the non-empty clusters
  float He = 0.0f;        // (1 - missfre) H
  float FisFloor = 0.0f;  // min(-0.5/H, -0.01)
  int32_t nNonEmpty = 0;
  int32_t maxsize = 0;
  int32_t lowfst = 0;
  std::array<float, 2> FSTMAXMIN{-9.0f, 9.0f};  // largest, smallest Fst of non-empty clusters
  float QMain = 0.0f;
  float QOther = 0.0f;
  int32_t leftstart = 0;
  double restartbudget = 0.0;
  double fstceiling = 0.001;
  double qstep = 1.0;
  double qfloor = 1.0;
  std::array<double, 200> Q0{};       // Q0(1:199)
  std::array<float, 4> Q3{};          // Q3(1:3)
  std::array<float, 3> Q4{};          // Q4(1:2)
  std::array<int32_t, 3> NADMIX{};    // NADMIX(1:2)
  int32_t admixmode = 2;
  int32_t nsure = 0;
  bool inbflag = false;
  int32_t nlow = 0;
  int32_t switched = 0;
  int32_t schedule_c = 24;            // iteration after which the two-cluster ratio is taken
  int32_t progress_step = 10;
  int32_t run = 1;
  std::array<int32_t, 5> width{0, 6, 6, 2, 4};  // w1..w4 of the iteration log
};

// Work data of the subsystem ("admixvar"): kept between calls, rewritten per individual.
struct AdmixVar {
  Array1<int8_t> il;          // (mkl1:mkl2) class of each local locus
  Array1<int32_t> locusloc;   // (mkl1:mkl2) copy columns used before locus l
  Array1<int32_t> locus;      // (mkl1:mkl2) known loci: classes 1-2, then 3-4, each ascending
  Array1<double> q2;          // (1:K) weights for indivfre, then the start vector
  Array1<double> priorpop;    // (1:K) prior weights of the iteration
  int32_t hybridq = 0;        // hybrid-sample flag
  Array1<double> pwr125;      // (0:99) (0.5 + 0.01 m)^0.125
  // Descriptors of the current individual.
  int32_t ncols = 0;                  // copy columns used
  std::array<int32_t, 2> NL23{};      // loci of classes 1-2, of classes 3-4
  int32_t lasthom = -1;
  bool fixedcol = false;
  // Each local locus's class of (allele count, weight): loci of one class share their locus
  // share within a call of indivfre, which computes it once per class.
  Array1<int32_t> shareclass;  // (mkl1:mkl2)
  int32_t nshareclass = 0;
  std::vector<double> shareclass_weight;  // each class's weight
  bool shareclass_apart = false;          // no two classes of one allele count share a share
  // The current cluster frequencies, refreshed after every frequency estimate: allelefre
  // divided by its locus total, and the totals S(k) of each local locus.
  Array2<double> clusterfreq;  // (1:K, 1:nallallele)
  Array2<double> locustotal;   // (1:K, mkl1:mkl2)
  // Two-allele SNP data with K up to 4: the same values locus by locus, one row of the local
  // loci per cluster and value (frequency and count of allele 1 and of allele 2, locus total),
  // each row padded by a batch, so eight neighbouring loci load as one vector. Empty otherwise.
  std::vector<double> snprows;
  int64_t snprow_stride = 0;
  bool snp_powers = false;    // the two rows after them hold each allele's weight factor
  // Kept work arrays of emupdate.
  Array2<float> allelep2;     // (1:K, 0:KL3)
  Array2<float> allelep3;     // (1:K, KL2+1:KL3)
  Array1<float> weight2;      // (0:KL3)
  Array1<int8_t> il2;         // (0:KL3)
};
extern AdmixVar admixvar;

// Values of the tempering schedule kept for the whole program.
struct TemperingMemory {
  float HIGHSTRUCT = 2.0f;
  int32_t NUPDATE = 0;
  int32_t IMISS = 0;
};
extern TemperingMemory tempering;

// --- Start values (start_values.cpp) --------------------------------------------------------
// Fills admixture.indivq with the start values and returns QMain and QOther. Reads numpop,
// clustersize, ClusterID, options, inbreeding, admixvar.hybridq. Any thread count; no collective.
void setinitialq(float& QOther, float& QMain, float Fbar, float H);

// --- Cluster statistics and set-up of one estimate (compute_q.cpp) --------------------------
// The partition statistics and the control state before iteration 1 (set-up steps 13, 18-20
// and the state table). Reads partition, inbreeding, options, layout, genotypes.nallallelet;
// writes state and admixture.Tol(0). No collective.
void prepare_estimate_state(EstimateState& state);

// Everything ComputeQ does before its first iteration: records, statistics, start values and
// the first frequency estimate (R: the two-cluster ratios, all 1). All processes together.
void start_estimate(int32_t run, EstimateState& state, Array1<double>& R);

// One iteration of the loop for state.Iter; true when the loop stops after it.
bool run_iteration(EstimateState& state, Array1<double>& R);

// --- Threads of the locus loops (locus_threads.cpp) -----------------------------------------
// Fewest loci of this process per thread in each loop of the estimate: handing out a shorter
// block costs more than it saves. Tests lower them to run the threaded paths on small samples.
struct LocusThreading {
  int64_t frequencies = 16;   // computeaf: a locus takes every individual's genotype
  int64_t copies = 1000;      // indivfre: one individual, a few operations per locus
  int64_t e_step = 2000;      // one pass of the E-step: fewer operations still
  int64_t finishing = 256;    // the final frequencies
};
extern LocusThreading locus_threading;

// The threads of a loop over `loci` loci of this process: ompthd, or fewer when a thread's block
// would hold fewer than min_per_thread loci; at least 1. Every loop over loci gives each thread
// one contiguous block (thread_block).
int32_t locus_threads(int64_t loci, int64_t min_per_thread);

// --- Per-individual step (individual_step.cpp) ----------------------------------------------
// Classifies individual i's genotypes at the local loci into admixvar (il, locusloc, locus,
// NL23, fixedcol, lasthom, ncols) and, for SNP data, unpacks its codes into moves.snp1. Reads
// the genotype store (indivgtype1 for SNP data). No collective.
void classify_genotypes(int32_t i);
// The weights q2 of the copy frequencies from the individual's vector qd: its own cluster
// counts twice, and a hybrid sample pulls the weights towards uniform.
void set_frequency_weights(const Array1<double>& qd, int32_t own);
// Revises individual i in iteration state.Iter: skip, uniform, or indivfre + emupdate (+
// comindlogl when its gate is open); adds to admixture.Tol(Iter), writes indivq(:, i) and R(i).
// All processes together (barriers and sums of the routines it calls).
void individual_step(int32_t i, EstimateState& state, Array1<double>& R);

// --- Copy frequencies (indivfre.cpp) ----------------------------------------------------------
// AlleleP(1:K, column) for the current individual's known loci from allelefre/numgene, with the
// individual's own expected contribution removed by the locus share. Reads admixvar (il,
// locusloc, q2, fixedcol, hybridq), genotypes, inbreeding, clusters.allelefm/iallelefm. Threads:
// the estimate's team, one contiguous block of loci per thread. No collective.
void indivfre(int32_t i, int32_t own_size, const EstimateState& state);
// Numbers the (allele count, weight) classes of the local loci into admixvar.shareclass.
void number_share_classes();
// Refreshes admixvar.clusterfreq, locustotal and snprows from admixture.allelefre and numgene.
void refresh_frequency_cache();
// The same in parts, for a caller that refreshes loci on its own threads: the arrays sized
// (calling thread, before the threads start), then one locus at a time, then the SNP rows of a
// block of loci from the refreshed cache (any thread).
void size_frequency_cache();
void refresh_frequency_locus(int32_t l);
void refresh_snp_rows(int64_t first, int64_t last);
// The update's expected copies from each of K = 2..4 clusters at the loci first..last of one
// segment of SNP data (cls 2: homozygotes, 3: heterozygotes): frequencies of allele 1 cluster by
// cluster (row k at rows + k ncols), optional locus weights, start vector qd; added into
// counts. wide: the 512-bit form where the processor has it, else the plain form. Any thread.
void snp_segment_copies(int32_t K, int32_t cls, const float* rows, int64_t ncols,
                        const float* weights, int64_t first, int64_t last, const double* qd,
                        bool wide, double* counts);
// Writes admixvar.pwr125 once when the copy weights use it (Scaling 0, FrePrior not 1). Calling
// thread.
void prepare_copy_weight_powers();
// Locus share s of a locus with n alleles and weight w before the final adjustments, with the
// large-cluster clamp of mode 2 (locus_share.cpp). Pure apart from reading the records named.
double locus_share(int32_t n, double w, int32_t own_size, const EstimateState& state);

// --- Update of one individual (emupdate.cpp) --------------------------------------------------
// The inner iteration on the individual's proportions: qd and qs hold the start vector, q holds
// -1; on return q holds the new proportions. Each pass: a barrier and a sum of K doubles.
void emupdate(int32_t i, const EstimateState& state, int32_t& switched, Array1<double>& qd,
              Array1<float>& q, Array1<double>& qs);
// Prior counts P(1:K) of one pass (update_ladders.cpp).
void prior_counts(int32_t i, const EstimateState& state, const Array1<double>& qd, double ss,
                  double S1, Array1<double>& P);
// Sharpening divisor E of step U2 (update_ladders.cpp); P are the counts after step U1.
double sharpening_divisor(int32_t i, const EstimateState& state, const Array1<double>& qd,
                          const Array1<float>& q, const Array1<double>& P, double S1);

// --- Frequency re-estimation (computeaf.cpp) ------------------------------------------------
// New allelefre/numgene from the (tempered) proportions; iteration 0 is the first estimate with
// its template sharing. Reads and restores indivq (the pre-sharpening changes it for good).
// Threads: the estimate's team, one contiguous block of loci per thread. No collective.
void computeaf(const EstimateState& state, int32_t iteration, float q3_sign, int32_t mode);

// Exponents of the tempering of one computeaf call (tempering.cpp).
struct TemperingExponents {
  float e0 = -1.0f;   // pre-sharpening exponent, -1 when none
  bool B = false;
  float e1 = -1.0f;
  float e2 = -1.0f;
};
// Evaluates the schedule for iteration t (0 = first estimate); applies the pre-sharpening to
// indivq when it fires and updates the kept values. Reads popfst(:, t-1), Tol(t).
TemperingExponents tempering_schedule(const EstimateState& state, int32_t t, float q3_sign,
                                      int32_t mode);

// --- Two-cluster log likelihood (comindlogl.cpp) -------------------------------------------
// min(S1, S2)/max(S1, S2) of the current individual's genotypes under clusters k1 and k2 (from
// AlleleP). One sum of 2 doubles over the processes.
double comindlogl(int32_t k1, int32_t k2);

// --- Iteration log on the screen (iteration_log.cpp; process 0 only, silent elsewhere) --------
void set_log_widths(EstimateState& state);
void print_log_header(const EstimateState& state);
void print_individual_progress(const EstimateState& state, int32_t i);
void print_frequency_progress(const EstimateState& state, int32_t n, int32_t l);
void print_log_row(const EstimateState& state, int32_t t);

// --- Control, summaries and stop rules (iteration_control.cpp, stop_rules.cpp) ---------------
// Per-iteration control (emindvar): steers the iteration before the individuals are revised.
void emindvar(EstimateState& state);
// popadm, popq and popfst of iteration t; the Fst passes make two sums of K doubles each.
void iteration_summaries(int32_t t);
// True when the loop stops after iteration t.
bool stop_after(const EstimateState& state, int32_t t);

}  // namespace grelvantor
