// Pieces of the K-means step shared by its files and reachable by tests: the feature record
// kmnsvar, the Hartigan-Wong routine kmns, the K-means generator ran0, the loading and jitter of
// the features, the choice of starting centres and the .KMeans file.
//
// Indices follow the published algorithm: points I = 1..M, clusters L = 1..K, features
// j = ja(1)..ja(2) of this process's slice (empty when ja(2) < ja(1)).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/array.h"

namespace grelvantor {

// The features and centres of the K-means step. Owned by subsystem 10; lives to the end of the
// program once created.
struct KmnsVar {
  std::array<int32_t, 3> ja{0, 1, 0};  // ja(1:2): this process's features; element 0 unused
  Array2<int16_t> a;                   // (ja(1):ja(2), 1:M): feature j of point i, read only
  Array2<double> c;                    // (ja(1):ja(2), 1:K): centre of each cluster on the slice
  int64_t slice_size() const { return ja[2] >= ja[1] ? static_cast<int64_t>(ja[2]) - ja[1] + 1 : 0; }
};
extern KmnsVar kmnsvar;

// The work arrays of one kmns call that the caller owns (the published argument list, without
// the feature record).
struct KmnsWork {
  Array1<int32_t> IC1;  // (1:M) cluster of each point
  Array1<int32_t> IC2;  // (1:M) the cluster each point would most likely move to
  Array1<int32_t> NC;   // (1:K) points per cluster
  Array1<int32_t> NCP;  // (1:K) step of the last update of each cluster
  Array1<double> AN1;   // (1:K) NC / (NC - 1), 1e30 for a single point
  Array1<double> AN2;   // (1:K) NC / (NC + 1)
  Array1<double> WSS;   // (1:K) within-cluster sum of squares
  void allocate(int32_t M, int32_t K);
};

// kmns result codes.
inline constexpr int32_t kKmnsOk = 0;
inline constexpr int32_t kKmnsEmptyCluster = 1;     // after the initial assignment
inline constexpr int32_t kKmnsIterationLimit = 2;   // ITER iterations without convergence
inline constexpr int32_t kKmnsBadK = 3;             // K < 2 or K >= M
inline constexpr int32_t kKmnsQuickTransferLimit = 4;  // quick transfer ran past 50 M steps

// Hartigan-Wong K-means of M points into K clusters from the starting centres in kmnsvar.c.
// Reads kmnsvar.a and ja; on success (0) work.IC1, NC and WSS hold the partition and its sums over
// all features, and kmnsvar.c its centres, identical on every process. Called by KMeanMethod on
// every process with the same arguments; prints progress on process 0. Collectives (several
// processes only): one sum per block of 16 points at the start, one per point examined in each
// transfer stage that needs a distance, one for WSS.
int32_t kmns(int32_t M, int32_t K, int32_t ITER, KmnsWork& work);

// Squared distance of one point to one centre over n features: the sum of (a - c)^2, each 16-bit
// value taken to a 64-bit real, added in a fixed order. No records; any thread.
double slice_distance(const int16_t* a, const double* c, int64_t n);

// One deviate of the minimal-standard generator in the form of ran0 (mask 123459876) in single
// precision; advances state. No records; the caller passes options.idum0.
float ran0(int32_t& state);

// This process's features for N points over P processes: chunks of ceil(N / P) in rank order.
std::array<int32_t, 3> feature_slice(int32_t N, int32_t P, int32_t rank);

// Fills kmnsvar.a (created for the slice kmnsvar.ja and N points) from the binary relatedness
// file opened by the caller: every process reads every row and keeps its slice, through row, a
// buffer of N values when there are several processes; with one process the lower part is
// mirrored on the OpenMP runtime's default team. False (a partly filled) when the file ends early.
// Reads the layout; prints reading progress on process 0. No collectives.
bool read_features(std::FILE* file, int32_t N, std::vector<int16_t>& row);

// Moves each point whose row equals an earlier point's row by one unit at every feature between
// -32765 and 32765, one draw of ran0(state) per moved value in feature order. Rows are compared
// whole: every process takes part in each decision and draws the same numbers. Collectives
// (several processes only): one sum of row checks, then a few per duplicate found.
void jitter_duplicates(int32_t N, int32_t& state);

// Starting centres of the first restart: K distinct points drawn without replacement (pool kept
// in work.IC1), a point whose row duplicates an earlier centre passed over while others remain.
// Writes kmnsvar.c and the flags used(1:N). Collectives (several processes only): one per
// candidate checked against earlier centres.
void first_restart_centres(int32_t N, int32_t K, int32_t& state, KmnsWork& work,
                           Array1<uint8_t>& used);
// Starting centres of a later restart: for each cluster of the best partition kcluster, one drawn
// member. Writes kmnsvar.c; no collectives.
void later_restart_centres(int32_t N, int32_t K, int32_t& state, const Array1<int32_t>& kcluster);

// The .KMeans file: N + 3 lines (see kmeans_file.cpp).
std::string kmeans_file_name(const std::string& outfile, const std::string& cnumpop);
std::string kmeans_file_text(int32_t N, int32_t loci, int32_t K, const Array1<int32_t>& kcluster,
                             const Array1<double>& kmeanswss, double minwss,
                             const std::string& check_value);
// Reads the .KMeans file at path (a regular file only) into kcluster (1:N) and kmeanswss (1:10)
// when it reads cleanly and belongs to this sample: its N, number of loci and K equal the
// arguments, every cluster number lies in 1..K and its check value line, when it has one, holds
// the check value of these genotypes (is_check_value_of_these_genotypes). False otherwise, the
// arrays left unchanged. Reads the genotype store's check values; no collectives.
bool read_kmeans_file(const std::string& path, int32_t N, int32_t loci, int32_t K,
                      Array1<int32_t>& kcluster, Array1<double>& kmeanswss);

// --- Test seams ---------------------------------------------------------------------------------
// Called after every kmns call of KMeanMethod with the restart number and kmns's result; the value
// it returns replaces the result (so tests can fail chosen restarts). Empty: no override.
void set_kmns_result_override(std::function<int32_t(int32_t restart, int32_t ifault)> hook);
// The quick-transfer stage gives up after factor x M steps (50); a value < 1 restores 50.
void set_quick_transfer_factor_for_tests(int64_t factor);

}  // namespace grelvantor
