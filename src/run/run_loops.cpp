// Placeholder until the K and replicate loops land.
#include "run/run_loops.h"

namespace grelvantor {
void run_k_and_replicate_loops() {}
}  // namespace grelvantor
