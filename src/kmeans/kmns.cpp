// Hartigan-Wong K-means (the published algorithm AS 136: kmns with its optimal-transfer stage
// optra and quick-transfer stage qtran), with the features split over the processes.
//
// Every squared distance is the sum of the processes' partial sums over their slices, so all
// processes see the same distances, take the same decisions and issue the same collectives in the
// same order. The published early exit of a distance sum is not taken (a partial sum would mean
// nothing on one process); the decisions are the same. The distances that one point needs in a
// stage are summed in one collective.
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "common/run_context.h"
#include "common/screen.h"
#include "kmeans/kmeans_internal.h"
#include "run/text.h"
#include "run/text_fields.h"

namespace grelvantor {

KmnsVar kmnsvar;

namespace {

constexpr double kBig = 1.0e30;
constexpr int32_t kBlock = 16;  // points per collective of the initial assignment
constexpr int64_t kQuickTransferFactor = 50;
int64_t quick_transfer_factor = kQuickTransferFactor;

void sum_over_processes(std::span<double> values) {
  if (layout.numthreads > 1) par_allreduce_sum(values);
}

// A carriage return and a count right-aligned in width: a progress line rewritten in place.
std::string progress_field(int32_t count, int32_t width) {
  std::string text(1, '\r');
  text += int_field(count, width);
  return text;
}

// Partial squared distance of point I to centre L on this process's slice.
double partial_distance(int32_t I, int32_t L) {
  return slice_distance(kmnsvar.a.column(I), kmnsvar.c.column(L), kmnsvar.slice_size());
}

// The transfer stages' state that lives for one kmns call.
struct Transfer {
  Array1<double> D;        // (1:M) loss of removing each point from its cluster
  Array1<int32_t> ITRAN;   // (1:K) updated in the last quick-transfer stage
  Array1<int32_t> LIVE;    // (1:K) live-set bound
  int32_t INDX = 0;        // points examined in a row without a transfer
  std::vector<double> dist;  // (K) distances of the point being examined
};

// Moves point I from cluster L1 to L2: centres on the slice, counts and their ratios.
void move_point(int32_t I, int32_t L1, int32_t L2, KmnsWork& w) {
  const double AL1 = w.NC(L1), ALW = AL1 - 1.0, AL2 = w.NC(L2), ALT = AL2 + 1.0;
  const int16_t* ai = kmnsvar.a.column(I);
  double* c1 = kmnsvar.c.column(L1);
  double* c2 = kmnsvar.c.column(L2);
  const int64_t n = kmnsvar.slice_size();
  for (int64_t j = 0; j < n; ++j) {
    c1[j] = (c1[j] * AL1 - ai[j]) / ALW;
    c2[j] = (c2[j] * AL2 + ai[j]) / ALT;
  }
  --w.NC(L1);
  ++w.NC(L2);
  w.AN2(L1) = ALW / AL1;
  w.AN1(L1) = ALW > 1.0 ? ALW / (ALW - 1.0) : kBig;
  w.AN1(L2) = ALT / AL2;
  w.AN2(L2) = ALT / (ALT + 1.0);
  w.IC1(I) = L2;
  w.IC2(I) = L1;
}

// Optimal-transfer stage: each point is moved to the cluster that most reduces the sum of squares,
// looking only at clusters in the live set. Ends early once M points in a row stayed put.
void optra(int32_t M, int32_t K, KmnsWork& w, Transfer& t) {
  for (int32_t L = 1; L <= K; ++L) {
    if (t.ITRAN(L) == 1) t.LIVE(L) = M + 1;
  }
  std::vector<uint8_t> candidate(static_cast<size_t>(K) + 1);
  for (int32_t I = 1; I <= M; ++I) {
    ++t.INDX;
    const int32_t L1 = w.IC1(I);
    if (w.NC(L1) != 1) {
      const int32_t LL = w.IC2(I);
      // Every distance this point needs, summed in one collective.
      std::fill(t.dist.begin(), t.dist.end(), 0.0);
      for (int32_t L = 1; L <= K; ++L) {
        candidate[static_cast<size_t>(L)] =
            L != L1 && L != LL && (I < t.LIVE(L1) || I < t.LIVE(L));
        const bool needed =
            candidate[static_cast<size_t>(L)] || L == LL || (L == L1 && w.NCP(L1) != 0);
        if (needed) t.dist[static_cast<size_t>(L - 1)] = partial_distance(I, L);
      }
      sum_over_processes(t.dist);
      auto dist = [&](int32_t L) { return t.dist[static_cast<size_t>(L - 1)]; };
      if (w.NCP(L1) != 0) t.D(I) = dist(L1) * w.AN1(L1);
      double R2 = dist(LL) * w.AN2(LL);
      int32_t L2 = LL;
      for (int32_t L = 1; L <= K; ++L) {
        if (!candidate[static_cast<size_t>(L)]) continue;
        if (dist(L) < R2 / w.AN2(L)) {
          R2 = dist(L) * w.AN2(L);
          L2 = L;
        }
      }
      if (R2 >= t.D(I)) {
        w.IC2(I) = L2;
      } else {
        t.INDX = 0;
        t.LIVE(L1) = M + I;
        t.LIVE(L2) = M + I;
        w.NCP(L1) = I;
        w.NCP(L2) = I;
        move_point(I, L1, L2, w);
      }
    }
    if (t.INDX == M) return;
  }
  for (int32_t L = 1; L <= K; ++L) {
    t.ITRAN(L) = 0;
    t.LIVE(L) -= M;
  }
}

// Quick-transfer stage: each point is tested only against its second-closest cluster, passing
// over the points again and again until M steps in a row bring no transfer. False when the stage
// gives up after quick_transfer_factor x M steps (rounding can make two clusters trade a point
// back and forth for ever).
bool qtran(int32_t M, KmnsWork& w, Transfer& t) {
  int64_t ICOUN = 0;
  int64_t ISTEP = 0;
  const int64_t limit = quick_transfer_factor * M;
  while (true) {
    for (int32_t I = 1; I <= M; ++I) {
      ++ICOUN;
      ++ISTEP;
      if (ISTEP > limit) return false;
      const int32_t L1 = w.IC1(I);
      const int32_t L2 = w.IC2(I);
      if (w.NC(L1) != 1) {
        // Distances to both clusters in one pass when D(I) is out of date.
        std::array<double, 2> d{};
        bool have_l2 = false;
        if (ISTEP <= w.NCP(L1)) {
          d = {partial_distance(I, L1), partial_distance(I, L2)};
          sum_over_processes(d);
          t.D(I) = d[0] * w.AN1(L1);
          have_l2 = true;
        }
        if (ISTEP < w.NCP(L1) || ISTEP < w.NCP(L2)) {
          const double R2 = t.D(I) / w.AN2(L2);
          if (!have_l2) {
            d[1] = partial_distance(I, L2);
            sum_over_processes(std::span<double>(&d[1], 1));
          }
          if (d[1] < R2) {
            ICOUN = 0;
            t.INDX = 0;
            t.ITRAN(L1) = 1;
            t.ITRAN(L2) = 1;
            w.NCP(L1) = static_cast<int32_t>(ISTEP + M);
            w.NCP(L2) = static_cast<int32_t>(ISTEP + M);
            move_point(I, L1, L2, w);
          }
        }
      }
      if (ICOUN == M) return true;
    }
  }
}

// The two closest starting centres of each point, in blocks of points whose distances are summed
// in one collective.
void initial_assignment(int32_t M, int32_t K, KmnsWork& w, int32_t width) {
  std::vector<double> block(static_cast<size_t>(K) * kBlock);
  for (int32_t first = 1; first <= M; first += kBlock) {
    const int32_t last = std::min(M, first + kBlock - 1);
    const int32_t count = last - first + 1;
    for (int32_t p = 0; p < count; ++p) {
      for (int32_t L = 1; L <= K; ++L) {
        block[static_cast<size_t>((L - 1) + K * p)] = partial_distance(first + p, L);
      }
    }
    sum_over_processes(std::span<double>(block.data(), static_cast<size_t>(K) * count));
    for (int32_t I = first; I <= last; ++I) {
      if (I % 50 == 0) screen_write(progress_field(I, width));
      const double* dt = block.data() + static_cast<size_t>(K) * (I - first);
      double DT1 = dt[0], DT2 = dt[1];
      w.IC1(I) = 1;
      w.IC2(I) = 2;
      if (DT1 > DT2) {
        std::swap(DT1, DT2);
        std::swap(w.IC1(I), w.IC2(I));
      }
      for (int32_t L = 3; L <= K; ++L) {
        const double DB = dt[L - 1];
        if (DB >= DT2) continue;
        if (DB >= DT1) {
          DT2 = DB;
          w.IC2(I) = L;
        } else {
          DT2 = DT1;
          w.IC2(I) = w.IC1(I);
          DT1 = DB;
          w.IC1(I) = L;
        }
      }
    }
  }
  if (M % 50 != 0) screen_write(progress_field(M, width));
}

// Centres as the means of their points' features (sums in point order, then one division).
void centres_from_partition(int32_t M, int32_t K, const KmnsWork& w) {
  const int64_t n = kmnsvar.slice_size();
  kmnsvar.c.fill(0.0);
  for (int32_t I = 1; I <= M; ++I) {
    const int16_t* ai = kmnsvar.a.column(I);
    double* cl = kmnsvar.c.column(w.IC1(I));
    for (int64_t j = 0; j < n; ++j) cl[j] += ai[j];
  }
  for (int32_t L = 1; L <= K; ++L) {
    if (w.NC(L) == 0) continue;
    double* cl = kmnsvar.c.column(L);
    const double count = w.NC(L);
    for (int64_t j = 0; j < n; ++j) cl[j] /= count;
  }
}

}  // namespace

void KmnsWork::allocate(int32_t M, int32_t K) {
  IC1.resize(1, M);
  IC2.resize(1, M);
  NC.resize(1, K);
  NCP.resize(1, K);
  AN1.resize(1, K);
  AN2.resize(1, K);
  WSS.resize(1, K);
}

double slice_distance(const int16_t* a, const double* c, int64_t n) {
  // Eight running sums let the additions overlap; the order stays fixed for a given slice.
  std::array<double, 8> s{};
  int64_t j = 0;
  for (; j + 8 <= n; j += 8) {
    for (int k = 0; k < 8; ++k) {
      const double d = a[j + k] - c[j + k];
      s[static_cast<size_t>(k)] += d * d;
    }
  }
  for (int k = 0; j < n; ++j, ++k) {
    const double d = a[j] - c[j];
    s[static_cast<size_t>(k)] += d * d;
  }
  return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

int32_t kmns(int32_t M, int32_t K, int32_t ITER, KmnsWork& w) {
  if (K < 2 || K >= M) return kKmnsBadK;
  const int32_t width = std::max(decimal_width(M) + 1, 6);

  initial_assignment(M, K, w, width);
  w.NC.fill(0);
  for (int32_t I = 1; I <= M; ++I) ++w.NC(w.IC1(I));
  for (int32_t L = 1; L <= K; ++L) {
    if (w.NC(L) == 0) return kKmnsEmptyCluster;
  }
  centres_from_partition(M, K, w);

  Transfer t;
  t.D.resize(1, M);
  t.ITRAN.resize(1, K, 1);
  t.LIVE.resize(1, K);
  t.dist.assign(static_cast<size_t>(K), 0.0);
  for (int32_t L = 1; L <= K; ++L) {
    const double AA = w.NC(L);
    w.AN2(L) = AA / (AA + 1.0);
    w.AN1(L) = AA > 1.0 ? AA / (AA - 1.0) : kBig;
    w.NCP(L) = -1;
  }

  int32_t IFAULT = kKmnsIterationLimit;
  for (int32_t j = 1; j <= ITER; ++j) {
    screen_write(progress_field(M, width) + int_field(j, 6));
    optra(M, K, w, t);
    if (t.INDX == M) {
      IFAULT = kKmnsOk;
      break;
    }
    if (!qtran(M, w, t)) {
      IFAULT = kKmnsQuickTransferLimit;
      break;
    }
    if (K == 2) {
      IFAULT = kKmnsOk;
      break;
    }
    w.NCP.fill(0);
  }
  if (IFAULT == kKmnsIterationLimit) {
    screen_line("");
    screen_line("");
    screen_line("KMNS - Warning!\n  Maximum number of iterations reached without convergence.");
  } else if (IFAULT == kKmnsQuickTransferLimit) {
    screen_line("");
    screen_line("");
    std::string warning = "KMNS - Warning!\n  Quick-transfer stage stopped after ";
    warning += itod(static_cast<int32_t>(std::min<int64_t>(quick_transfer_factor, 2147483647)));
    warning += " x ";
    warning += itod(M);
    warning += " steps without convergence.";
    screen_line(warning);
  }

  // Final centres and sums of squares.
  centres_from_partition(M, K, w);
  w.WSS.fill(0.0);
  for (int32_t I = 1; I <= M; ++I) w.WSS(w.IC1(I)) += partial_distance(I, w.IC1(I));
  sum_over_processes(w.WSS.span());
  return IFAULT;
}

void set_quick_transfer_factor_for_tests(int64_t factor) {
  quick_transfer_factor = factor < 1 ? kQuickTransferFactor : factor;
}

}  // namespace grelvantor
