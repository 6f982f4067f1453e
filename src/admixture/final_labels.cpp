// Final cluster labels of a run: in the migration model each cluster takes the number of the
// sampling location it is tied to; otherwise clusters are numbered by first appearance among the
// individuals, unless the run can be matched against replicate run 1 of the same K (or, for run
// 1, of K - 1). The permutation is then applied to the partition, the per-iteration logs and the
// proportions, which are cleaned to whole thousandths on the way.
#include <cmath>
#include <limits>
#include <vector>

#include "admixture/admixture_finish_internal.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/inbreeding_summary.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "run/text.h"

namespace grelvantor {

namespace {

// clusterorder(new) = old and clusterrank(old) = new (0 for an old cluster no individual names,
// in the first-appearance order).
struct Labels {
  Array1<int32_t> order;
  Array1<int32_t> rank;
};

// Migration model: each sampling location takes, in location order, the cluster holding the
// largest share of its individuals among the clusters not yet taken (the lowest number on ties).
// First every individual's own cluster is lifted 0.05 above its best other cluster.
void labels_by_location(Labels& labels) {
  const int32_t K = context.numpop, N = options.numindiv;
  Array2<float>& Q = admixture.indivq;
  for (int32_t i = 1; i <= N; ++i) {
    float* q = Q.column(i);
    const int32_t own = partition.ClusterID(i);
    float mo = -std::numeric_limits<float>::infinity();
    for (int32_t k = 1; k <= K; ++k)
      if (k != own) mo = std::max(mo, q[k - 1]);
    if (K == 1 || mo + 0.05f < q[own - 1]) continue;
    q[own - 1] = mo + 0.05f;
    float s = 0.0f;
    for (int32_t k = 0; k < K; ++k) s += q[k];
    for (int32_t k = 0; k < K; ++k) q[k] /= s;
  }
  std::vector<double> S(static_cast<size_t>(K));
  for (int32_t s = 1; s <= K; ++s) {
    std::fill(S.begin(), S.end(), 0.0);
    for (int32_t i = 1; i <= N; ++i) {
      if (sample.source(i) != s) continue;
      for (int32_t k = 1; k <= K; ++k) S[static_cast<size_t>(k - 1)] += static_cast<double>(Q(k, i));
    }
    int32_t taken = 0;
    double best = -std::numeric_limits<double>::infinity();
    for (int32_t k = 1; k <= K; ++k) {
      if (labels.rank(k) != 0 || !(S[static_cast<size_t>(k - 1)] > best)) continue;
      best = S[static_cast<size_t>(k - 1)];
      taken = k;
    }
    // Sums that are not numbers take no cluster above; the lowest free one is left to them.
    if (taken == 0)
      for (int32_t k = K; k >= 1; --k)
        if (labels.rank(k) == 0) taken = k;
    labels.order(s) = taken;
    labels.rank(taken) = s;
  }
}

// Clusters in the order individuals 1..N first meet them, then the clusters nobody belongs to.
void labels_by_first_appearance(Labels& labels) {
  const int32_t K = context.numpop, N = options.numindiv;
  int32_t n = 0;
  for (int32_t i = 1; i <= N && n < K; ++i) {
    const int32_t c = partition.ClusterID(i);
    if (labels.rank(c) != 0) continue;
    labels.rank(c) = ++n;
    labels.order(n) = c;
  }
  for (int32_t k = 1; k <= K; ++k)
    if (labels.rank(k) == 0) labels.order(++n) = k;
}

// Columns t = 1..admixn of a per-iteration log, renumbered.
void renumber_log(Array2<float>& log, const Array1<int32_t>& order) {
  const int32_t K = context.numpop;
  if (!log.allocated() || log.extent1() != K) return;
  const int64_t last = std::min<int64_t>(admixture.admixn, log.hi2());
  std::vector<float> old(static_cast<size_t>(K));
  for (int64_t t = log.lo2(); t <= last; ++t) {
    float* col = log.column(t);
    std::copy(col, col + K, old.begin());
    for (int32_t j = 1; j <= K; ++j) col[j - 1] = old[static_cast<size_t>(order(j) - 1)];
  }
}

bool without_genotypes(int32_t i) {
  const Array2<int32_t>& g = inbreeding.indgtype;
  return g.allocated() && i <= g.hi2() && g(0, i) >= options.NumLoci;
}

int64_t per_mille_sum(const std::vector<double>& v, int64_t& largest, bool& numbers) {
  int64_t s = 0;
  largest = std::numeric_limits<int64_t>::min();
  numbers = true;
  for (double x : v) {
    if (!std::isfinite(x)) {
      numbers = false;
      continue;
    }
    const int64_t iv = std::llround(1000.0 * x);
    s += iv;
    largest = std::max(largest, iv);
  }
  return s;
}

// Individual i's proportions in the new labels, cleaned so that their per-mille values add up to
// 1000. Reads indivq (old labels), ClusterID (new labels), clustersize (old labels); writes
// v(1:K) as v[j-1].
void clean_column(int32_t i, const Array1<int32_t>& order, std::vector<double>& v) {
  const int32_t K = context.numpop;
  const float* q = admixture.indivq.column(i);
  const auto nonempty = [&](int32_t j) { return partition.clustersize(order(j)) > 0; };
  if (without_genotypes(i)) {
    // Nothing is known of the individual: equal shares over the clusters that exist, so the
    // shares still add up to 1 once empty clusters hold nothing.
    int32_t count = 0;
    for (int32_t j = 1; j <= K; ++j) count += nonempty(j);
    for (int32_t j = 1; j <= K; ++j) v[static_cast<size_t>(j - 1)] = nonempty(j) ? 1.0 / count : 0.0;
  } else {
    for (int32_t j = 1; j <= K; ++j) v[static_cast<size_t>(j - 1)] = q[order(j) - 1];
  }
  int64_t largest = 0;
  bool numbers = true;
  int64_t s = per_mille_sum(v, largest, numbers);
  if (!numbers || static_cast<double>(s) < 2.5 || largest < 3) {
    // A column that holds almost nothing (or no numbers): its own cluster 2/Kc, the other
    // non-empty clusters among the first Kc share the rest.
    const int32_t Kc = std::min(K, 1000);
    const double a = 2.0 / Kc;
    const double b = Kc > 1 ? (1.0 - a) / (Kc - 1) : 0.0;
    std::fill(v.begin(), v.end(), 0.0);
    for (int32_t j = 1; j <= Kc; ++j)
      if (nonempty(j)) v[static_cast<size_t>(j - 1)] = b;
    v[static_cast<size_t>(partition.ClusterID(i) - 1)] = a;
    s = per_mille_sum(v, largest, numbers);
  }
  if (s != 1000) {
    size_t m = 0;
    for (size_t j = 1; j < v.size(); ++j)
      if (v[j] > v[m]) m = j;
    v[m] += 1.0 - 0.001 * static_cast<double>(s);
  }
}

}  // namespace

// Reads options (outfile, K_LOW), context (numpop, cnumpop). Serial; any process.
ReferenceRun reference_run(int32_t run) {
  const int32_t K = context.numpop;
  ReferenceRun ref;
  if (K <= 1) return ref;
  if (run >= 2) {
    ref.Kref = K;
    ref.file = options.outfile + "_K_" + context.cnumpop + "_R_1";
  } else if (K > options.K_LOW && K > 2) {
    ref.Kref = K - 1;
    ref.file = options.outfile + "_K_" + itod(K - 1) + "_R_1";
  }
  return ref;
}

// Reads and writes the records listed in admixture_finish_internal.h. Called by
// finish_admixture on every process at the same point; the collectives of labelstd when a
// reference run is used (never in the migration model).
void assign_final_labels(int32_t run) {
  const int32_t K = context.numpop, N = options.numindiv;
  Labels labels;
  labels.order.resize(1, K, 0);
  labels.rank.resize(1, K, 0);
  if (options.Model == 4) {
    labels_by_location(labels);
  } else {
    labels_by_first_appearance(labels);
    const ReferenceRun ref = reference_run(run);
    if (!ref.file.empty()) {
      Array1<int32_t> out(1, K, 0);
      float score = -1.0f;
      labelstd(ref.Kref, run, ref.file, out, score);
      if (score > 0.0f) {
        for (int32_t j = 1; j <= K; ++j) labels.order(j) = out(j);
        for (int32_t j = 1; j <= K; ++j) labels.rank(labels.order(j)) = j;
      }
    }
  }
  admixture.clusterorder = labels.order;

  renumber_log(admixture.popfst, labels.order);
  renumber_log(admixture.popq, labels.order);
  for (int32_t i = 1; i <= N; ++i) partition.ClusterID(i) = labels.rank(partition.ClusterID(i));

  Array2<float>& Q = admixture.indivq;
  for (int32_t e = 1; e <= K; ++e) {
    if (partition.clustersize(e) > 0) continue;
    for (int32_t i = 1; i <= N; ++i) Q(e, i) = 0.0f;
  }
  std::vector<double> v(static_cast<size_t>(K));
  for (int32_t i = 1; i <= N; ++i) {
    clean_column(i, labels.order, v);
    float* q = Q.column(i);
    for (int32_t j = 0; j < K; ++j) q[j] = static_cast<float>(std::fabs(v[static_cast<size_t>(j)]));
  }
}

}  // namespace grelvantor
