// Population data of the sample: allocation of the population fields, the longest label, the
// population indices and the checks of population counts and flags. Steps of the genotype reader.
#pragma once

namespace grelvantor {

// Allocates source, popdata, PopID and PopFlag by the options (before the file is read).
void allocate_population_arrays();
// Sets maxlenindivid and, with population data, turns population labels into indices.
void assign_population_indices();
// Checks the population counts and flags against the model and K_LOW; sets numpopflag1.
void check_population_data();

}  // namespace grelvantor
