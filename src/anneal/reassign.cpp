// Reassignment of one individual by likelihood: the scores of one individual against every
// cluster over a window of loci (updateq), before the choice of its new cluster
// (cluster_choice.cpp).
//
// For a cluster other than the individual's own, the score is the log likelihood of the
// individual's genotypes under that cluster's log allele frequencies AlleleP: 2 ln p(a) for a
// homozygote, ln p(a) + ln p(b) + ln 2 for a heterozygote, ln p(b) with one allele missing. For
// its own cluster the same quantity is formed with the individual's own allele copies taken out of
// the counts (leave-one-out), carried as a running product and logged only when it gets small.
//
// The work of a call is bounded: a window of consecutive loci whose length grows as the search
// cools, an early stop once one cluster clearly leads, log frequencies added in batches of eight
// positions to all clusters at once, and on several threads one contiguous block of the window
// per thread (a window too short to pay for them goes to fewer threads).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "anneal/anneal_internal.h"
#include "anneal/reassign_scan.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/genotype.h"
#include "run/random.h"

namespace grelvantor {

int32_t updateq_locus_base(int32_t K) {
  const float v = 2000.0f * std::log10(static_cast<float>(K + 10)) - 2158.0f;
  return static_cast<int32_t>(std::lround(v)) + 2000;
}

int32_t updateq_budget(int32_t NJ, float fstbar, int32_t numthreads, double rate, int32_t K) {
  // A mean Fst that is not a number (no cluster large enough to have one) shrinks nothing.
  const double spread = std::isnan(fstbar) ? 0.0 : std::min(static_cast<double>(fstbar), 0.1);
  int32_t budget = static_cast<int32_t>(std::lround(NJ * std::exp(-10.0 * spread)));
  if (numthreads > 1) budget = std::max(10, budget / numthreads);
  if (rate > 0.5 && K > 9 && budget > 100) {
    const double s = 1.0 - rate;
    budget = std::max(100, static_cast<int32_t>(std::lround(budget * (s * s))));
  }
  return budget;
}

UpdateqWindow updateq_window(int32_t budget, int32_t numlocithd, int32_t mkl1, int32_t mkl2,
                             double rate, int32_t mode, double scale, int32_t K,
                             std::array<double, 2> RN) {
  UpdateqWindow w;
  if (budget > numlocithd) {
    w.LL = {0, mkl1, mkl2, 1, 0};
    w.whole_slice = true;
    return w;
  }
  const int32_t D = mkl2 - mkl1;
  const float L = static_cast<float>(D + 1);
  // The score-only pass (scale < 0) gives 0.05; so does a scale of 0, whose reciprocal would
  // turn the window length into a rounded infinity or NaN.
  const double shrink = scale > 0.0 ? std::max(1.0 / scale, 0.05) : 0.05;
  // Longest window allowed: about 1/(ln L + 1) of the slice early on, growing as the search cools.
  const auto m = static_cast<int32_t>(
      std::lround(static_cast<double>(L) / (shrink * static_cast<double>(std::log(L)) + 1.0)));
  double f = mode == 1 ? 0.25 : 0.75;
  const double s = 1.0 - rate;
  if (K > 100 && rate > 0.5) f = f * (s * s);
  auto cp = static_cast<int32_t>(std::floor(m * RN[0] * f + 1.0));
  cp = std::max(cp, budget / 2);
  cp = std::min(cp, m);
  const auto cs = static_cast<int32_t>(std::lround(cp * s));
  int32_t n = std::min(static_cast<int32_t>(std::lround((3.0 / K + 1.0) * cs)), m);
  if (n > 100000 && rate > 0.25 && K >= 100) {
    n = std::max(100000, static_cast<int32_t>(std::lround(RN[0] * n * (s * s))));
  }
  int32_t start = std::min(static_cast<int32_t>(std::floor(RN[1] * D + 1.0)), D) + mkl1;
  start = std::min(start, mkl2);
  if (mkl2 - start + 1 >= n) {
    w.LL = {0, start, start + n - 1, 1, 0};
  } else {
    // Wraps round the end of the slice: the part at the start of the slice is scanned first.
    w.LL = {0, mkl1, start + n - D - 2, start, mkl2};
  }
  return w;
}

void scan_add_batch(const ScanInput& in, ScanThread& s, const int32_t* pos, int32_t count,
                    double factor, int32_t skip, double* qcol) {
  const int32_t K = in.K;
  float* acc = s.acc.data();
  if (in.stride_e == 1) {
    // Allele index fastest: one column per cluster, its positions summed in their order.
    for (int32_t k = 0; k < K; ++k) {
      const float* col = in.P + k * in.stride_k;
      float sum = 0.0f;
      for (int32_t j = 0; j < count; ++j) sum += col[pos[j] - 1];
      acc[k] = sum;
    }
  } else {
    std::fill(acc, acc + K, 0.0f);
    for (int32_t j = 0; j < count; ++j) {
      const float* row = in.P + static_cast<int64_t>(pos[j] - 1) * in.stride_e;
      for (int32_t k = 0; k < K; ++k) acc[k] += row[k * in.stride_k];
    }
  }
  for (int32_t k = 1; k <= K; ++k) {
    if (k == skip) continue;
    qcol[k - 1] += factor * static_cast<double>(acc[k - 1]);
  }
}

IndexBlock scan_block(const UpdateqWindow& w, int t, int team) {
  return thread_block(0, w.loci() - 1, t, team);
}

int32_t window_locus(const UpdateqWindow& w, int64_t j) {
  const int64_t first_range = static_cast<int64_t>(w.LL[2]) - w.LL[1] + 1;
  return static_cast<int32_t>(j < first_range ? w.LL[1] + j : w.LL[3] + (j - first_range));
}

bool scan_early_check(const ScanInput& in, ScanThread& s, const double* qcol) {
  double largest = -HUGE_VAL;
  double second = -HUGE_VAL;
  double smallest = HUGE_VAL;
  int32_t leader = 0;
  for (int32_t k = 1; k <= in.K; ++k) {
    if (k == in.c) continue;
    const double v = qcol[k - 1];
    if (v > largest) {
      second = largest;
      largest = v;
      leader = k;
    } else if (v > second) {
      second = v;
    }
    smallest = std::min(smallest, v);
  }
  if (leader == s.lead) {
    ++s.same_lead;
  } else {
    s.same_lead = 0;
    s.lead = leader;
  }
  const bool stop = largest - smallest > in.A ||
                    (largest - second > in.B && s.same_lead > in.B);
  if (stop) s.counter = -(s.counter + 1);
  return stop;
}

namespace {

constexpr double kLn2 = 0.69314718055994530942;

// The next locus of the window for this thread, or false past its end.
bool current_locus(ScanThread& s, const UpdateqWindow& w, int32_t& l) {
  while (s.range < 2) {
    const int32_t hi = s.range == 0 ? w.LL[2] : w.LL[4];
    if (s.l <= hi) {
      l = s.l;
      return true;
    }
    ++s.range;
    if (s.range == 1) s.l = w.LL[3];
  }
  return false;
}

// Multiplies the thread's leave-one-out product by the probability of the genotype (a, b) at
// locus l under the current cluster's counts with the individual's own copies taken out.
void leave_one_out(const ScanInput& in, ScanThread& s, int32_t l, int32_t a, int32_t b,
                   int32_t base, double* qcol) {
  const int32_t c = in.c;
  const Array2<int32_t>& cnt = clusters.allelecnt;
  const int32_t m = genotypes.numallele(l);
  const int32_t kappa = a <= 0 ? 1 : 2;
  auto n = [&](int32_t z) { return cnt(base + z, c); };
  double d = 0.0;
  if (in.snp_shortcut) {
    d = in.d0;
  } else if (in.anymissing) {
    d = m == 2 ? 1.0 / (n(1) + n(2) + 1 - kappa)
               : 1.0 / (clusters.numgene3(genotypes.locus3(l), c) - kappa);
  } else {
    if (s.T3[1] < 0.0 && s.T3[2] < 0.0) {
      if (m == 2) {
        const int32_t N2 = n(1) + n(2);
        s.T3[1] = 1.0 / N2;
        s.T3[2] = 1.0 / (N2 - 1);
      } else {
        const int32_t G = clusters.numgene3(genotypes.locus3(l), c);
        s.T3[1] = 1.0 / (G - 1);
        s.T3[2] = 1.0 / (G - 2);
      }
    }
    d = s.T3[kappa];
  }
  auto eps = [&](int32_t z) -> double {
    if (in.KP3 < -1.5) return m == 2 ? 0.5 : 1.0 / m;
    if (in.KP3 < 0.0) return static_cast<double>(clusters.allelefm(base + z));
    return in.KP3;
  };
  if (a == b) {
    const double x = d * ((n(b) - 2) + eps(b));
    s.product *= x * x;
  } else if (a <= 0) {
    s.product *= d * ((n(b) - 1) + eps(b));
  } else if (m == 2) {
    const double f = d * ((n(b) - 1) + eps(b));
    s.product *= f * (1.0 - f);
  } else {
    s.product *= d * d * ((n(b) - 1) + eps(b)) * ((n(a) - 1) + eps(a));
  }
  // A product that is not a positive number (counts out of step) is treated like one too small.
  if (!(s.product >= 1e-300)) {
    qcol[c - 1] = -1e100;
  } else if (s.product <= 1e-250) {
    qcol[c - 1] += std::log(s.product);
    s.product = 1.0;
  }
}

void score_locus(const ScanInput& in, ScanThread& s, int32_t l, double* qcol) {
  int32_t a = 0;
  int32_t b = 0;
  if (in.snp) {
    const int32_t code = moves.moveindgtype(l);
    a = genotypes.snpgtype(1, code);
    b = genotypes.snpgtype(2, code);
  } else {
    a = genotypes.indivgtype(1, l, in.ind);
    b = genotypes.indivgtype(2, l, in.ind);
  }
  if (b <= 0) return;
  const int32_t base = genotypes.alleleloc(l - 1);
  if (a == b) {
    s.k1[s.n1++] = base + a;
  } else if (a > 0) {
    s.k2[s.n2++] = base + a;
    s.k2[s.n2++] = base + b;
    ++s.nhet;
  } else {
    s.k2[s.n2++] = base + b;
  }
  if (s.n1 == 8) {
    scan_add_batch(in, s, s.k1, 8, 2.0, in.c, qcol);
    s.n1 = 0;
  } else if (s.n2 >= 7) {
    scan_add_batch(in, s, s.k2, s.n2, 1.0, in.c, qcol);
    s.n2 = 0;
  }
  if (in.leave_one_out && s.product >= 1e-300) leave_one_out(in, s, l, a, b, base, qcol);
}

// One thread's part of a round: the polymorphic loci of its block, up to its next early-stop
// check or the end of the block. A thread that passed its check resumes with the locus it was
// checking.
int32_t scan_round(const ScanInput& in, ScanThread& s, double* qcol) {
  if (s.pending > 0) {
    s.counter += 1;
    score_locus(in, s, s.pending, qcol);
    s.pending = 0;
  }
  const UpdateqWindow& w = in.window;
  int32_t l = 0;
  while (s.ordinal < s.ordinal_end && current_locus(s, w, l)) {
    ++s.l;
    ++s.ordinal;
    if (genotypes.numallele(l) < 2) continue;
    if (in.early_stop) {
      if ((s.counter + 1) % kScanCheckEvery == 0) {
        if (scan_early_check(in, s, qcol)) return kScanStopped;
        s.pending = l;
        return kScanPaused;
      }
      s.counter += 1;
    }
    score_locus(in, s, l, qcol);
  }
  return kScanDone;
}

// Adds what is still pending at the end of a thread's scan to every cluster, its own included.
void finish_thread(const ScanInput& in, ScanThread& s, double* qcol) {
  if (s.n1 > 0) scan_add_batch(in, s, s.k1, s.n1, 2.0, 0, qcol);
  if (s.n2 > 0) scan_add_batch(in, s, s.k2, s.n2, 1.0, 0, qcol);
  const double het = s.nhet * kLn2;
  for (int32_t k = 0; k < in.K; ++k) qcol[k] += het;
}

}  // namespace

void updateq(int32_t ind, double rate, int32_t mode, double scale) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  const int32_t L = options.NumLoci;
  const int32_t c = partition.ClusterID(ind);
  const Array1<int32_t>& size = partition.clustersize;
  const double nc = static_cast<double>(size(c));
  UpdateqVar& uv = updateqvar;
  const bool snp = options.AllSNP == 1;
  moves.moveindgtypeq = snp ? -1 : 0;

  // Early-stop limits: the spread over all clusters (A) and the lead over the runner-up (B).
  double A = 0.0;
  double B = 0.0;
  if (scale > 0.0) {
    const double u = ran1();
    A = (std::log(static_cast<double>(K)) * u + 1.0) * 40.0 * (2 - mode) * (1.0 - rate) + 10.0;
    B = 10.0 * scale * (2 - mode);
  } else {
    A = (std::log(static_cast<double>(K)) + 1.0) * 80.0 + 10.0;
    B = 200.0;
  }
  if (options.Scaling > 0 && L > 10000 && partition.fstbar < 0.01f) {
    const float F =
        std::pow(std::log(0.25f * static_cast<float>(L) + 1.0f) + 1.5f, 0.85f) - 2.0f;
    A *= F;
    B *= F;
  }

  const int64_t qsize = K + (layout.numthreads > 1 ? 1 : 0);
  if (annealvar.q.size() < qsize) annealvar.q.resize(1, qsize);

  // Locus budget and window.
  if (K != uv.NP) {
    uv.NP = K;
    uv.NJ = updateq_locus_base(K);
  }
  const int32_t budget = updateq_budget(uv.NJ, partition.fstbar, layout.numthreads, rate, K);
  std::array<double, 2> RN = {0.5, 0.5};
  if (budget <= layout.numlocithd && scale > 0.0) {
    RN[0] = ran1();
    RN[1] = ran1();
  }
  uv.window = updateq_window(budget, layout.numlocithd, layout.mkl1, layout.mkl2, rate, mode,
                             scale, K, RN);

  // Threads: only for data large enough to pay for them, and no more than give each thread
  // thread_loci loci of the window.
  int32_t T = (layout.ompthd > 1 && L > int64_t{500} * layout.numthreads) ? layout.ompthd : 1;
  if (T > 1) {
    const int64_t shares = uv.window.loci() / std::max(1, uv.thread_loci);
    T = static_cast<int32_t>(std::clamp<int64_t>(shares, 1, T));
  }
  uv.T = T;
  if (uv.qi.extent1() != K || uv.qi.extent2() != T) uv.qi.resize(1, K, 0, T - 1);
  if (uv.yi.size() != T) {
    uv.yi.resize(0, T - 1);
    uv.ti.resize(0, T - 1);
    uv.ui.resize(0, T - 1);
    uv.counter.resize(0, T - 1);
  }
  // The packed form reads the individual's words directly; the general form unpacks them.
  uv.packed = uv.allow_packed_scan && snp_scan_applies(uv.window);
  if (snp && !uv.packed) retrivesnp(ind);
  uv.early_stop = !uv.window.whole_slice && K > 5;

  // Preparations.
  int32_t smallest = size(1);
  int32_t largest = size(1);
  for (int32_t k = 2; k <= K; ++k) {
    smallest = std::min(smallest, size(k));
    largest = std::max(largest, size(k));
  }
  smallest = std::max(1, smallest);

  ScanInput in;
  in.ind = ind;
  in.c = c;
  in.K = K;
  in.snp = snp;
  in.early_stop = uv.early_stop;
  in.leave_one_out = rate <= 0.2;
  in.A = A;
  in.B = B;
  in.snp_shortcut = snp && inbreeding.anygtypemis == 0;
  in.d0 = 1.0 / (2.0 * nc - 1.0);
  in.anymissing = inbreeding.anygtypemis != 0;
  in.window = uv.window;
  const Array2<float>& P = clusters.AlleleP;
  in.P = P.data();
  if (context.nprowcol >= 1) {
    in.stride_k = 1;
    in.stride_e = P.extent1();
  } else {
    in.stride_e = 1;
    in.stride_k = P.extent1();
  }
  if (options.Scaling > 0 && scale > 0.0 && rate < 0.25 && 2 * smallest < largest) {
    const double u = ran1();
    if (u > std::sqrt(rate)) in.KP3 = std::pow(nc / N, 0.5 / scale + 0.5);
  }
  if (in.KP3 < 0.0 && options.FrePrior == 1) in.KP3 = -2.0;
  in.window_first_range = static_cast<int64_t>(uv.window.LL[2]) - uv.window.LL[1] + 1;
  in.window_total = uv.window.loci();
  if (uv.packed) {
    in.packed = true;
    in.words = genotypes.IndivGtype2.column(ind);
    in.mkl1 = layout.mkl1;
    in.cnt_c = clusters.allelecnt.column(c);
    in.allelefm = clusters.allelefm.data();
    // Reciprocals of the leave-one-out denominators, which never exceed twice the sample size.
    const auto need = static_cast<size_t>(2 * int64_t{N} + 2);
    if (uv.recip.size() < need) {
      uv.recip.resize(need);
      uv.recip[0] = 0.0;
      for (size_t j = 1; j < need; ++j) uv.recip[j] = 1.0 / static_cast<double>(j);
    }
    in.recip = uv.recip.data();
    in.recip_size = static_cast<int64_t>(uv.recip.size());
    if (in.stride_e == 1) {
      uv.columns.resize(static_cast<size_t>(K));
      for (int32_t k = 0; k < K; ++k) uv.columns[static_cast<size_t>(k)] = in.P + k * in.stride_k;
      in.columns = uv.columns.data();
    }
  }

  // The scan, in rounds on the search team: every thread scans its loci up to its next
  // early-stop check and makes the check on its own partial scores; after the round a stop of
  // any thread ends the scan of all. The result thus depends on the number of threads but never
  // on their timing. Without early stop the whole scan is one round.
  uv.qi.fill(0.0);
  static std::vector<ScanThread> st;
  if (st.size() < static_cast<size_t>(T)) st.resize(static_cast<size_t>(T));
  for (int32_t t = 0; t < T; ++t) {
    ScanThread& s = st[static_cast<size_t>(t)];
    std::vector<float> acc = std::move(s.acc);
    std::vector<double> partial = std::move(s.q);
    s = ScanThread{};
    const IndexBlock block = scan_block(uv.window, t, T);
    s.ordinal = block.first;
    s.ordinal_end = block.last + 1;
    if (block.first <= block.last) {
      s.l = window_locus(uv.window, block.first);
      s.range = block.first < in.window_first_range ? 0 : 1;
    } else {
      s.range = 2;
    }
    s.product = mode == 1 ? -1.0 : 1.0;
    // Padded so that no two threads write to one cache line.
    acc.assign(static_cast<size_t>(K) + 16, 0.0f);
    partial.assign(static_cast<size_t>(K) + 8, 0.0);
    s.acc = std::move(acc);
    s.q = std::move(partial);
  }
  uv.team = T;
  std::vector<int32_t> outcome(static_cast<size_t>(T), kScanDone);
  for (;;) {
    par_team_run(T, [&](int t, int) {
      ScanThread& s = st[static_cast<size_t>(t)];
      outcome[static_cast<size_t>(t)] =
          in.packed ? scan_round_snp(in, s, s.q.data()) : scan_round(in, s, s.q.data());
    });
    bool stopped = false;
    bool paused = false;
    for (const int32_t o : outcome) {
      stopped = stopped || o == kScanStopped;
      paused = paused || o == kScanPaused;
    }
    if (stopped || !paused) break;
  }

  for (int32_t t = 0; t < T; ++t) {
    ScanThread& s = st[static_cast<size_t>(t)];
    double* qcol = uv.qi.column(t);
    std::copy(s.q.begin(), s.q.begin() + K, qcol);
    uv.yi(t) = qcol[c - 1];
    uv.ti(t) = s.nhet * kLn2;
    uv.ui(t) = s.product;
    uv.counter(t) = s.counter;
    finish_thread(in, s, qcol);
  }
  Array1<double>& q = annealvar.q;
  for (int32_t k = 1; k <= K; ++k) {
    double total = uv.qi(k, 0);
    for (int32_t t = 1; t < T; ++t) total += uv.qi(k, t);
    q(k) = total;
  }
  if (scale < 0.0) return;
  choose_new_cluster(ind, rate, mode, scale);
}

}  // namespace grelvantor
