// The names of the files a run of the program writes or deletes, and the checks made on them
// before anything is written: no input may be reached under an output name, and every derived
// name must fit the file system.
//
// All outputs lie in the folder of the output name (the parameter file's folder):
//   <out>_G_<rank>                         SNP stream file of each process
//   <out>.Relatedness, <out>.Relatedness1, <out>.Relatedness1.info, <out>.K
//   <out>_K_<K>.KMeans
//   <out>_K_<K>_R_<run> and every name that begins with it (.Q, .Log, .MidResult, part files...)
// and each of them may have a temporary companion "<name>.tmp.<process>.<counter>".
#pragma once

#include <string>

namespace grelvantor {

// True when `file_name` (a name without folder) is one that this run may write or delete, for the
// output base name `base` (without folder), K in k_low..k_high, runs 1..runs, ranks 0..ranks-1.
bool is_output_name(const std::string& file_name, const std::string& base, int k_low, int k_high,
                    int runs, int ranks);

// The longest file name (without folder) that this run may create, temporary names included.
std::string longest_output_name(const std::string& base, int k_high, int runs, int ranks);

// Stops the program when the parameter file, the genotype file or a PLINK .fam/.bim beside it is
// the same file (device and inode) as a file of the output folder under an output name, or when
// the longest output name is too long for the file system of the output folder. Reads
// RunOptions (paraname, dataname, outfile, K_LOW, K_HIGH, NumRun) and the number of processes.
// Process 0 only, before anything is written or deleted; no collectives.
void check_output_names();

// Removes from the output folder the temporary files that earlier starts of the program left
// behind when they were killed: every regular file "<output name>.tmp.<process>.<counter>" whose
// process no longer runs on this machine (or is this very process, which has written nothing
// yet). A temporary of a program still running keeps its file. Process 0 only, after
// check_output_names and before anything is written; no collectives.
void remove_leftover_temporaries();

// The final name of a temporary "<name>.tmp.<process>.<counter>" and its process id; false when
// `file_name` is not of that form.
bool split_temporary_name(const std::string& file_name, std::string& final_name, long& process);

}  // namespace grelvantor
