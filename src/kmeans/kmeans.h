// K-means reference partition on rows of the relatedness matrix.
#pragma once

namespace grelvantor {

void KMeanMethod();

}  // namespace grelvantor
