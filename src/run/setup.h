// Run-wide and per-run set-up, and the decision of the allele-frequency prior.
#pragma once

#include <cstdint>

namespace grelvantor {

// Run-wide workspace and derived tables, once after the genotype file is read (all processes).
void SetPara();
// Names and sets up replicate run `run` of the current K (all processes).
void InitialVar(int32_t run);
// Decides an undecided FrePrior from the relatedness file and the inbreeding summary.
void SetFrePrior();

}  // namespace grelvantor
