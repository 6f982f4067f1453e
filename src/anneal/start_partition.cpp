// The random start partition of a fresh replicate run.
//
// Three ways: known populations honoured when at least two individuals carry the flag; otherwise
// a balanced random deal when there are fewer than 1000 individuals per cluster; otherwise
// independent uniform draws, repeated until no cluster is empty. Every process draws the same
// partition from its own copy of the generator.
#include <cstdint>
#include <string>

#include "anneal/anneal_internal.h"
#include "common/cluster_records.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "common/screen.h"
#include "run/fatal.h"
#include "run/random.h"
#include "run/text.h"

namespace grelvantor {

namespace {

constexpr int32_t kProgressStep = 1000000;

// Progress text before placing individual `number` of a large sample (process 0 only).
void show_progress(int32_t N, int32_t number) {
  if (N > kProgressStep && number % kProgressStep == 0) screen_write("\r  " + itod(number));
}

void flagged_start(int32_t N, int32_t K) {
  Array1<int32_t>& cid = partition.ClusterID;
  Array1<int32_t>& size = partition.clustersize;
  size.fill(0);
  for (int32_t i = 1; i <= N; ++i) {
    show_progress(N, i);
    if (sample.PopFlag(i) == 1) {
      const int32_t known = sample.source(i);
      // The reader checks the known populations against the smallest K; a value outside the
      // clusters of this run would index past clustersize, so it stops here with its value.
      if (known < 1 || known > K) {
        stoponerror("Individual " + itod(i) + " has known population " + itod(known) +
                        ", outside clusters 1-" + itod(K) + " of this run.",
                    "initialq");
      }
      cid(i) = known;
    } else {
      cid(i) = ran1_index(K);
    }
    size(cid(i)) += 1;
  }
}

// Individuals in a uniformly random order, dealt to clusters 1, 2, ..., K, 1, 2, ... in turn.
void balanced_deal(int32_t N, int32_t K) {
  Array1<int32_t>& cid = partition.ClusterID;
  Array1<int32_t>& size = partition.clustersize;
  Array1<int32_t>& pool = moves.indiv;
  size.fill(0);
  for (int32_t j = 1; j <= N; ++j) pool(j) = j;
  int32_t label = 1;
  for (int32_t M = N; M >= 1; --M) {
    show_progress(N, N - M + 1);
    const int32_t j = ran1_index(M);
    cid(pool(j)) = label;
    size(label) += 1;
    if (j < M) pool(j) = pool(M);
    label = label == K ? 1 : label + 1;
  }
}

void uniform_start(int32_t N, int32_t K) {
  Array1<int32_t>& cid = partition.ClusterID;
  Array1<int32_t>& size = partition.clustersize;
  for (;;) {
    size.fill(0);
    for (int32_t i = 1; i <= N; ++i) {
      show_progress(N, i);
      cid(i) = ran1_index(K);
      size(cid(i)) += 1;
    }
    bool empty = false;
    for (int32_t k = 1; k <= K; ++k) empty = empty || size(k) == 0;
    if (!empty) return;
  }
}

}  // namespace

void initialq() {
  const int32_t N = options.numindiv;
  const int32_t K = context.numpop;
  if (partition.ClusterID.size() < N) partition.ClusterID.resize(1, N);
  if (partition.clustersize.size() != K) partition.clustersize.resize(1, K);
  if (moves.indiv.size() < N) moves.indiv.resize(1, N);

  if (sample.numpopflag1 >= 2) {
    flagged_start(N, K);
  } else if (static_cast<int64_t>(N) < 1000 * static_cast<int64_t>(K)) {
    balanced_deal(N, K);
  } else {
    uniform_start(N, K);
  }
  screen_line("\r  Done for individuals 1-" + options.cnumindiv);
}

}  // namespace grelvantor
