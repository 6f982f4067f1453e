// The loops over K and replicate runs, with the skip rule and the phase time stamps.
#pragma once

namespace grelvantor {

// Steps of the driver between the start-up and the end: for each K, for each replicate run.
void run_k_and_replicate_loops();

}  // namespace grelvantor
