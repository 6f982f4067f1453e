// Finishing the admixture proportions after the estimate's loop: a fixed ladder of sharpening
// rules that push an estimate that ended too flat towards each individual's leading cluster, and
// the agreement of every individual's cluster with its largest proportion.
//
// Every process runs the same steps on the same proportions, so all stay identical without any
// sum; the only collective is the barrier before the packed SNP words are restored.
#include <cmath>
#include <limits>

#include "admixture/admixture_finish_internal.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/genotype.h"

namespace grelvantor {

namespace {

// The mode-1 gate: the estimate spent many iterations in mode 1, or the sample is not inbred.
bool mode1_gate(const EstimateOutcome& o) { return o.NADMIX[0] > 9 || o.inbflag; }

// 0.5 N > nlow, in single precision: fewer than half of the individuals fell below half of their
// start value in iteration 1.
bool few_fell(const EstimateOutcome& o) {
  return 0.5f * static_cast<float>(options.numindiv) > static_cast<float>(o.nlow);
}

// Divides individual i's proportions by their single-precision sum.
void normalise_single(float* q, int32_t K) {
  float s = 0.0f;
  for (int32_t k = 0; k < K; ++k) s += q[k];
  for (int32_t k = 0; k < K; ++k) q[k] /= s;
}

// Multiplies individual i's proportions by the reciprocal of their double-precision sum, rounded
// to single precision.
void normalise_double(float* q, int32_t K) {
  double s = 0.0;
  for (int32_t k = 0; k < K; ++k) s += static_cast<double>(q[k]);
  const float r = static_cast<float>(1.0 / s);
  for (int32_t k = 0; k < K; ++k) q[k] *= r;
}

void raise_to(float* q, int32_t K, float e) {
  for (int32_t k = 0; k < K; ++k) q[k] = std::pow(q[k], e);
}

// The two-cluster likelihood ratio of individual i. The estimate stores it only for individuals
// that passed its gate; the others hold the start value 1, which keeps their exponent at 1.
double ratio_of(const EstimateOutcome& o, int32_t i) {
  return (o.R.allocated() && i >= o.R.lo() && i <= o.R.hi()) ? o.R(i) : 1.0;
}

}  // namespace

// Reads indivq, ClusterID, outcome (NADMIX, inbflag). Writes indivq. Called by
// finish_proportions; serial, no collectives.
void sharpen_when_few_certain(const EstimateOutcome& outcome) {
  if (!mode1_gate(outcome)) return;
  const int32_t K = context.numpop, N = options.numindiv;
  Array2<float>& Q = admixture.indivq;
  int32_t certain = 0;
  for (int32_t i = 1; i <= N; ++i) certain += Q(partition.ClusterID(i), i) >= 0.995f;
  if (certain >= 10) return;
  for (int32_t i = 1; i <= N; ++i) {
    float* q = Q.column(i);
    float S = 0.0f;
    for (int32_t k = 0; k < K; ++k) {
      const float sq = q[k] * q[k];
      S += sq * sq;
    }
    const float e = 1.0f + 0.05f * S;
    if (e < 1.0001f) continue;
    raise_to(q, K, e);
    normalise_single(q, K);
  }
}

// Reads indivq, outcome (nlow, Fbar), nallallelet. Returns the number of individuals whose
// largest proportion exceeds the confidence threshold (N when the gate is closed). Serial.
int64_t confident_count(const EstimateOutcome& outcome) {
  const int32_t K = context.numpop, N = options.numindiv;
  if (!(few_fell(outcome) && outcome.Fbar > 0.05f)) return N;
  const double T =
      std::min(0.99, 1.0 / std::log10(static_cast<double>(genotypes.nallallelet)) + 0.6);
  int64_t count = 0;
  for (int32_t i = 1; i <= N; ++i) {
    const float* q = admixture.indivq.column(i);
    float mx = -std::numeric_limits<float>::infinity();
    for (int32_t k = 0; k < K; ++k) mx = std::max(mx, q[k]);
    count += static_cast<double>(mx) > T;
  }
  return count;
}

// Reads indivq, outcome (NADMIX, inbflag). Writes indivq and moves.sim(1:N) (grown to N entries
// when shorter; the search reuses the vector). Serial, no collectives.
void sharpen_by_certainty(const EstimateOutcome& outcome, int64_t cB) {
  const int32_t K = context.numpop, N = options.numindiv;
  if (!(0.05f * static_cast<float>(N) > static_cast<float>(cB) && mode1_gate(outcome))) return;
  Array2<float>& Q = admixture.indivq;
  Array1<float>& sim = moves.sim;
  if (!sim.allocated() || sim.lo() != 1 || sim.hi() < N) sim.resize(1, N);

  // Certainty score: 2K for a fully assigned individual, 0.5 for each proportion at 0.5.
  double total = 0.0;
  for (int32_t i = 1; i <= N; ++i) {
    const float* q = Q.column(i);
    float a = 0.0f, b = 0.0f;
    for (int32_t k = 0; k < K; ++k) {
      const double x = q[k];
      a += static_cast<float>(std::pow(x + 1e-10, 4.0 * x));
      const double y = static_cast<double>(1.0f - q[k]);
      b += static_cast<float>(std::pow(y + 1e-10, 4.0 * y));
    }
    sim(i) = a + b;
    total += static_cast<double>(sim(i));
  }
  const double m = total / (2.0 * K * N);

  double sum_largest = 0.0, sum_smallest = 0.0;
  for (int32_t i = 1; i <= N; ++i) {
    float* q = Q.column(i);
    const float x = 0.5f / static_cast<float>(K) * sim(i);
    const float e = static_cast<float>(static_cast<double>(x * std::sqrt(x)) + m);
    raise_to(q, K, e);
    normalise_double(q, K);
    float largest = 0.0f, smallest = 1.0f;
    for (int32_t k = 0; k < K; ++k) {
      largest = std::max(largest, q[k]);
      smallest = std::min(smallest, q[k]);
    }
    sum_largest += static_cast<double>(largest);
    sum_smallest += static_cast<double>(smallest);
  }
  if (!(sum_largest / N > 0.9 && sum_smallest / N > static_cast<double>(0.01f))) return;
  for (int32_t i = 1; i <= N; ++i) {
    float* q = Q.column(i);
    float s2 = 0.0f;
    for (int32_t k = 0; k < K; ++k) s2 += q[k] * q[k];
    const float e = static_cast<float>(1.0 + 0.5 * static_cast<double>(s2));
    raise_to(q, K, e);
    normalise_double(q, K);
  }
}

// Reads indivq, ClusterID, clustersize, outcome (nlow, Fbar, R). Writes indivq and ClusterID.
// Serial, no collectives.
void rescue_and_agree(const EstimateOutcome& outcome) {
  const int32_t K = context.numpop, N = options.numindiv;
  Array2<float>& Q = admixture.indivq;
  Array1<int32_t>& cid = partition.ClusterID;

  // The collapse rescue: when almost no proportion stands out, individuals are sharpened by how
  // clearly their best cluster beats the second (exponent 2 for the clearest, 1 for a tie).
  int64_t c4 = 3 * static_cast<int64_t>(K);
  if (few_fell(outcome) && outcome.Fbar > 0.005f) {
    const float threshold = std::min(0.4f, 5.0f / static_cast<float>(K));
    c4 = 0;
    for (int32_t i = 1; i <= N; ++i)
      for (int32_t k = 1; k <= K; ++k) c4 += Q(k, i) > threshold;
  }
  const bool rescue = c4 < 3 * static_cast<int64_t>(K);
  float p = 0.0f;
  if (rescue) {
    double w = -std::numeric_limits<double>::infinity();
    for (int32_t i = 1; i <= N; ++i) w = std::max(w, ratio_of(outcome, i));
    p = 0.6931472f / static_cast<float>(std::log(w));
  }

  for (int32_t i = 1; i <= N; ++i) {
    float* q = Q.column(i);
    const int32_t own = cid(i);
    if (rescue && partition.clustersize(own) > 3) {
      const double e = std::pow(ratio_of(outcome, i), static_cast<double>(p));
      for (int32_t k = 0; k < K; ++k) q[k] = static_cast<float>(std::pow(static_cast<double>(q[k]), e));
      normalise_single(q, K);
    }
    int32_t best = 1;
    for (int32_t k = 2; k <= K; ++k)
      if (q[k - 1] > q[best - 1]) best = k;
    if (best == own) continue;
    // Within a margin of 0.01 the individual keeps its cluster, which takes the larger value.
    if (q[own - 1] + 0.01f > q[best - 1]) {
      std::swap(q[own - 1], q[best - 1]);
    } else {
      cid(i) = best;
    }
  }
}

// Reads indivq, outcome (FSTMAXMIN, fstceiling). Writes indivq. Serial, no collectives.
void sharpen_under_structure(const EstimateOutcome& outcome) {
  const int32_t K = context.numpop, N = options.numindiv;
  if (!(static_cast<double>(outcome.FSTMAXMIN[0]) > outcome.fstceiling)) return;
  Array2<float>& Q = admixture.indivq;
  const double t = std::max(1.0 / (4.0 * K), 0.0025);
  float qmin = std::numeric_limits<float>::infinity();
  for (float v : Q.vec()) qmin = std::min(qmin, v);
  if (!(static_cast<double>(qmin) > t)) return;
  // r > 1: the smallest proportion is lifted to t; with K = 1 (qmin = 1) r is minus infinity
  // and every proportion stays 1.
  const double r = std::log(t) / std::log(static_cast<double>(qmin));
  const float r1 = static_cast<float>(r - 1.0);
  for (int32_t i = 1; i <= N; ++i) {
    float* q = Q.column(i);
    float mx = -std::numeric_limits<float>::infinity();
    for (int32_t k = 0; k < K; ++k) mx = std::max(mx, q[k]);
    if (!(mx >= 0.5f)) continue;
    const float e = ((0.2f * r1) + 1.0f) + 0.8f * mx;
    raise_to(q, K, e);
    normalise_double(q, K);
  }
}

// Reads and writes as the steps above; first restores IndivGtype2 from the SNP stream file.
// Called by finish_admixture on every process; a barrier with several processes.
void finish_proportions(const EstimateOutcome& outcome) {
  if (layout.numthreads > 1) par_barrier();
  if (options.AllSNP == 1) readgtype(2, "ComputeQ");
  sharpen_when_few_certain(outcome);
  sharpen_by_certainty(outcome, confident_count(outcome));
  rescue_and_agree(outcome);
  sharpen_under_structure(outcome);
}

}  // namespace grelvantor
