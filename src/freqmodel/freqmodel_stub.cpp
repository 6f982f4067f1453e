// Placeholders until the cluster allele-frequency model lands.
#include "freqmodel/freqmodel.h"

namespace grelvantor {
void initialp(int32_t) {}
void updatefre(int32_t) {}
void updatep(int32_t, int32_t, double, int32_t) {}
void updatefre2(int32_t, std::span<const int32_t>) {}
}  // namespace grelvantor
