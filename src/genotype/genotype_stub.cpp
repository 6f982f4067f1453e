// Placeholders until the genotype reader lands.
#include "genotype/genotype.h"

namespace grelvantor {
void ReadData() {}
void readgtype(int32_t, std::string_view) {}
}  // namespace grelvantor
