// Inside the pairwise relatedness computation: what the driver prepares for the two estimators,
// the estimators themselves, and the pieces they share. Not for other subsystems.
//
// Vocabulary:
//  - "block": the rows i1..i2 of the upper triangle that one estimator call computes, every row i
//    against the columns j = i..N. Inside a call rows are counted from 0 (r = i - i1) and columns
//    too (c = j - i1); a column c < r exists in the work arrays but carries no meaning.
//  - "pair sums": the K single-precision sums of a pair that an estimator accumulates over loci:
//    Dolv (A, B), Lynch-Ritland (X, Wi, Wj); the K sums of one pair lie next to each other.
//  - "planes": SNP genotypes regrouped as two bit planes of 64 loci per individual (SnpPlanes),
//    the form the word kernels count on with popcount and byte look-ups.
//  - "scaled value": nint(r x scale) of an estimate clamped to [-1, 1], a signed 16-bit integer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/array.h"

namespace grelvantor {

inline constexpr int32_t kRelatednessScale = 32767;
// The estimators' guard against a zero denominator.
inline constexpr float kTinySum = 1e-37f;

// --- SNP genotypes as bit planes ---------------------------------------------------------------
// Locus offset o = l - mkl1 of the slice lies in plane word k = o / 64 at bit o % 64. Bit b of
// `lo` is the low bit of the locus's 2-bit code, bit b of `hi` the high bit: both clear for an
// untyped locus, lo alone for a homozygote of allele 1 (code 1), hi alone for a homozygote of
// allele 2 (code 2), both for a heterozygote (code 3). A locus that is not in use (fewer than
// two alleles, or beyond the slice) reads as untyped for every individual.
struct PlaneWord {
  uint64_t lo = 0;
  uint64_t hi = 0;
};

// Plane words per chunk: the kernels take the columns one chunk at a time, so a chunk's words
// of all individuals lie together (chunk-major), each individual's eight words next to each
// other.
inline constexpr int64_t kPlaneChunkWords = 8;

struct SnpPlanes {
  int32_t N = 0;
  int64_t nloci = 0;                 // loci of the slice: offsets 0..nloci-1
  int64_t chunks = 0;
  int64_t words = 0;                 // chunks x kPlaneChunkWords (the last chunk padded)
  std::vector<PlaneWord> bits;       // [(chunk * N + i - 1) * kPlaneChunkWords + word in chunk]
  std::vector<uint64_t> usable;      // [k]: bits of the loci in use
  bool any_missing = false;          // some individual lacks a genotype at a locus in use
  int64_t chunk_first_offset(int64_t chunk) const {
    return std::min(chunk * kPlaneChunkWords * 64, nloci);
  }
  const PlaneWord* chunk_of(int64_t i, int64_t chunk) const {
    return bits.data() + (chunk * N + (i - 1)) * kPlaneChunkWords;
  }
  // 2-bit code of individual i at locus offset o.
  int32_t code(int64_t i, int64_t o) const {
    const int64_t k = o / 64;
    const PlaneWord& w = chunk_of(i, k / kPlaneChunkWords)[k % kPlaneChunkWords];
    const int b = static_cast<int>(o % 64);
    return static_cast<int32_t>(((w.lo >> b) & 1u) | (((w.hi >> b) & 1u) << 1));
  }
};

// Builds the planes of the slice's nloci loci from the transposed packed words indivgtype1
// (individuals 1..N, words 0..NW); alleles_of_offset[o] is numallele of locus mkl1 + o, and only
// loci of two or more alleles enter. Reads only its arguments; threads of the runtime's default
// team.
SnpPlanes build_snp_planes(const int32_t* transposed, int32_t N, int64_t NW, int64_t nloci,
                           std::span<const int8_t> alleles_of_offset);

// --- What the driver prepares ------------------------------------------------------------------
// Filled by Relatedness before the first block and read-only for the estimators.
struct EstimatorInput {
  // Per allele position p = alleleloc(l - 1) + a - 1 of the slice: the allele frequency (Dolv)
  // or a' = 0.5 / p (Lynch-Ritland).
  std::vector<float> allelep;
  // (mkl1:mkl2), Dolv only: sum over the locus's alleles of p^2 (2 - p).
  Array1<float> avgsim;
  // SNP data (AllSNP 1): the planes, and the per-offset tables of the word kernels.
  bool snp = false;
  SnpPlanes planes;
  std::vector<float> a1, a2;           // Lynch-Ritland: a' of allele 1 and 2 by locus offset
  // Dolv: per plane chunk the avgsim of its loci in use, and per individual and chunk the avgsim
  // of the loci in use that the individual lacks.
  std::vector<double> chunk_avgsim;    // [chunk]
  std::vector<double> missing_avgsim;  // [chunk * N + i - 1], empty without missing data
};

// Plane words of one table pass of the Lynch-Ritland word kernel (a quarter of a chunk): two
// rows' tables of a pass, 256 KB, stay in the second-level cache.
inline constexpr int64_t kLynchRitlandPassWords = 2;

// Four single-precision lanes added as one (a GCC/Clang vector type: plain SSE2 on x86-64).
typedef float Float4 __attribute__((vector_size(16)));

// Per-thread work of the Lynch-Ritland word kernel, sized by its first call.
struct LynchRitlandWordScratch {
  std::vector<uint8_t> column_bytes;  // [c * groups + g]: column c's look-up byte of group g
  std::vector<Float4> tables;         // [g * 256 + byte]: (X, Wi, Wj, 0) of a row's group g
  std::vector<Float4> terms;          // [16 o + 4 c + d]: terms of code pair (c, d) at locus o
  // The 512-bit kernel's: column index words, terms and two rows' tables of a pass.
  std::vector<uint32_t> nibbles;
  std::vector<float> wide_terms, wide_tables;
};

// The driver's preparation for `method` (1 Dolv, 2 Lynch-Ritland): allele frequencies of the
// slice and their per-locus transform and, for SNP data, the bit planes with the word kernels'
// tables. SNP data: the packed words go to the transposed form (readgtype mode 1) and are
// released; the caller restores them with readgtype mode 2. All processes; no collectives.
EstimatorInput prepare_estimator_input(int32_t method);

// Rows per estimator call for N individuals and ompthd threads.
int32_t relatedness_block_rows(int32_t N, int32_t ompthd);

// Fills chunk_avgsim and missing_avgsim from avgsim and the planes (the driver, once).
void prepare_dolv_word_tables(EstimatorInput& input);
// Fills a1 and a2 from allelep and alleleloc (the driver, once).
void prepare_lynch_ritland_word_tables(EstimatorInput& input, int64_t mkl1, int64_t mkl2,
                                       const Array1<int32_t>& alleleloc);

// --- The estimators -------------------------------------------------------------------------------
// One block: the scaled values of the pairs (i, j), i1 <= i <= i2, i <= j <= N, into
// block[(j - 1) + N (i - i1)] on the process where flag is 1 (block has N x nrows entries there
// and is not touched elsewhere). Every process calls them for the same blocks in the same order;
// each makes one all-reduce (float sum) per block when there is more than one process. Read:
// options (numindiv, AllSNP, cnumloci), layout, the genotype store; threads: ompthd.
void Dolv(int32_t i1, int32_t i2, int32_t nrows, std::span<int16_t> block, const std::string& msg,
          int32_t flag, int32_t scale, const EstimatorInput& input);
void LynchRitland(int32_t i1, int32_t i2, int32_t nrows, std::span<int16_t> block,
                  const std::string& msg, int32_t flag, int32_t scale, const EstimatorInput& input);

// The scaled value of a pair from its summed pair sums (diagonal: the pair (i, i)).
int16_t dolv_value(float A, float B, bool diagonal, int32_t scale);
int16_t lynch_ritland_value(float X, float Wi, float Wj, bool diagonal, int32_t scale);

// Dolv similarity of two two-allele codes (1, 2 homozygotes, 3 heterozygote; 0 untyped gives 0).
float dolv_code_similarity(int32_t c, int32_t d);
// Dolv similarity of two different typed allele pairs by the number m of equal cross pairs.
float dolv_pair_similarity(int32_t m);

// Lynch-Ritland tables of a two-allele locus from a'(1), a'(2): the weight of each code and the
// X contribution of each pair of codes; row and column 0 (untyped) are 0.
struct LynchRitlandCodeTables {
  std::array<float, 4> wcode{};
  std::array<std::array<float, 4>, 4> V2{};
};
LynchRitlandCodeTables lynch_ritland_code_tables(float a1, float a2);
// X contribution of a row pair (a, b) against a column pair (c, d) at a locus of three or more
// alleles, and the weight of a pair; aprime(k) = a' of allele k.
float lynch_ritland_weight(int32_t a, int32_t b, const float* aprime);

// Whether the processor runs the 512-bit word kernels: Dolv's needs AVX-512F and VPOPCNTDQ,
// Lynch-Ritland's AVX-512F and BMI2.
bool dolv_wide_kernel_available();
bool lynch_ritland_wide_kernel_available();

// --- Test seams ---------------------------------------------------------------------------------
// SNP data normally go through the word kernels; false sends them through the per-locus kernels
// (the reference the word kernels are tested against). Default true.
void set_relatedness_word_kernels(bool enabled);
bool relatedness_word_kernels();
// Where the processor has them, the word kernels use 512-bit vectors; false keeps them on the
// kernels of 64-bit words and 128-bit tables (the reference of the wide ones). Default true.
void set_relatedness_wide_kernel(bool enabled);
bool relatedness_wide_kernel();

}  // namespace grelvantor
