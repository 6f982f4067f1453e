// Inside admixture-aware kinship: the pieces of Kinship that its files share and tests reach.
//
// Vocabulary:
//  - "slot": one value of an individual's vector. SNP data: one slot per locus of the slice
//    (allele 1). General data: one slot per two-allele locus (its first allele), one per allele of
//    a locus with more alleles, none for a locus with fewer than two.
//  - "vector": the 2 x stride floats of one individual: the deviations dev (observed dosage minus
//    expected frequency) of the slots, zero padded to the stride, then the standard deviations
//    sd = sqrt(e (1 - e)) of the same slots, zero padded. An untyped genotype leaves its slots 0,
//    so it adds nothing to either sum of a pair.
//  - "block": the rows i1..i2 whose vectors are held together (gdev); every row i of a block is
//    paired with every column j >= i.
//  - "pair sums": num = sum of dev_i dev_j and den = sum of sd_i sd_j over the slots, single
//    precision, each kept as four partial sums (lane q takes the slots s with s mod 4 = q) that
//    are added as (q0 + q1) + (q2 + q3) at the end. The order is fixed by the slots alone, so
//    threads, blocks and the grouping of pairs never change a sum.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace grelvantor::kinship {

inline constexpr int32_t kLanes = 4;
// Column vectors that one kernel call pairs with one row vector.
inline constexpr int32_t kColumns = 4;
inline constexpr double kTinyDenominator = 1e-10;

// Rows per block for N individuals and numthdmk loci of the process: the smaller of
// nint(1e9 / (4 numthdmk)) + 2 and max(nint(N^0.65), 2), in single precision.
int32_t block_rows(int32_t N, int32_t numthdmk);
// Pairs between two progress lines: 1e9 / numthdmk + 1 (integer division).
int64_t progress_interval(int32_t numthdmk);

// --- Value texts ---------------------------------------------------------------------------------
// The prepared texts of v / 1000, v = 0..1000: positive " 0.123", negative " -0.123".
struct ValueTexts {
  std::vector<std::string> positive;
  std::vector<std::string> negative;
};
ValueTexts build_value_texts();
// Appends the text of kinship value t to a row; `first` marks the row's first value. No records.
void append_value_text(std::string& row, double t, bool first, const ValueTexts& texts);

// --- Slots and vectors -----------------------------------------------------------------------------
// The cluster frequencies of the slots, cluster-major so that the expected frequencies of all
// slots vectorise: freq[(k - 1) * stride + s] for slot s = 0..n-1. General data also keep, per
// local locus, its first slot and its number of slots (0, 1 or its allele count).
struct SlotTable {
  bool snp = false;
  int32_t K = 0;
  int64_t n = 0;       // slots in use
  int64_t stride = 0;  // n rounded up to a multiple of kLanes
  std::vector<float> freq;
  std::vector<int64_t> first_slot;  // [l - mkl1], general data
  std::vector<int32_t> slot_count;  // [l - mkl1], general data
  int64_t vector_floats() const { return 2 * stride; }
};
// Reads clusters.AlleleP (as Kinship fills it), options.AllSNP, the slice (mkl1, mkl2), numallele
// and alleleloc. Any process; no collectives.
SlotTable build_slot_table(int32_t K);

// retriveg: the vector of individual i (vector_floats() floats). Reads admixture.indivq and, for
// SNP data, the packed words IndivGtype2, else indivgtype. Any thread; no collectives.
void retrieve_vector(const SlotTable& slots, int32_t i, float* vec);

// --- Pair kernels -----------------------------------------------------------------------------------
typedef float Lanes __attribute__((vector_size(16)));  // kLanes single-precision lanes
struct PairLanes {
  Lanes num[kColumns];
  Lanes den[kColumns];
};
// Adds the slots first..last-1 (multiples of kLanes) of the pairs (row, cols[c]), c < kColumns, to
// acc. Vectors are zero padded to `stride`; a missing column is given as a vector of zeros. Reads
// only its arguments; any thread. The scalar form is the reference of the vector form: both give
// the same bits.
void add_pair_lanes(const float* row, const float* const* cols, int64_t stride, int64_t first,
                    int64_t last, PairLanes& acc);
void add_pair_lanes_scalar(const float* row, const float* const* cols, int64_t stride,
                           int64_t first, int64_t last, PairLanes& acc);
// The pair sums of column c from its lanes.
float lane_total(const Lanes& lanes);

// The same sums for many rows at once against four columns interleaved by interleave_columns:
// quad holds, per step of kLanes slots, the kLanes devs of columns 0..3 (4 x stride floats), then
// their sds likewise. Row r of `rows` starts at r * row_floats; acc[r] takes its sums. The wide
// form (512-bit vectors, only where wide_rows_available()) gives the bits of the scalar form,
// which gives those of add_pair_lanes row by row. Any thread; reads only their arguments.
bool wide_rows_available();
void interleave_columns(const float* const* cols, int64_t stride, float* quad);
void add_rows_quad_wide(const float* rows, int64_t row_floats, int64_t nrows, const float* quad,
                        int64_t stride, int64_t first, int64_t last, PairLanes* acc);
void add_rows_quad_scalar(const float* rows, int64_t row_floats, int64_t nrows, const float* quad,
                          int64_t stride, int64_t first, int64_t last, PairLanes* acc);

// --- The computation without its file ------------------------------------------------------------
// Called once per row i = 1..N, in order, on every process, with the pair sums (j = i..N) of row i
// summed over all processes.
using RowSink =
    std::function<void(int32_t i, std::span<const float> num, std::span<const float> den)>;
// Steps of Kinship from the block size to the last row: AlleleP and the block vectors are created
// (prepare), then the pair sums of every row are computed block by block and handed to sink.
// All processes, the same calls in the same order; two float all-reduces per row when there is
// more than one process. Reads numindiv, numpop, the slice, ompthd, admixture (indivq,
// allelefre) and the genotypes; writes clusters.AlleleP; prints the progress lines (process 0).
class KinshipComputation {
 public:
  KinshipComputation();  // steps 1-2: block size, AlleleP, slot table, block vectors
  ~KinshipComputation();
  void run(const RowSink& sink);  // steps 4-5
  int32_t block() const;

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};

// --- Test seams -----------------------------------------------------------------------------------
// The vector kernel normally pairs the vectors; false sends them through the scalar reference.
void set_vector_kernel(bool enabled);
// Locus slots per pass of the pairs with later individuals (0: chosen from the block size).
void set_chunk_slots(int64_t slots);

}  // namespace grelvantor::kinship
