// The likelihood kernels: the innermost loops of the clustering search.
//
// Each kernel adds, for one or two clusters, the per-locus terms
//   sum over the alleles a of the locus of (n_a + alpha_a) * ln p_a,  p_a = (n_a + alpha_a)/(n + 1)
// over a contiguous range of this process's allele positions (two-allele data) or loci
// (allele-coded data), and counts the alleles whose count is zero. The kernels take pointers and
// counts only and touch no record, so they run on any thread and test on tiny arrays; the
// runners split the work into the fixed ranges of the caller and return one partial per range, so
// the caller adds them in range order and the result depends on the configured thread count only.
//
// Vocabulary: "position" = allele position on the local allele axis, 0-based here (position 0 is
// the first allele of the slice's first locus); in two-allele data locus j owns positions 2j and
// 2j + 1. "Slot" 0/1 = the first/second of the two dirty clusters of a pair kernel.
//
// Evaluation forms (what each kernel computes for a two-allele locus with counts x, y):
//  T  table, uniform prior:    logn2(x) + logn2(y) - logn3(x + y)
//  S  single-precision logs, uniform prior      L  double logs, uniform prior
//  X  x100 table of logn1, prior from iallelefm (weight 0.01*i or allelefm)
//  SF single logs, allelefm prior               SD double frequency, single logs, allelefm prior
//  LF double logs, allelefm prior               LO one-cluster double form (0.5 or allelefm)
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/parallel.h"

namespace grelvantor {

inline constexpr double kLn2 = 0.6931471805599453;
inline constexpr double kLn100 = 4.605170185988092;

// --- Two-allele pair kernels --------------------------------------------------------------------

enum class BiKernel {
  bi_move_tab, bi_move_logf, bi_move_log, bi_move_hist, bi_move_hist_full, bi_move_tabfm,
  bi_move_logf_fm, bi_move_logf_fm_full, bi_move_log_fm,
  bi_cols_tab, bi_cols_logf, bi_cols_log, bi_cols_hist, bi_cols_tabfm, bi_cols_logf_fm,
  bi_cols_log_fm,
};
const char* bi_kernel_name(BiKernel kernel);
// True for the kernels that leave their logarithms in the logfre cache.
bool bi_kernel_caches(BiKernel kernel);

struct BiPairInput {
  const int32_t* count[2] = {nullptr, nullptr};  // counts of the two clusters by position
  // A single SNP individual's move held back until it is accepted: when `words` is set, the
  // counts of slot c are count[c] plus sign[c] (+1 gains, -1 loses) times the copies of the
  // individual's packed codes (words; the locus of positions 2j, 2j + 1 is offset j).
  const int32_t* words = nullptr;
  int32_t sign[2] = {0, 0};
  const float* allelefm = nullptr;     // prior of each position (first allele of a locus read)
  const int8_t* iallelefm = nullptr;   // nint(100 x prior), 1..99
  const double* logn1 = nullptr;       // ln(i + 1)
  const double* logn2 = nullptr;       // (m + 1/2) ln(2m + 1)
  const double* logn3 = nullptr;       // (n + 1) ln(2n + 2)
  int32_t total[2] = {0, 0};           // 2 x cluster size: gene copies of a complete locus
  double* logfre[2] = {nullptr, nullptr};     // cache columns, written by the caching kernels
  int32_t* moveallele[2] = {nullptr, nullptr};  // copy targets of bi_cols_tab and bi_cols_hist
  bool complete_data = false;          // no genotype of the data is missing
  bool threaded = false;               // the kernel runs on threads (picks bi_cols_tab's form)
};

struct PairPartial {
  double sum[2] = {0.0, 0.0};
  int64_t zeros[2] = {0, 0};
};

// Allele ranges of the two-allele kernels for `team` ranges over n positions: chunk = n / team,
// raised by one when odd; range t covers 1 + t*chunk .. min((t+1)*chunk, n), the last range up to
// n. 1-based inclusive bounds (first > last: empty); every range but the last starts on a locus.
std::vector<IndexBlock> pair_allele_ranges(int64_t n, int team);

// One kernel over positions begin..end-1 (begin even: a locus boundary).
PairPartial run_bi_range(BiKernel kernel, const BiPairInput& in, int64_t begin, int64_t end);
// The kernel over every range (1-based, as from pair_allele_ranges), on threads when `threaded`,
// else on the calling thread; returns one partial per range. Inside: one parallel region.
std::vector<PairPartial> run_bi_kernel(BiKernel kernel, const BiPairInput& in,
                                       std::span<const IndexBlock> ranges, bool threaded);

// Estimate, for a held-back single move (words set), of the sums of the table forms of the
// uniform prior (bi_move_tab, bi_move_hist, bi_move_hist_full) over positions begin..end-1: per
// slot the terms logn2(x) + logn2(y) - logn3(x + y) of the counts after the move, added in several
// running sums; the absent alleles are counted exactly. All three kernels add the same table
// entries in another grouping, so in exact arithmetic the estimate and any of them agree, and
// pair_table_error_bound bounds how far the rounding of both together can set them apart.
// The AVX-512 variant where the processor has it (wide_estimate_available), else the scalar one;
// the two differ only in the order of the additions.
PairPartial estimate_bi_move_tables(const BiPairInput& in, int64_t begin, int64_t end);
// The estimate over every range (1-based, as from pair_allele_ranges), on threads when `threaded`;
// one partial per range.
std::vector<PairPartial> estimate_bi_move_ranges(const BiPairInput& in,
                                                 std::span<const IndexBlock> ranges, bool threaded);
PairPartial estimate_bi_move_tables_scalar(const BiPairInput& in, int64_t begin, int64_t end);
PairPartial estimate_bi_move_tables_wide(const BiPairInput& in, int64_t begin, int64_t end);
bool wide_estimate_available();
// Bound on |kernel sum - estimate| of one slot with `total` gene copies over `nloci` loci: every
// term the kernels or the estimate add is at most logn3(total) in magnitude (at most three per
// locus), and no sum adds more than max(2 total, nloci) + 8 of them.
double pair_table_error_bound(int32_t total, int64_t nloci, const double* logn3);

// The choice of the pair kernel of two-allele data.
struct PairChoice {
  int32_t updateptype = 0;
  int32_t FrePrior = 1;
  bool U = false;          // log tables of the uniform prior usable
  bool H = false;          // histogram flag of the driver
  bool threaded = false;   // thread flag P of the driver
  int32_t numindiv = 0;
  int32_t anygtypemis = 0;
  int64_t L = 0;           // table limit (upper bound of logn1)
  int64_t m = 0;           // largest size of the two clusters
  int64_t n12 = 0;         // sum of the two cluster sizes
  int64_t nallallele = 0;
};
BiKernel choose_bi_kernel(const PairChoice& c);

// --- One-cluster kernels of SNP data --------------------------------------------------------------

struct OneClusterInput {
  const int32_t* count = nullptr;
  const float* allelefm = nullptr;
  bool uniform = true;         // alpha = 0.5 (FrePrior 1), else allelefm of the first allele
  double* logfre = nullptr;    // snp_one_log_cache writes here; null for snp_one_log
};
// snp_one_log(_cache) over positions begin..end-1; zeros counted in zeros[0].
PairPartial run_one_range(const OneClusterInput& in, int64_t begin, int64_t end);
std::vector<PairPartial> run_one_kernel(const OneClusterInput& in,
                                        std::span<const IndexBlock> ranges, bool threaded);

// --- Kernels of allele-coded data -------------------------------------------------------------------

enum class CodedKernel { max2_cols_tab, max2_cols_tabfm, multi_cols };

struct CodedInput {
  int64_t nloci = 0;
  const int8_t* numallele = nullptr;   // alleles of local locus j (j = 0 .. nloci-1)
  const int32_t* alleleoff = nullptr;  // positions of locus j: alleleoff[j] .. alleleoff[j+1]-1
  int32_t* count[2] = {nullptr, nullptr};  // writable: single-allele loci get count 1
  const float* allelefm = nullptr;
  const int8_t* iallelefm = nullptr;
  const double* logn1 = nullptr;
  int64_t L = 0;                       // table limit
  int64_t G = 0;                       // twice the larger cluster's size
  int32_t FrePrior = 1;
  double* logfre[2] = {nullptr, nullptr};
  // multi_cols only.
  const int32_t* locus3 = nullptr;         // row (1-based) of locus j in numgene3, 0 if <= 2 alleles
  const int32_t* numgene3[2] = {nullptr, nullptr};  // columns of the two clusters, row r at [r-1]
  // Single-move shortcut: gainer = 0 none, else the slot (1 or 2) that received the individual.
  int gainer = 0;
  const int8_t* indgene = nullptr;     // gene copies moved at locus j
  const int8_t* indgene2 = nullptr;    // its allele pair at locus j: [2j], [2j+1]
  const float* allelep[2] = {nullptr, nullptr};  // AlleleP of the two clusters at position 0
  int64_t allelep_stride = 1;          // distance between positions in AlleleP
};
// One kernel over local loci first..last (0-based, inclusive).
PairPartial run_coded_range(CodedKernel kernel, const CodedInput& in, int64_t first, int64_t last);
// The kernel over `team` contiguous blocks of loci (thread_block), on threads when threaded.
std::vector<PairPartial> run_coded_kernel(CodedKernel kernel, const CodedInput& in, int team,
                                          bool threaded);

// max2_cols_logpass: logarithms of the filled frequency vectors f, g over positions begin..end-1.
struct LogpassInput {
  const double* freq[2] = {nullptr, nullptr};
  const int32_t* count[2] = {nullptr, nullptr};
  const float* allelefm = nullptr;
  double* logfre[2] = {nullptr, nullptr};
};
PairPartial run_logpass_range(const LogpassInput& in, int64_t begin, int64_t end);
// Ranges: chunk = n / team, range t = t*chunk+1 .. (t+1)*chunk, the last up to n.
std::vector<PairPartial> run_logpass_kernel(const LogpassInput& in, int64_t n, int team,
                                            bool threaded);

}  // namespace grelvantor
