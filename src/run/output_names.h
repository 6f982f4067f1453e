// The names of the files a run of the program writes or deletes, and the checks made on them
// before anything is written: no input may be reached under an output name, and every derived
// name must fit the file system.
//
// All outputs lie in the folder of the output name (the parameter file's folder):
//   <out>_G_<rank>                         SNP stream file of each process
//   <out>.Relatedness, <out>.Relatedness1, <out>.Relatedness1.info, <out>.K
//   <out>_K_<K>.KMeans
//   <out>_K_<K>_R_<run>, the result file of a run, and beside it <run>.Q, .Log, .Log1,
//   .Admix.Log, .MidResult, .MidResult1, .IndLocAdmix, .Kinship, .Hybrid and the part files
//   .Freq.<rank> and .F.<rank> (is_output_name takes every name that begins with <run>.)
// and each of them may have a temporary companion "<name>.tmp.<process>.<counter>" (.Log1, which
// is appended to, only when it is rebuilt whole for a resumed search).
#pragma once

#include <string>

namespace grelvantor {

// True when `file_name` (a name without folder) is one that this run may write or delete, for the
// output base name `base` (without folder), K in k_low..k_high, runs 1..runs, ranks 0..ranks-1.
bool is_output_name(const std::string& file_name, const std::string& base, int k_low, int k_high,
                    int runs, int ranks);

// True when `file_name` is exactly the result file of a run "<base>_K_<K>_R_<run>", K in
// k_low..k_high and run in 1..runs, numbers written as the program writes them; K and run
// receive the two numbers.
bool is_result_file_name(const std::string& file_name, const std::string& base, int k_low,
                         int k_high, int runs, int& K, int& run);

// The longest file name (without folder) that this run may create, temporary names included.
std::string longest_output_name(const std::string& base, int k_high, int runs, int ranks);

// Stops the program when the parameter file, the genotype file or a PLINK .fam/.bim beside it is
// the same file (device and inode) as a file of the output folder under an output name, or when
// the longest output name is too long for the file system of the output folder. Reads
// RunOptions (paraname, dataname, outfile, K_LOW, K_HIGH, NumRun) and the number of processes.
// Process 0 only, before anything is written or deleted; no collectives.
void check_output_names();

// What the runs of a start write or delete besides their result file, .Q, .Log, .Log1 and
// .Admix.Log, as its options decide.
struct BatchOutputs {
  std::string base;  // the output name without folder
  int k_low = 1, k_high = 1, runs = 1, ranks = 1;
  bool checkpoint_deleted = false;  // skip level 0 deletes each run's checkpoint first
  bool locus_admixture = false;     // <run>.IndLocAdmix
  bool kinship = false;             // <run>.Kinship
  bool hybrid_stream = false;       // <run>.Hybrid, a stream above 1000 individuals
  bool locus_fst_parts = false;     // <run>.F.<rank>
  bool frequency_parts = false;     // <run>.Freq.<rank>, with more than one process
};
// The outputs of this start. Reads RunOptions and the number of processes.
BatchOutputs batch_outputs();

// True when `file_name` (without folder) is a file that a run of the batch must write or delete,
// or the summary across K (<base>.K). `run` receives the result file name of that run without
// folder (empty for the summary). Caches whose loss costs only time are not among them: the
// checkpoint (unless the skip level deletes it) and the K-means files.
bool is_name_a_run_writes(const std::string& file_name, const BatchOutputs& batch,
                          std::string& run);

// Stops the program, before its first run, when a folder stands at a name that a run of this
// start must write or delete: the run would be carried out in full and then fail to put its
// results in place. Runs that the default skip level skips (their result file is a regular file)
// write nothing and are not looked at. Reads RunOptions and the number of processes. Process 0
// only, after check_output_names and before anything is written; no collectives.
void check_output_folders();

// Removes from the output folder the temporary files that earlier starts of the program left
// behind when they were killed: every regular file that is_own_temporary accepts and whose
// process no longer runs on this machine (or is this very process, which has written nothing
// yet). A temporary of a program still running keeps its file, and so does every other name,
// however much it looks like one. Process 0 only, after check_output_names and before anything
// is written; no collectives.
void remove_leftover_temporaries();

// True when `file_name` is a temporary "<name>.tmp.<process>.<counter>" exactly as this run's
// program creates it: <name> one of the files above (each is written through a temporary at
// times), <process> a process id from 1 to process_limit - 1 and <counter> at most 4294967295,
// both without leading zeros. `process` receives the process id. Same base and ranges as
// is_output_name.
bool is_own_temporary(const std::string& file_name, const std::string& base, int k_low,
                      int k_high, int runs, int ranks, long process_limit, long& process);

// One above the largest process id of this system, as /proc/sys/kernel/pid_max tells it; when
// that file cannot be read, the largest limit that Linux allows (4194304), which no process id
// reaches on any system.
long process_id_limit(const std::string& pid_max_file = "/proc/sys/kernel/pid_max");

}  // namespace grelvantor
