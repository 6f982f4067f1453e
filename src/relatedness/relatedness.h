// Pairwise relatedness, the relatedness matrix in memory, and admixture-aware kinship.
//
// Owns the record `relatedness` (src/common/relatedness_matrix.h). The binary relatedness file
// (options.rfile1) is a headerless stream of little-endian signed 16-bit values, the upper triangle
// with its diagonal row by row: row i holds the pairs (i, i) .. (i, N), N(N+1)/2 values in all.
#pragma once

#include <cstdint>

namespace grelvantor {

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

}  // namespace grelvantor
