// Hybrid classes and migration rates.
//
// hybridclass gives every individual a posterior probability for each of 55 genealogical
// classes over at most four candidate parental clusters; migration turns the posteriors and the
// admixture proportions into migration-rate matrices between sampling locations (model 4).
//
// Records: reads AdmixtureResult (indivq, allelefre allele-first), Partition (clustersize), the
// GenotypeStore, SampleInfo (source) and the run records; owns HybridMigrationResult (hybrid,
// indip, migrate, migrategen).
//
// Vocabulary: the "candidates" of an individual are its clusters indip(1..u, i), named by the
// letters A, B, C, D of the class codes; a "class code" is four letters, the populations of the
// individual's four grandparents (letters 1-2 one parent, 3-4 the other). The "posterior
// stream" is the temporary file croutfile + ".Hybrid": for more than 1000 individuals the
// posteriors do not stay in memory but are written there, 55 little-endian 4-byte reals per
// individual in class order, individuals in data order, no header; the report deletes it.
//
// Files: class_table.cpp (the 55 classes), hybridclass.cpp (candidates and posteriors),
// hybrid_file.cpp (the posterior stream), migration.cpp (migration rates).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace grelvantor {

inline constexpr int32_t kNumHybridClasses = 55;
// Individuals whose posteriors are held in memory at a time.
inline constexpr int32_t kHybridBlock = 1000;

// The class codes in class order 1..55 (entry c - 1 is class c).
extern const std::array<std::string_view, kNumHybridClasses> kHybridClassCodes;

// Posterior of each class for every individual (Model 3 or 4). All processes, in the same
// order; one all-reduce sum per block of individuals when there is more than one process.
// Process 0 prints, keeps hybrid and, for more than 1000 individuals, writes the posterior
// stream. Writes indip on every process.
void hybridclass(int32_t run);

// Migration matrices migrate and migrategen between the sampling locations (Model 4). Process 0
// only, after hybridclass; no collectives. Reads the posterior stream once when N > 1000.
void migration(int32_t run);

// croutfile + ".Hybrid".
std::string hybrid_file_name();

// Visits the posteriors of individuals 1..N in consecutive blocks of at most 1000: visit(first,
// count) finds the posteriors of individual first + r - 1 in column r of hybrids.hybrid. With
// N <= 1000 it makes one visit over the columns in memory; otherwise it reads each block from
// the posterior stream, checking every read: a stream that cannot be opened or ends early stops
// the program with a message naming the file, in the name of `routine`, after calling
// before_stop (when given; the report drops its unfinished file there). The stream is left in
// place. Process 0.
void for_each_posterior_block(std::string_view routine,
                              const std::function<void(int32_t first, int32_t count)>& visit,
                              const std::function<void()>& before_stop = {});

}  // namespace grelvantor
