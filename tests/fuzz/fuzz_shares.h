// Share cases of the fuzzer: the MPI programs split the loci over their processes in contiguous
// shares, and a share may hold no polymorphic locus, or no locus at all. A share case draws a
// small sample with blocks of loci without variation (one allele fixed, either allele, or no
// genotype), often lined up with the shares of 2 or 3 processes, sometimes fewer loci than
// processes, and runs it on the serial program and then on 2 MPICH processes and 2 and 3 Open MPI
// processes. Each MPI run must end as the serial run did: with status 0 and the same K = 1 log
// likelihood line, or with status 1 and the same stop message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace grelvantor::testing {

// One MPI layout a share case runs: the library ("mpich" or "openmpi"), its program and the
// number of processes.
struct ShareLayout {
  std::string flavour;
  std::string program;
  int processes = 0;
};

// The MPI layouts whose programs lie beside the serial program (grelvantor-mpi,
// grelvantor-openmpi in the same folder). A library whose program or mpiexec is missing is left
// out, and named in one line on standard output.
std::vector<ShareLayout> share_layouts(const std::string& serial_program);

struct ShareOutcome {
  int serial_status = -1;  // 0 completed, 1 refused (a stop with its message)
  // Empty when every run ended as it should; otherwise "crash", "hang" or "differs" (the worst
  // problem of the case: a crash before a hang before a difference).
  std::string finding;
  std::string summary;  // each problem, in one line
  std::string notes;    // the case, each problem, and each run's command and output
};

// Draws one case from rng, writes its files into <run_dir>/case and runs every program in a
// folder of its own beside it (serial, mpich-2, openmpi-2, openmpi-3). A run without an end
// within timeout_seconds is tried once more with three times the limit before it counts as a
// hang.
ShareOutcome run_share_case(const std::string& serial_program,
                            const std::vector<ShareLayout>& layouts,
                            const std::filesystem::path& run_dir, std::mt19937_64& rng,
                            int timeout_seconds);

}  // namespace grelvantor::testing
