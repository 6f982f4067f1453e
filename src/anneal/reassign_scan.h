// The scan of updateq (reassign.cpp), shared by its two forms: the general scan of every kind of
// data (reassign.cpp) and the scan of SNP data straight from the packed words (reassign_snp.cpp),
// which skips the unpacking of the individual and walks only the loci dealt to its thread. Both
// forms give the same scores bit for bit: the same loci in the same order per thread, the same
// batches of eight positions summed in the same order, the same leave-one-out product.
//
// Vocabulary: a thread's "round" is its part of the scan up to its next early-stop check (every
// 100 of its loci while early stopping is possible) or to the end of the window.
#pragma once

#include <cstdint>
#include <vector>

#include "anneal/anneal_internal.h"

namespace grelvantor {

// Values every thread of a scan reads and none writes.
struct ScanInput {
  int32_t ind = 0;
  int32_t c = 0;   // the individual's current cluster
  int32_t K = 0;
  bool snp = false;
  bool early_stop = false;
  bool leave_one_out = false;  // rate <= 0.2
  double A = 0.0;              // spread limit of the early stop
  double B = 0.0;              // lead limit of the early stop
  double KP3 = -1.0;           // pseudo-count source of the leave-one-out product
  bool snp_shortcut = false;   // no genotype missing anywhere in SNP data
  double d0 = 0.0;
  bool anymissing = false;
  UpdateqWindow window;
  // AlleleP element (e, k) is P[(e - 1) * stride_e + (k - 1) * stride_k].
  const float* P = nullptr;
  int64_t stride_e = 0;
  int64_t stride_k = 0;

  // The packed form (SNP data whose slice holds two alleles at every locus, see
  // snp_scan_applies): the individual's words, the slice start, allelecnt of the current cluster
  // (position e at cnt_c[e - 1]), allelefm, and the reciprocals 1/j of the leave-one-out
  // denominators (recip[j], j = 1 .. recip_size - 1).
  bool packed = false;
  const int32_t* words = nullptr;
  int32_t mkl1 = 0;
  int64_t window_first_range = 0;  // loci in LL(1)..LL(2)
  int64_t window_total = 0;        // loci in the whole window
  const int32_t* cnt_c = nullptr;
  const float* allelefm = nullptr;
  const double* recip = nullptr;
  int64_t recip_size = 0;
  // Allele index fastest: columns[k - 1][e - 1] is the AlleleP element of position e in cluster k.
  const float* const* columns = nullptr;
};

// One thread's part of the scan; kept across its rounds.
struct alignas(64) ScanThread {
  int32_t range = 0;   // general form: 0 = LL(1)..LL(2), 1 = LL(3)..LL(4), 2 = past the end
  int32_t l = 0;       // general form: next locus to visit
  int32_t deal = -1;   // general form: deal counter of the round-robin over threads
  int64_t ordinal = 0; // packed form: next window ordinal of this thread (t, t + team, ...)
  int32_t counter = 0; // loci handled while early stop is on; -(x+1) once stopped
  int32_t k1[8] = {};  // pending positions of homozygous loci
  int32_t n1 = 0;
  int32_t k2[8] = {};  // pending positions of heterozygous and half-missing loci
  int32_t n2 = 0;
  double product = 1.0;  // leave-one-out product not yet logged
  int32_t nhet = 0;
  int32_t lead = 0;      // IND(1): leader at the previous check
  int32_t same_lead = 0; // IND(3): checks in a row with the same leader
  double T3[3] = {0.0, -1.0, -1.0};  // T3(1:2): cached reciprocal denominators, -1 = unset
  int32_t pending = 0;   // the locus of a passed check, scored when the scan resumes
  std::vector<float> acc;     // per-cluster single-precision batch sums
  std::vector<double> q;      // the thread's partial scores, copied to its column of qi at the end
};

// What a thread's part of one round of the scan ended with.
inline constexpr int32_t kScanDone = 0;     // the end of the window
inline constexpr int32_t kScanPaused = 1;   // a check that let it go on: it waits for the others
inline constexpr int32_t kScanStopped = 2;  // a check that stopped it
inline constexpr int32_t kScanCheckEvery = 100;

// Adds factor * (single-precision sum of AlleleP over the positions, added in their order) to
// the scores of every cluster but `skip` (0 = none).
void scan_add_batch(const ScanInput& in, ScanThread& s, const int32_t* pos, int32_t count,
                    double factor, int32_t skip, double* qcol);
// The early-stop check before the thread's 100th, 200th, ... locus; true when it stops (its
// counter then becomes -(x + 1)).
bool scan_early_check(const ScanInput& in, ScanThread& s, const double* qcol);

// One round of thread t (of `team`) in the packed form: its loci are the window's loci number
// t, t + team, t + 2 team, ... in window order.
int32_t scan_round_snp(const ScanInput& in, ScanThread& s, int t, int team, double* qcol);

}  // namespace grelvantor
