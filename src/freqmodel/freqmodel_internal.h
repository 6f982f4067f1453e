// Helpers shared by the routines of the cluster allele-frequency model: where a cluster's log
// frequencies lie in AlleleP for either layout, and the split of an index range over threads.
#pragma once

#include <cstdint>

#include "common/cluster_records.h"
#include "common/parallel.h"
#include "common/run_context.h"

namespace grelvantor::freqmodel {

// Cluster k's entries of AlleleP: allele position a (1-based) lies at base[(a - 1) * stride].
// Cluster-fastest layout (nprowcol >= 1): stride K; allele-fastest (0 or -1): stride 1.
struct AllelePColumn {
  float* base;
  int64_t stride;
};
inline AllelePColumn allelep_column(int32_t k) {
  Array2<float>& ap = clusters.AlleleP;
  if (context.nprowcol >= 1) return {ap.data() + (k - ap.lo1()), ap.extent1()};
  return {ap.data() + ap.extent1() * (k - ap.lo2()), 1};
}

// Runs body(first, last) over the offsets 0..n-1, split by thread number over the search team of
// `threads` (each thread one contiguous block, the last one the rest), or on the calling thread
// when `threaded` is false. Entries are disjoint, so the result never depends on the split.
template <typename Body>
void split_by_thread(int64_t n, int32_t threads, bool threaded, const Body& body) {
  if (n <= 0) return;
  if (!threaded || threads <= 1) {
    body(int64_t{0}, n - 1);
    return;
  }
  par_team_run(threads, [&](int t, int team) {
    const IndexBlock b = thread_block(0, n - 1, t, team);
    if (b.first <= b.last) body(b.first, b.last);
  });
}

// Cluster k's log frequencies computed from the counts cnt (allele positions 0..nallallele-1)
// into its AlleleP entries, as updatefre does from allelecnt.
void log_frequencies(int32_t k, const int32_t* cnt);

}  // namespace grelvantor::freqmodel
