// Placeholder until the K-means step lands.
#include "kmeans/kmeans.h"

namespace grelvantor {
void KMeanMethod() {}
}  // namespace grelvantor
