// Test seams of the parallel layer. Not for other subsystems (they use parallel.h).
//
// Vocabulary: "a CPU list" is the text mpiexec takes with --cpu-list or --cpu-set, numbers and
// ranges separated by commas ("6,7", "4-7", "0-3,6").
#pragma once

#include <optional>

namespace grelvantor {

// The number of distinct CPUs in a CPU list; none for any other text (blanks included). Only the
// count is used: mpiexec numbers the CPUs its own way, which need not be the system's. Reads
// nothing else; called by the Open MPI start on every process, and by the unit tests.
std::optional<int> cpus_in_list(const char* text);

}  // namespace grelvantor
