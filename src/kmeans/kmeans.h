// K-means reference partition: for each K the individuals are grouped by Hartigan-Wong K-means on
// the rows of the pairwise relatedness matrix, and the result is kept beside the maximum-likelihood
// clusters for the report.
//
// Vocabulary. A "point" is an individual; its "features" are its row of the relatedness matrix as
// stored in options.rfile1 (N features, the pair with itself included, 16-bit scaled values).
// Every process holds all points but only its "slice" of the features, kmnsvar.ja(1)..ja(2);
// squared distances are summed over the processes. A "restart" is one run of kmns from new
// starting centres; an "attempt" is one try at the first restart.
//
// Records: writes partition.kcluster (1:N) and partition.kmeanswss (1:10, -1 = restart not run or
// failed) and the generator state options.idum0; reads the run options, the process layout and
// context.numpop. Owns the record kmnsvar (kmeans_internal.h). Files: reads options.rfile1; reads,
// writes and reuses <outfile>_K_<K>.KMeans.
#pragma once

namespace grelvantor {

// The K-means reference partition of the current K (context.numpop), computed or reused from its
// .KMeans file. Called by the main loop once per K on every process when options.UseKMeans is 1.
// Collectives (only with several processes): a broadcast of the reused file, sums of the duplicate
// tests and jitter counts, and the distance sums of kmns.
void KMeanMethod();

}  // namespace grelvantor
