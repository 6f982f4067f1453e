// Pairwise relatedness, the relatedness matrix in memory, and admixture-aware kinship.
//
// Owns the record `relatedness` (src/common/relatedness_matrix.h). The binary relatedness file
// (options.rfile1) is a headerless stream of little-endian signed 16-bit values, the upper triangle
// with its diagonal row by row: row i holds the pairs (i, i) .. (i, N), N(N+1)/2 values in all,
// each nint(r x 32767) of an estimate r clamped to [-1, 1]. Beside it the text file
// <OutFile>.Relatedness holds the same rows, and the side file <OutFile>.Relatedness1.info what
// they were computed from (relatedness_files.h).
//
// Files: relatedness_driver.cpp (Relatedness), relatedness_files.* (the files and their reuse),
// dolv*.cpp and lynch_ritland*.cpp (the two estimators: per-locus kernels and SNP word kernels),
// estimator_frame.h (what the estimators share), snp_planes.cpp, locus_genotypes.* (genotype
// views), relatedness_matrix.cpp (ReadRelatedness), kinship*.cpp with kinship_internal.h (Kinship,
// which also writes <run>.Kinship).
#pragma once

#include <cstdint>
#include <functional>

namespace grelvantor {

// Computes the relatedness of every pair with the estimator Mthd_R selects (1 Dolv, 2
// Lynch-Ritland) into the relatedness files, or reuses an existing binary file that fits this
// run (with qfindmthd >= 1 the reused file is then loaded into `relatedness`). All processes,
// once per program; see relatedness_driver.cpp for what it reads and the collectives it makes.
void Relatedness();

// Loads options.rfile1 into relatedness (all processes, each reads the whole file itself; no
// collectives; the mirroring runs on the OpenMP runtime's default team). Reads numindiv,
// cnumindiv and the process layout. status is 1 until the whole matrix is in memory, then 0.
// mode 0 (check): a missing, short or wrongly sized file gives status 1 and leaves no matrix.
// Other modes (stop on error): a missing, short or wrongly sized file stops the program.
// Lack of memory stops the program in both modes.
void ReadRelatedness(int32_t mode, int32_t& status);
bool relatedness_loaded();
// Frees the matrix (any process, no collectives).
void release_relatedness();
// The admixture-aware kinship of every pair of the current run into <croutfile>.Kinship (process
// 0 writes it), from the run's admixture estimate (indivq, allelefre allele-first); replaces
// clusters.AlleleP by its own single-precision copy of the frequencies. All processes, once per
// run when KinShipQ is 1; see kinship.cpp for the collectives.
void Kinship();

// The rows of the relatedness matrix that process `rank` of `processes` holds for N individuals:
// all of them unless there are several processes and more than `split_above` individuals.
// {1, 0} when the process holds none.
struct RelatednessRows {
  int32_t first;
  int32_t last;
};
RelatednessRows relatedness_rows(int32_t N, int32_t processes, int32_t rank, int32_t split_above);

// --- Test seam ----------------------------------------------------------------------------------
// The number of individuals above which the rows are split over several processes (20000), so
// collective tests can exercise the split layout on small samples. A value < 1 restores 20000.
void set_relatedness_split_threshold(int32_t individuals);
int32_t relatedness_split_threshold();
// Replaces Kinship by the given routine (tests of the run loop without an admixture estimate); an
// empty function restores it.
void set_kinship_override(std::function<void()> kinship);

}  // namespace grelvantor
