// The scan of updateq (reassign.cpp), shared by its two forms: the general scan of every kind of
// data (reassign.cpp) and the scan of SNP data straight from the packed words (reassign_snp.cpp),
// which skips the unpacking of the individual. Both forms give the same scores bit for bit: the
// same loci in the same order per thread, the same batches of eight positions summed in the same
// order, the same leave-one-out product.
//
// With several threads each thread scans one contiguous block of the window (scan_block), so that
// it reads only its own part of the genotype words and of the log-frequency columns.
//
// Vocabulary: a window "ordinal" is a locus's place in the window (0-based: LL(1)..LL(2) first,
// then LL(3)..LL(4)); a thread's "round" is its part of the scan up to its next early-stop check
// (every 100 of its loci while early stopping is possible) or to the end of its block.
#pragma once

#include <cstdint>
#include <vector>

#include "anneal/anneal_internal.h"
#include "common/parallel.h"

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
  int64_t window_first_range = 0;  // loci in LL(1)..LL(2) (both forms)
  int64_t window_total = 0;        // loci in the whole window (both forms)
  const int32_t* cnt_c = nullptr;
  const float* allelefm = nullptr;
  const double* recip = nullptr;
  int64_t recip_size = 0;
  // Allele index fastest: columns[k - 1][e - 1] is the AlleleP element of position e in cluster k.
  const float* const* columns = nullptr;
};

// Thread t's block of window ordinals in a scan by `team` threads: contiguous blocks in thread
// order that cover the window once (thread_block; the last thread takes the remainder, and with
// fewer loci than threads the others get none).
IndexBlock scan_block(const UpdateqWindow& w, int t, int team);
// The locus at window ordinal j (0 <= j < w.loci()).
int32_t window_locus(const UpdateqWindow& w, int64_t j);

// One thread's part of the scan; kept across its rounds.
struct alignas(64) ScanThread {
  int32_t range = 0;   // general form: 0 = LL(1)..LL(2), 1 = LL(3)..LL(4), 2 = past the end
  int32_t l = 0;       // general form: next locus to visit
  int64_t ordinal = 0;      // next window ordinal of this thread
  int64_t ordinal_end = 0;  // one past the last ordinal of its block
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

// One round of a thread in the packed form: the loci of its block (ordinal .. ordinal_end - 1).
int32_t scan_round_snp(const ScanInput& in, ScanThread& s, double* qcol);

}  // namespace grelvantor
