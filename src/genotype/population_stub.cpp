// Placeholders until the population data land.
#include "genotype/population.h"

namespace grelvantor {
void allocate_population_arrays() {}
void assign_population_indices() {}
void check_population_data() {}
}  // namespace grelvantor
