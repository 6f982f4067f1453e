// Starting centres of the K-means restarts and the generator they draw from.
//
// The first restart draws K distinct points; later restarts draw one member of each cluster of the
// best partition so far. Every decision rests on whole rows (all processes together), so every
// process draws the same numbers and takes the same points.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "common/parallel.h"
#include "common/run_context.h"
#include "kmeans/kmeans_internal.h"

namespace grelvantor {
namespace {

constexpr int32_t kMask = 123459876;

// Index 1..n from a deviate: floor(n d + 1) in single precision, at most n (d can round to 1).
int32_t drawn_position(int32_t n, float d) {
  const float x = static_cast<float>(n) * d + 1.0f;
  return std::min(n, static_cast<int32_t>(x));
}

void set_centre(int32_t L, int32_t point) {
  const int16_t* ai = kmnsvar.a.column(point);
  double* cl = kmnsvar.c.column(L);
  const int64_t n = kmnsvar.slice_size();
  for (int64_t j = 0; j < n; ++j) cl[j] = ai[j];
}

// Whether point v's row equals the row of any of the centres 1..u-1 (features within 1e-5 of the
// centre's, all processes together).
bool duplicates_earlier_centre(int32_t v, int32_t u) {
  if (u < 2) return false;
  const int16_t* av = kmnsvar.a.column(v);
  const int64_t n = kmnsvar.slice_size();
  std::vector<int32_t> same(static_cast<size_t>(u - 1));
  for (int32_t L = 1; L < u; ++L) {
    const double* cl = kmnsvar.c.column(L);
    bool equal = true;
    for (int64_t j = 0; j < n && equal; ++j) equal = std::fabs(av[j] - cl[j]) < 1e-5;
    same[static_cast<size_t>(L - 1)] = equal ? 1 : 0;
  }
  if (layout.numthreads > 1) par_allreduce_min(std::span<int32_t>(same));
  return std::find(same.begin(), same.end(), 1) != same.end();
}

}  // namespace

float ran0(int32_t& state) {
  int32_t s = state ^ kMask;
  const int32_t k = s / 127773;
  s = 16807 * (s - 127773 * k) - 2836 * k;
  if (s < 0) s += 2147483647;
  const float u = static_cast<float>(s) * (1.0f / 2147483647.0f);
  state = s ^ kMask;
  return u;
}

void first_restart_centres(int32_t N, int32_t K, int32_t& state, KmnsWork& work,
                           Array1<uint8_t>& used) {
  Array1<int32_t>& pool = work.IC1;
  for (int32_t i = 1; i <= N; ++i) pool(i) = i;
  int32_t n = N;
  used.fill(0);
  int32_t flagged = 0;
  auto flag = [&](int32_t v) {
    if (used(v) == 0) ++flagged;
    used(v) = 1;
  };
  for (int32_t u = 1; u <= K; ++u) {
    while (true) {
      const int32_t pos = drawn_position(n, ran0(state));
      const int32_t v = pool(pos);
      bool take = false;
      if (used(v) != 0) {
        take = flagged == N;
      } else if (duplicates_earlier_centre(v, u)) {
        flag(v);
        take = flagged == N;
      } else {
        take = true;
      }
      if (!take) continue;
      flag(v);
      set_centre(u, v);
      pool(pos) = pool(n);
      --n;
      break;
    }
  }
}

void later_restart_centres(int32_t N, int32_t K, int32_t& state, const Array1<int32_t>& kcluster) {
  for (int32_t m = 1; m <= K; ++m) {
    const int32_t pos = drawn_position(N, ran0(state));
    int32_t member = 0;
    for (int32_t o = pos; o <= N && member == 0; ++o) {
      if (kcluster(o) == m) member = o;
    }
    for (int32_t o = pos - 1; o >= 1 && member == 0; --o) {
      if (kcluster(o) == m) member = o;
    }
    // A cluster without members keeps the final centre of the previous kmns call.
    if (member != 0) set_centre(m, member);
  }
}

}  // namespace grelvantor
