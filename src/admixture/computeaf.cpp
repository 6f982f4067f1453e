// The frequency half of every iteration: the cluster allele counts re-estimated from the
// genotypes and the (tempered) admixture proportions, each known copy shared out over the
// clusters by proportion times current frequency and added to a per-locus pseudo-count. At
// iteration 0 (the first estimate) heterozygotes and the complete batches of eight homozygotes
// of a two-allele locus are shared by one template vector instead.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "admixture/admixture_internal.h"
#include "admixture/allele_count_lanes.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "run/text.h"

namespace grelvantor {

namespace {

// The pseudo-count of one locus: a flat value, or the informed 1e-18 + g (A + u sum_k p(k, j)).
struct PseudoCount {
  bool flat = true;
  double value = 1e-18;
  double g = 0.0, A = 0.0, u = 0.0;
};

// Figures of the partition and the data that the pseudo-count rules read, fixed for one call.
struct RouteInputs {
  int32_t K = 0, N = 0, scaling = 0, nn = 0, maxsize = 0, mode = 2;
  float Fbar = 0, H = 0, He = 0, missfre = 0, Fmax = 0, Fmin = 0;
  double F0 = 0;
  double g = 0;          // the weight g = s (1 - f)
  bool selected = false; // the selection table's answer for a two-allele locus
};

// The selection table of two-allele loci without scaling.
bool two_allele_selected(const RouteInputs& r) {
  const float Fbar = r.Fbar, H = r.H;
  const double F0 = r.F0, N = r.N, nn = r.nn;
  const int32_t K = r.K;
  auto all_fis_above = [&](float d) {
    for (int32_t k = 1; k <= K; ++k) {
      if (!(partition.Fis(k) > d)) return false;
    }
    return true;
  };
  if (K == 2) {
    if (H < 15.0f) return Fbar < 0.01f && nn > 0.95 * N;
    if (H < 20.0f) {
      return (Fbar > 0.0035f && Fbar < 0.0075f && nn > 0.85 * N) ||
             (Fbar < 0.0025f && nn > 0.95 * N);
    }
    return Fbar < 0.025f && nn > 0.4 * N;
  }
  if (K == 3) {
    const float d3 = H <= 20.0f ? -0.0035f : H < 25.0f ? -0.005f : H < 45.0f ? -0.0004f : -0.0002f;
    return (F0 >= 0.05 || H <= 30.0f || Fbar < 0.015f) && all_fis_above(d3);
  }
  if (K == 4) {
    const float d4 = H >= 20.0f ? 0.0015f : 0.0005f;
    return !(F0 <= 0.15 && H >= 20.0f && Fbar >= 0.01f) && all_fis_above(d4);
  }
  if (K == 5) {
    return (F0 > 0.05 && Fbar > 0.01f) || F0 > 0.2 || (F0 > 0.05 && H < 15.0f) || Fbar > 0.03f;
  }
  if (K == 1 || (K >= 6 && K <= 8)) {
    return (F0 > 0.15 || H > 30.0f) &&
           ((K >= 4 && (F0 > 0.2 || (K >= 7 && F0 > 0.15))) ||
            (Fbar > 1.0f / H && (F0 > 0.01 || Fbar > 4.0f / H)));
  }
  return false;
}

PseudoCount flat(const RouteInputs& r, int32_t n, bool d) {
  PseudoCount p;
  const float nf = static_cast<float>(n);
  p.value = n >= 4 && (nf >= r.H || (d && static_cast<float>(r.maxsize) > 2.0f * r.H)) ? 1.0 : 1e-18;
  return p;
}

PseudoCount informed(const RouteInputs& r, int32_t n) {
  PseudoCount p;
  p.flat = false;
  p.g = r.g;
  const int32_t K = r.K;
  const float Fbar = r.Fbar, H = r.H;
  const double F0 = r.F0;
  const double u = 1.0 / K;
  double A = 0.0;
  if (K == 2) {
    p.u = 0.5;
    A = H <= 20.0f ? 0.1 : (Fbar < 0.0025f || Fbar > 0.004f) ? 0.3 : 0.45;
  } else if (F0 < 0.01 && Fbar > 3.5f / H) {
    p.u = u;
    A = n >= 3 ? 2.0 / n : 2.0 / K;
  } else if (n >= 3 || ((K < 9 || F0 > 0.3) && H <= 30.0f && F0 > 0.05)) {
    p.u = u;
    A = 0.0;
  } else {
    p.u = u;
    const float Fmin = r.Fmin, Fmax = r.Fmax;
    const double nn = r.nn, N = r.N;
    if (K == 5) {
      const bool zero = (Fbar < 0.0025f && (H < 10.0f || F0 > 0.1)) ||
                        (H > 20.0f && Fmin > 0.001f && r.mode == 1);
      A = zero ? 0.0 : u * u;
    } else if (K == 3) {
      A = H > 15.0f && Fbar < 0.005f ? 0.0 : u;
    } else if (Fmin < 0.0008f && Fmax > 0.0025f) {
      A = 0.0;
    } else if (Fmin > 0.004f) {
      if (K < 5 && H > 4.0f * static_cast<float>(n)) {
        A = 0.0;
      } else {
        A = 5.5f * static_cast<float>(n) > H ? 0.0 : u;
      }
    } else if (Fmin > 0.001f) {
      A = u;
    } else if (nn > 0.45 * N) {
      const bool all_or_low = r.nn == r.N || Fbar < 0.001f;
      A = all_or_low ? (H > 15.0f ? std::pow(u, 0.85) : u) : 0.0;
    } else {
      A = std::pow(u, 0.25);
    }
  }
  p.A = A;
  return p;
}

// The route rules of one locus with n alleles.
PseudoCount pseudo_count(const RouteInputs& r, int32_t n) {
  const bool d = r.scaling >= 1;
  const float nf = static_cast<float>(n);
  auto route_I = [&]() {
    if (r.missfre > 0.5f && r.He < 12.0f) return flat(r, n, false);
    return informed(r, n);
  };
  auto route_D = [&]() {
    if (r.H > 2.0f * nf) return flat(r, n, d);
    if (r.H >= 1.55f * nf && r.Fbar < 0.01f / r.H) return flat(r, n, d);
    if (r.scaling >= 1) return flat(r, n, true);
    return route_I();
  };
  if (n >= 3) return r.H < 12.0f ? flat(r, n, d) : route_D();
  if (r.scaling >= 1) return route_D();
  if (!r.selected) return route_I();
  const double N = r.N, nn = r.nn;
  if (r.K < 4 && nn > 0.5 * N && nn < 0.7 * N && r.Fbar < 0.1f / r.H) return route_I();
  return route_D();
}

RouteInputs route_inputs(const EstimateState& state, int32_t t, int32_t mode) {
  RouteInputs r;
  r.K = context.numpop;
  r.N = options.numindiv;
  r.scaling = options.Scaling;
  r.nn = inbreeding.numnegf;
  r.maxsize = state.maxsize;
  r.mode = mode;
  r.Fbar = state.Fbar;
  r.H = state.H;
  r.He = (1.0f - inbreeding.missfre) * state.H;
  r.missfre = inbreeding.missfre;
  r.Fmax = state.FSTMAXMIN[0];
  r.Fmin = state.FSTMAXMIN[1];
  r.F0 = inbreeding.indinbsd[0];
  const double s = state.maxsize >= 6
                       ? static_cast<double>(1.0f - 3.0f / static_cast<float>(state.maxsize + 2))
                       : 0.05;
  const double f = state.H < 9.0f ? std::pow(0.8, t) : 0.0;
  r.g = s * (1.0 - f);
  r.selected = r.scaling == 0 && two_allele_selected(r);
  return r;
}

// Raises every element of indivq to e (single precision).
void raise_all(float e) {
  for (float& x : admixture.indivq.vec()) x = std::pow(x, e);
}

// Progress threshold of the counter (step S10), at least 1.
int64_t progress_threshold(int32_t t) {
  const float x = static_cast<float>(std::min(layout.numthreads, 2100)) * 1000.0f *
                  static_cast<float>(options.numindiv) /
                  std::log(static_cast<float>(options.numindiv) + 2.0f);
  int64_t T = 2147483647;
  if (std::isfinite(x) && x < 2147483647.0f) T = std::max<int64_t>(1, std::lround(x));
  if (t == 0 && T <= 2147483) T *= 1000;
  return T;
}

// One locus's genotype of individual i as an allele pair (x <= y, 0 = missing copy).
struct AlleleReader {
  bool snp = false;
  bool bytes = false;  // one-byte codes (maxnumallele <= 21)
  int32_t pair(int32_t i, int32_t l, int64_t word, int32_t shift, int32_t& y) const {
    const GenotypeStore& g = genotypes;
    if (snp) {
      const int32_t code =
          static_cast<int32_t>((static_cast<uint32_t>(g.indivgtype1(i, word)) >> shift) & 3u);
      y = g.snpgtype(2, code);
      return g.snpgtype(1, code);
    }
    if (bytes) {
      const int8_t code = g.indivgtype3l(i, l);
      y = g.gtypeidx(2, code);
      return g.gtypeidx(1, code);
    }
    y = g.indivgtype(2, l, i);
    return g.indivgtype(1, l, i);
  }
};

// The counts of one locus, shared out over the clusters. Work arrays are the calling thread's.
struct LocusCounter {
  int32_t K = 0;
  int32_t t = 0;
  const RouteInputs* route = nullptr;
  AlleleReader reader;
  double qlo = 0.0, qhi = 0.0, D = 1.0;  // the template of iteration 0
  std::vector<double> p, c, w;

  void share_exactly(int32_t i, int32_t j, double m) {
    const float* q = admixture.indivq.column(i);
    double sum = 0.0;
    for (int32_t k = 0; k < K; ++k) {
      w[static_cast<size_t>(k)] = static_cast<double>(q[k]) * p[idx(k, j)];
      sum += w[static_cast<size_t>(k)];
    }
    if (!(sum > 0.0)) return;
    const double share = m / sum;
    for (int32_t k = 0; k < K; ++k) c[idx(k, j)] += w[static_cast<size_t>(k)] * share;
  }
  // m copies of allele j by the template: qlo/D to every cluster, (qhi - qlo)/D more to own.
  void share_by_template(int32_t i, int32_t j, double m) {
    const int32_t own = partition.ClusterID(i) - 1;
    for (int32_t k = 0; k < K; ++k) c[idx(k, j)] += m * (qlo / D);
    c[idx(own, j)] += m * ((qhi - qlo) / D);
  }
  size_t idx(int32_t k, int32_t j) const {
    return static_cast<size_t>(k) + static_cast<size_t>(K) * static_cast<size_t>(j - 1);
  }

  void count(int32_t l) {
    const GenotypeStore& g = genotypes;
    const Array2<double>& fre = admixture.allelefre;
    const int32_t n = g.numallele(l);
    const int32_t base = g.alleleloc(l - 1);
    const int32_t N = options.numindiv;
    p.assign(static_cast<size_t>(K) * static_cast<size_t>(n), 0.0);
    c.assign(p.size(), 0.0);
    for (int32_t k = 1; k <= K; ++k) {
      const double total = n >= 3 ? admixture.numgene(g.locus3(l), k)
                                  : fre(k, base + 1) + fre(k, base + 2);
      for (int32_t j = 1; j <= n; ++j) p[idx(k - 1, j)] = fre(k, base + j) / total;
    }
    const PseudoCount pc = pseudo_count(*route, n);
    for (int32_t j = 1; j <= n; ++j) {
      double value = pc.value;
      if (!pc.flat) {
        double psum = 0.0;
        for (int32_t k = 0; k < K; ++k) psum += p[idx(k, j)];
        value = 1e-18 + pc.g * (pc.A + pc.u * psum);
      }
      for (int32_t k = 0; k < K; ++k) c[idx(k, j)] = value;
    }
    const int64_t word = (l - layout.mkl1) / 16;
    const int32_t shift = 2 * ((l - layout.mkl1) % 16);
    if (t > 0 && reader.snp && K >= 2 && K <= count_lanes::kMaxK) {
      add_to_lanes(l, word, shift);
      return;
    }
    // At iteration 0 the homozygotes of each allele of a two-allele locus are taken in batches
    // of eight: complete batches use the template, the last incomplete one is shared exactly.
    int32_t templated[3] = {0, 0, 0};
    if (t == 0 && n == 2) {
      int32_t homs[3] = {0, 0, 0};
      for (int32_t i = 1; i <= N; ++i) {
        int32_t y = 0;
        const int32_t x = reader.pair(i, l, word, shift, y);
        if (y >= 1 && x == y) ++homs[y];
      }
      for (int32_t j = 1; j <= 2; ++j) templated[j] = homs[j] / 8 * 8;
    }
    int32_t seen[3] = {0, 0, 0};
    for (int32_t i = 1; i <= N; ++i) {
      int32_t y = 0;
      const int32_t x = reader.pair(i, l, word, shift, y);
      if (y < 1) continue;
      if (x < 1) {
        share_exactly(i, y, 1.0);
      } else if (x == y) {
        if (t == 0 && n == 2 && seen[y]++ < templated[y]) {
          share_by_template(i, y, 2.0);
        } else {
          share_exactly(i, y, 2.0);
        }
      } else if (t == 0) {
        share_by_template(i, x, 1.0);
        share_by_template(i, y, 1.0);
      } else {
        share_exactly(i, x, 1.0);
        share_exactly(i, y, 1.0);
      }
    }
    store_counts(l, n, base);
  }

  void store_counts(int32_t l, int32_t n, int32_t base) {
    Array2<double>& out = admixture.allelefre;
    for (int32_t k = 1; k <= K; ++k) {
      double total = 0.0;
      for (int32_t j = 1; j <= n; ++j) {
        out(k, base + j) = c[idx(k - 1, j)];
        total += c[idx(k - 1, j)];
      }
      if (n >= 3) admixture.numgene(genotypes.locus3(l), k) = total;
    }
  }

  // SNP loci after iteration 0 for the common small K: every copy shared exactly, with the same
  // terms in the same order as share_exactly, eight loci to one pass over the individuals. A
  // locus waits in the batch until it is full or finish() is called.
  count_lanes::Batch lanes;

  void add_to_lanes(int32_t l, int64_t word, int32_t shift) {
    const int32_t m = lanes.n;
    for (int32_t k = 0; k < K; ++k) {
      lanes.p1[k][m] = p[idx(k, 1)];
      lanes.p2[k][m] = p[idx(k, 2)];
      lanes.c1[k][m] = c[idx(k, 1)];
      lanes.c2[k][m] = c[idx(k, 2)];
    }
    lanes.words[m] = &genotypes.indivgtype1(1, word);
    lanes.shift[m] = static_cast<uint32_t>(shift);
    lanes.locus[m] = l;
    if (++lanes.n == count_lanes::kWidth) finish();
  }

  // Counts the loci waiting in the batch and stores them.
  void finish() {
    if (lanes.n == 0) return;
    const float* q = admixture.indivq.column(1);
    const int32_t N = options.numindiv;
    switch (K) {
      case 2: count_lanes::share_all<2>(lanes, q, N); break;
      case 3: count_lanes::share_all<3>(lanes, q, N); break;
      default: count_lanes::share_all<4>(lanes, q, N); break;
    }
    Array2<double>& out = admixture.allelefre;
    for (int32_t m = 0; m < lanes.n; ++m) {
      const int32_t base = genotypes.alleleloc(lanes.locus[m] - 1);
      for (int32_t k = 1; k <= K; ++k) {
        out(k, base + 1) = lanes.c1[k - 1][m];
        out(k, base + 2) = lanes.c2[k - 1][m];
      }
    }
    lanes.n = 0;
  }
};

}  // namespace

// Reads genotypes, inbreeding, partition (ClusterID, Fis), options and state; reads and writes
// admixture.indivq (tempered and restored), writes admixture.allelefre and numgene of the
// process's loci, the cached frequencies (refresh_frequency_locus) and the kept tempering
// values. Called by ComputeQ on every process (iteration 0 before the loop, then once per
// iteration); threads: one run of the estimate's team, one contiguous block of loci per thread
// (each locus writes only its own entries, so the result does not depend on the thread count);
// no collective. Process 0 prints the progress of the loop.
void computeaf(const EstimateState& state, int32_t t, float q3_sign, int32_t mode) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  const TemperingExponents ex = tempering_schedule(state, t, q3_sign, mode);
  bool applied_e1 = false;
  if (ex.B) {
    raise_all(ex.e2);
  } else if (ex.e1 >= 0.0f && ex.e1 > 0.01f) {
    raise_all(ex.e1);
    applied_e1 = true;
  }
  LocusCounter proto;
  proto.K = K;
  proto.t = t;
  const RouteInputs route = route_inputs(state, t, mode);
  proto.route = &route;
  proto.reader.snp = options.AllSNP == 1;
  proto.reader.bytes = !proto.reader.snp && genotypes.maxnumallele <= 21 &&
                       genotypes.indivgtype3l.allocated();
  if (t == 0) {
    const float* q1 = admixture.indivq.column(1);
    proto.qlo = *std::min_element(q1, q1 + K);
    proto.qhi = *std::max_element(q1, q1 + K);
    proto.D = (K - 1) * proto.qlo + proto.qhi;
  }
  const int64_t threshold = progress_threshold(t);
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;

  auto run_loci = [&](int32_t tid, int32_t team) {
    LocusCounter counter = proto;
    const int32_t width = std::max(genotypes.maxnumallele, 2);
    counter.p.reserve(static_cast<size_t>(K) * static_cast<size_t>(width));
    counter.c.reserve(counter.p.capacity());
    counter.w.assign(static_cast<size_t>(K), 0.0);
    int64_t progress = 0;
    // Thread 0 of process 0 walks the whole slice for the progress lines, the others only their
    // own block.
    const IndexBlock block = thread_block(mkl1, mkl2, tid, team);
    const bool reports = tid == 0 && layout.thd0q;
    const int32_t from = reports ? mkl1 : static_cast<int32_t>(block.first);
    const int32_t to = reports ? mkl2 : static_cast<int32_t>(block.last);
    for (int32_t l = from; l <= to; ++l) {
      if (reports) {
        progress += N;
        if (progress >= threshold) {
          if (t == 0) {
            std::string line = "\r  ";
            line += itod(l);
            screen_write(line);
          } else {
            print_frequency_progress(state, N, l);
          }
          progress = 0;
        }
      }
      if (l < block.first || l > block.last || genotypes.numallele(l) < 2) continue;
      counter.count(l);
    }
    counter.finish();
    // The cached frequencies of the block's loci, in the same run of the team.
    for (int64_t l = block.first; l <= block.last; ++l) refresh_frequency_locus(static_cast<int32_t>(l));
    refresh_snp_rows(block.first, block.last);
  };
  size_frequency_cache();
  par_team_run(locus_threads(mkl2 - mkl1 + 1, locus_threading.frequencies), run_loci);
  if (t == 0) {
    screen_line("\r  Done for locus 1 ~ " + options.cnumloci);
  } else {
    print_frequency_progress(state, N, options.NumLoci);
  }

  if (ex.B) {
    raise_all(1.0f / ex.e2);
  } else if (applied_e1) {
    raise_all(1.0f / ex.e1);
  }
  if (ex.e0 > 0.0f) {
    const float e = 1.2f / ex.e0;
    for (int32_t i = 1; i <= N; ++i) {
      float* q = admixture.indivq.column(i);
      float sum = 0.0f;
      for (int32_t k = 0; k < K; ++k) sum += (q[k] = std::pow(q[k], e));
      const float r = 1.0f / sum;
      for (int32_t k = 0; k < K; ++k) q[k] = q[k] * r;
    }
  }
}

}  // namespace grelvantor
