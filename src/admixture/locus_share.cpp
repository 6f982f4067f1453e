// The locus share: how much of the current individual's own expected allele copies the copy
// frequencies take out of the cluster totals at one locus. A fixed ladder of rules, one band per
// K, over the iteration number, the partition's and the data's figures, the locus's allele count
// and weight and the control values of the iteration; then, in update mode 2, a clamp for large
// clusters. Most rules take the larger of a floor and a power of the iteration number, so the
// share starts near a full leave-one-out and decays to its floor.
//
// Evaluated in double precision throughout (the single-precision inputs widened).
#include <algorithm>
#include <cmath>

#include "admixture/admixture_internal.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {

namespace {

// x^t for an integer t (0 gives 1; a negative t the reciprocal power).
double ipow(double x, int32_t t) {
  // Binary exponentiation, which squares x once per bit of |t| and multiplies the bits that are
  // set into r. For t = 5 (binary 101), r takes x and then x^4, giving x^5. A negative t builds
  // the positive power and then returns its reciprocal.
  double r = 1.0;
  const bool negative = t < 0;
  for (int32_t e = negative ? -t : t; e > 0; e >>= 1, x *= x) {
    if (e & 1) r *= x;
  }
  return negative ? 1.0 / r : r;
}

// Used wherever a rule has two floors and one decaying term.
double max3(double a, double b, double c) { return std::max({a, b, c}); }

// The inputs of one evaluation, named as the rules name them.
struct ShareInputs {
  // The integer inputs are filled by locus_share: t is the iteration number, c is own_size, and n,
  // N and nn are copied from the caller's n, options.numindiv and inbreeding.numnegf.
  int32_t t, c, mode, K, n, N, nn, scaling, prior, hybridq, nadmix1;
  // u and v both come from weightmax·w² (see locus_share). L is the data's nallallelet and avgna
  // its average allele count.
  double Fbar, H, He, F0, F3, missfre, avgna, L, u, v, qfloor, qstep;
  bool counted;  // Q3(1) > 0
  // Only band_k10 reads this. It chooses which of two powers scales s when H/K < 0.5.
  bool inbflag;
};

// Each branch returns at once, so the first condition that holds decides the rule.
double band_k2(const ShareInputs& x) {
  const int32_t t = x.t, n = x.n, c = x.c;
  const double F = x.Fbar, H = x.H, He = x.He;
  // In this branch g is a floor and e a decay base. The result max(g, e^(t+1)) starts near e and
  // settles on g. Example: n = 4, H = 20, F = 0.001, and nn not above 0.65·N. Then b = 0, g =
  // 0.05, raised to 0.085 because n > 2, and e = 0.85. The result is 0.85 at t = 0 and 0.085 once
  // 0.85^(t+1) falls below that.
  if (F < 0.005 && H > 15) {
    // b is zero for n ≤ 6. For n = 10 it is 0.25·(0.5 − 0.1) = 0.1, which is above 0.01, so the
    // override further down applies.
    const double b = n > 6 ? 0.25 * (0.5 - 1.0 / n) : 0.0;
    double g = 0.0;
    if (H > 25 && F < 0.0035) {
      g = F < 0.002 ? 0.085 : 0.075;
    } else {
      g = F < 0.002 && x.nn > 0.65 * x.N ? 0.075 : 0.05 + b;
    }
    // g is always below 0.2 at this point unless b is large. A b above 0.01 replaces the floor
    // outright with 0.2 or 0.4 and forces e to at least 0.95.
    if (g < 0.2) {
      if (b > 0.01) {
        g = n < 10 ? 0.2 : 0.4;
      } else if (n > 5) {
        g = 0.15;
      } else if (n > 2) {
        g = std::max(g, 0.085);
      }
    }
    double e = F > 0.0025 ? 0.6 : F > 0.0012 ? 0.55 : (b > 0.001 ? 0.5 + 2.0 * b : 0.85);
    if (b > 0.01) e = std::max(e, 0.95);
    return std::max(g, ipow(e, t + 1));
  }
  // The floor 0.1 − 0.2/He falls to 0.05 at He = 4 and drops below 0.025 once He < 2.667, so there
  // the fixed floor of 0.025 rules.
  if (He < 5) {
    const double e = H > 2.0 * He ? 0.5 : 0.9;
    return max3(0.1 - 0.2 / He, 0.025, (1.0 - 1.0 / n) * ipow(e, t));
  }
  if (F > 0.01 && H > 25) return std::max(0.05, ipow(0.5, t + 1));
  if (F > 1e-4 && F * H < 0.005) return std::max(0.1, 0.25 * ipow(0.925, t + 1));
  if (F > 1e-4 && F < 0.005) {
    const double e = n > 7 ? 0.965 : n > 3 ? 0.99 - 0.35 / n : 0.95;
    const double h = n > 9 ? 0.65 : 0.4 - std::pow(1.0 / n, 0.75);
    // r is zero when c = 1, so a single-member cluster gets only the larger of the two floors.
    const double r = 1.0 - 1.0 / c;
    return max3(0.025, h, ipow(e, t + 1) * r * r);
  }
  // This fallback rule has no floor. It is a size-dependent term plus a decaying one. Example: n =
  // 4 and c = 1 give 3.25·0.4/4.1^0.25 ≈ 0.914, then 0.25·e^t is added.
  const double e = F > 0.00075 ? 0.75 : 0.5;
  return 3.25 * (0.65 - 1.0 / n) / (std::pow(n + 0.1, 0.25) + c - 1) + 0.25 * ipow(e, t);
}

double band_k3(const ShareInputs& x) {
  const int32_t t = x.t, n = x.n, c = x.c;
  const double F = x.Fbar, H = x.H, FH = x.Fbar * x.H;
  // The floor f is chosen by the first test on F·H and F that holds. The decay base is 0.85
  // whatever floor is chosen.
  if (F < 0.005 && H > 15) {
    double f = 0.1;
    if (FH < 0.025 && F < 0.0015) {
      f = 0.09 + 0.12 / n;
    } else if (FH < 0.025) {
      f = 0.25;
    } else if (F > 0.00375) {
      f = 0.2;
    } else if (F > 0.003) {
      f = H < 19 ? 0.35 - 0.5 / n : 0.1;
    } else if (F > 0.002) {
      f = 0.25;
    }
    return std::max(f, ipow(0.85, t));
  }
  // With a large u, the allele total L picks both the floor and the decay base before F is looked
  // at.
  if (FH > 0.075) {
    if (x.u > 0.6 && x.L > 50000) {
      return x.L > 500000 ? std::max(0.5, ipow(0.95, t)) : std::max(0.3, ipow(0.85, t));
    }
    if (x.u > 0.6 && x.L > 5000) return std::max(0.1, ipow(0.65, t));
    if (F > 0.01) {
      const double r = 1.1 - 3.0 / (2.0 + c);
      return std::max(H < 40 ? 0.3 : 0.35, ipow(0.65, t)) * r * r;
    }
    return std::max(H > 15 ? 0.1 : 0.2, ipow(0.9, t));
  }
  if (FH > 0.03) {
    const double f = F < 0.005 && H < 12 ? 0.05 : (x.mode == 1 ? 0.1 : 0.08);
    // The decay base grows with cluster size. c = 5 gives exp(−0.7) ≈ 0.50, while c ≥ 9 uses a
    // fixed 0.95.
    const double e = c >= 9 ? 0.95 : std::exp(-3.5 / c);
    return std::max(f, ipow(e, t));
  }
  if (F > 1e-4 && F < 0.005 && n > 2) {
    const double e = n > 3 && n <= 7 ? 0.99 - 0.35 / n : 0.95;
    const double h = n > 9 ? 0.65 : 0.4 - std::pow(1.0 / n, 0.85);
    const double r = 1.0 - 1.0 / (1.0 + H);
    return max3(0.025, h, ipow(e, t + 1) * r * r);
  }
  // F is raised to at least 1e-4, so a zero or negative Fbar still gives a positive D.
  const double D = std::max(F, 1e-4) * H;
  const double y = D > 0.1 ? 0.15 : D > 0.025 ? 0.5 : 0.6;
  // The outer min caps the share by cluster size. For example, c = 2 caps it at 0.5 − 1.5/4.5 ≈
  // 0.167.
  return std::min(3.25 * (0.65 - 1.0 / n) / (std::pow(n + 0.1, 0.25) + c - 1) +
                      0.05 * (1.5 - 2.0 / n) + y * ipow(0.8, t),
                  0.5 - 1.5 / (2.5 + c));
}

double band_k4(const ShareInputs& x) {
  const int32_t t = x.t, n = x.n, c = x.c;
  const double F = x.Fbar, H = x.H, He = x.He, FH = x.Fbar * x.H;
  if (F < 0.005 && H > 15) {
    double g = 0.0, e = 0.0;
    // In mode 2 the floor and base depend only on H and F. In other modes both shift with n.
    if (x.mode == 2) {
      if (H > 30) {
        g = 0.05, e = 0.85;
      } else if (F < 0.0035) {
        g = 0.05, e = 0.95;
      } else {
        g = 0.35, e = 0.2 - 0.4 / n + (F < 0.004 ? 0.7 : 0.5);
      }
    } else {
      const double y = F < 0.002 ? 0.75 : F < 0.003 ? 0.65 : F < 0.004 ? 0.7 : 0.5;
      g = 0.2 - 0.3 / n;
      e = 0.2 - 0.4 / n + y;
    }
    return std::max(g, ipow(e, t));
  }
  if (FH > 0.05) {
    if (He < 2) return std::max(0.1, ipow(0.5, t));
    if (He < 4) return std::max(0.15, ipow(0.5, t));
    if (He < 5 || (x.scaling > 0 && H < 25)) return std::max(0.15, ipow(0.85, t));
    if (He < 15 && x.mode == 2) return std::max(0.25, 0.6 * ipow(0.9, t));
    // For large L the floor is 0.35 − 0.6/avgna, which is 0.05 at avgna = 2. Otherwise it is set
    // by the missing-data share.
    const double g = x.L > 10000 ? 0.35 - 0.6 / x.avgna : x.missfre > 0.5 ? 0.1 : 0.05;
    return std::max(g, ipow(F < 0.0085 ? 0.95 : 0.85, t));
  }
  if ((F < 0.001 && H <= 15) || FH < 0.005 || c < 6) {
    return std::max(0.2 - 0.3 / n, ipow(0.9 - 0.25 / (c + 1), t));
  }
  const double D = std::max(F, 1e-4) * H;
  const double y = D > 0.1 ? 0.15 : D > 0.025 ? 0.85 : 0.95;
  const double s0 = 2.25 * (0.65 - 1.0 / n) / (std::pow(n + 0.1, 0.25) + c - 1) +
                    0.025 * (1.5 - 2.0 / n) + y * ipow(0.95, t);
  // For clusters with fewer than 9 members, s0 is rescaled and clamped into [0.05, 0.5], and then
  // 0.25·(1 − 2/n) is added. That addition is zero at n = 2.
  if (c < 9) return std::max(std::min(0.45 * s0 + 0.5 / c, 0.5), 0.05) + 0.25 * (1.0 - 2.0 / n);
  return s0;
}

double band_k5(const ShareInputs& x) {
  const int32_t t = x.t, n = x.n, c = x.c;
  const double F = x.Fbar, H = x.H;
  double s = 0.0;
  // The chain is tested in order, so a hybridq of 1 overrides every later rule of this band. The
  // mode-2 adjustments below still apply afterwards.
  if (x.hybridq == 1) {
    s = std::max(0.05, ipow(0.85, t));
  } else if (F < 0.1 / H && (x.mode == 1 || x.nadmix1 > 9)) {
    const double g = x.mode == 1 ? 0.25 - 0.1 / n : 0.2;
    const double p = std::pow(0.5 / n, 0.4);
    const double e = n < 4 && F < 0.0025 && H > 15 ? 0.85 : 0.95;
    const double r = 1.0 - 3.5 / (2.6 + c);
    s = std::max(g, (p + 0.25 - 0.95 / c) * r * r * ipow(e, t));
  } else if (x.scaling > 0 && H < 25) {
    s = x.v < 2.5 ? std::max(0.01, ipow(0.6, t))
        : x.v < 5 ? std::max(0.15, ipow(0.85, t))
                  : std::max(0.2, ipow(0.95, t));
  } else if (x.u > 0.5 && x.v < 5) {
    s = x.v < 2.5 ? std::max(0.01, ipow(0.1, t)) : std::max(0.05, ipow(0.5, t));
  } else if (x.u > 0.5 && x.v < 18.5) {
    s = F > 0.025 ? std::max(0.15, ipow(0.85, t))
        : x.scaling > 0 ? std::max(0.3, ipow(0.95, t))
                        : std::max(0.2, ipow(0.65, t));
  } else if (x.counted) {
    if (x.mode == 1) {
      s = std::max(0.2, ipow(0.5, t + 1));
    } else if (H < 15 && F < 0.009) {
      s = std::max(0.1, ipow(0.8, t));
    } else if (H < 50) {
      const double f = F >= 0.009 ? 0.215 : F >= 0.0025 ? 0.2 : F >= 0.001 ? 0.1 : 0.05;
      s = std::max(f, (0.75 - 2.25 / (c + 5)) * ipow(0.925, t));
    } else {
      s = std::max(F < 0.005 ? 0.1 : 0.2, ipow(0.75, t));
    }
  } else if (F < 0.0025 && (H < 15 || x.F0 > 0.05)) {
    s = F < 0.0015 && H > 99 ? std::max(0.2, ipow(0.8, t)) : 0.2;
  } else if (F < 0.015) {
    s = 0.1;
  } else {
    s = x.F0 < 0.02 ? 0.15 : 0.25;
  }
  // The mode-2 changes run after the rule chain. They can scale s by 1.5 up to a cap, replace it,
  // or raise it to at least 0.9^t when F < 0.1/H.
  if (x.mode == 2) {
    if (n > 2) {
      if (H < 15) {
        s = std::min(1.5 * s, 0.85);
      } else if (x.F3 > 0.2) {
        s = std::max(0.05, ipow(0.65, t));
      } else if (n > 10) {
        s = std::min(1.5 * s, 1.0);
      }
    }
    if (F < 0.1 / H) s = std::max(s, ipow(0.9, t));
  }
  return s;
}

double band_k6(const ShareInputs& x) {
  const int32_t t = x.t, n = x.n, c = x.c;
  const double F = x.Fbar, H = x.H, He = x.He;
  // This band returns from each branch, so there is no common tail as in K = 5.
  if (x.hybridq == 1) return std::max(1.0 / 24, ipow(0.85, t));
  if (x.mode == 1) {
    if (n <= 2 && H < 10) {
      const double r = 1.0 - 0.85 / c;
      return std::max(1.0 / 12, 0.5 * ipow(0.95, t) * ipow(r, 4));
    }
    const double e0 = x.u > 0.55 ? 0.25 : 0.35 - 0.7 / n;
    const double e = std::min(0.95, e0 + (He < 5 || (F < 0.0025 && H > 15) ? 0.65 : 0.6));
    return std::max((2.0 - 3.0 / n) / 6.0, 0.5 * (1.0 - 0.75 / c) * ipow(e, t));
  }
  if (He < 5 || (x.scaling > 0 && H < 25)) {
    if (He < 1) return std::max(0.01, ipow(0.25, t));
    if (He < 2.5) {
      if (x.v > 15) return std::max(0.025, 0.25 * ipow(0.9, t));
      return std::max(x.v > 7 ? 0.05 : 0.15, (1.0 - 0.75 / c) * ipow(0.85, t));
    }
    return std::max(1.0 / 12, ipow(He < 4 ? 0.65 : 0.85, t));
  }
  if (n > 2) {
    const bool z = x.F3 < 0.1 && x.F0 < 0.1;
    const double m = 1.0 - x.missfre;
    double s = 0.0;
    // Example: missfre = 0.2 gives m^2.5 ≈ 0.572, so this branch needs L above roughly 5770.
    if (x.missfre < 0.6 && std::pow(m, 2.5) * x.L > 3300) {
      s = z ? 0.3 : 0.25;
    } else if (x.missfre > 0.5) {
      s = x.L > 200000 ? 0.35 : 0.25;
    } else {
      s = std::pow(m, 1.5) * (z ? 0.1 : 0.15);
    }
    // The scale is 1.3 − 3/n, for instance 1.15 at n = 20. It shrinks s for n up to 17, while n >
    // 17 pushes it above 1.
    if (n > 10) s *= 1.3 - 3.0 / n;
    return s;
  }
  const double f = H < 120 && F > 0.005 ? 0.15 : F < 0.00125 ? 0.05 : F < 0.0025 ? 0.1 : 0.2;
  const double e = F < 0.001 ? 0.75 : F < 0.005 ? 0.85 : 0.95;
  double s = std::max(f, 0.5 * ipow(e, t));
  // A qfloor below 0.99 raises s. For example, qfloor = 0.49 doubles it.
  if (x.qfloor < 0.99) s = s / (x.qfloor + 0.01);
  return s;
}

double band_k7_to_9(const ShareInputs& x) {
  const int32_t t = x.t, n = x.n, c = x.c, K = x.K;
  const double F = x.Fbar, H = x.H, He = x.He;
  double s = 0.0;
  // thin repeats the He and Scaling test that K = 4 and K = 6 use.
  const bool thin = He < 5 || (x.scaling > 0 && H < 25);
  if (x.hybridq == 1) {
    s = std::max(0.125 / K, ipow(0.95, t));
  } else if (x.mode == 1) {
    const double e =
        std::min(0.95, 0.25 - 0.2 / n + (F < 0.0025 && H > 15 ? 0.65 : 0.75)) - 0.25 / (c + 1);
    // In mode 1 the floor (2 − 3/n)/K falls with K. The decaying term is scaled down for small c
    // through 0.75 − 2.25/(c + 1), which is zero at c = 2.
    s = std::max((2.0 - 3.0 / n) / K,
                 ipow(e, t) * (0.75 - 2.25 / (c + 1)) * (1.35 - std::exp(-6.0 / K)));
  } else if (x.u > 0.5 && x.L > 50000) {
    s = std::max(0.2, ipow(0.75, t));
  } else if (x.u > 0.5 && x.L > 5000) {
    s = std::max(0.1, ipow(0.65, t));
  } else if (He < 2.5) {
    s = x.v > 6 ? std::max(0.015, ipow(0.25, t)) : max3(0.015, 0.5 / K, ipow(0.75, t));
  } else if (x.F0 < 0.05) {
    if (He < 5) {
      s = std::max(1.0 / K, ipow(F < 0.01 ? 0.5 : F < 0.02 ? 0.75 : 0.95, t));
    } else if (F < 0.0025 && H > 15) {
      s = std::max(1.0 / K, ipow(0.75, t));
    } else {
      s = std::max(1.0 / K, 0.5 * ipow(0.95, t));
    }
  } else if (x.F0 > 0.1 && F > 0.0075) {
    if (thin) {
      s = std::max(1.5 / K, ipow(0.7, t));
    } else {
      const double y = std::min(0.05 + x.F0 + 2.0 / H, 0.9);
      // When y does not exceed max(1/K, 0.01), y itself is returned with no decay.
      s = y > std::max(1.0 / K, 0.01) ? max3(ipow(0.9, t) * y, 1.0 / K, 0.01) : y;
    }
  } else {
    s = thin ? std::max(2.0 / K, ipow(0.75, t)) : max3(0.05, 0.25 / K, ipow(0.75, t + 1));
  }
  if (x.mode == 2 && n > 2) {
    if (H < 30 && ((n > 8 && x.F3 > 0.01) || x.F3 > 0.2)) {
      // Doubling is capped at min(0.5, max(0.05, 2/K)). The following max with 0.65^t can still
      // lift s in early iterations.
      s = std::min(2.0 * s, std::min(0.5, std::max(0.05, 2.0 / K)));
    }
    s = std::max(s, ipow(0.65, t));
  }
  return s;
}

double band_k10(const ShareInputs& x) {
  const int32_t t = x.t, n = x.n, c = x.c, K = x.K;
  const double F = x.Fbar, H = x.H, He = x.He;
  double s = 0.0;
  // The first branch needs mode 1, FrePrior 1 and a low F·H. The fourth root of −1/K's magnitude:
  // (1/K)^0.65 gives a floor that shrinks slowly with K.
  if (x.mode == 1 && x.prior == 1 && F < 0.25 / H) {
    if (x.scaling > 0 && x.avgna > 2.5) {
      s = max3(0.025, 1.0 / K, ipow(0.95, t));
    } else {
      s = max3(0.025, std::pow(1.0 / K, 0.65), 0.5 * ipow(0.6 - 1.0 / H, t));
      if (F * H < 0.035 && n >= 5) {
        const double r = 1.0 - 1.0 / c;
        s += 0.25 * r * r;
      }
    }
  } else if (x.mode == 1) {
    // The base rises with F in steps, from 0.75 to 0.95. It is then reshaped by c and H.
    double e = F >= 0.02 ? 0.95 : F >= 0.01 ? 0.9 : F >= 0.005 ? 0.85 : F >= 0.0025 ? 0.8 : 0.75;
    if (c < 10) {
      e = e * (0.75 - 2.25 / (c + 2));
    } else if (H > 20) {
      // For example, e = 0.75 becomes 0.75^0.6 ≈ 0.84, so the base moves toward 1 when H is large.
      e = std::pow(e, 0.8 * e);
    } else if (H > 8) {
      e = std::pow(e, 0.5 * e);
    } else if (e > 0.85) {
      e = std::sqrt(1.0 / K) + 0.6 - 1.0 / (c + 2);
    }
    s = max3(0.025, 1.5 / K, ipow(e, t));
  } else {
    if (x.missfre > 0.5 && He < 2.5) {
      s = std::max(0.025, ipow(0.5, t));
    } else if (x.F0 < 0.01 && H < 15) {
      const double e = F <= 0.005 || H < 8 ? 0.9 : F <= 0.015 ? 0.925 : 0.95;
      s = max3(0.05, 1.5 / K, 0.5 * ipow(e, t));
    } else if (x.F0 < 0.05) {
      s = max3(1.0 / K, 0.01, ipow(0.95 - 1.0 / c, t + 1));
    } else if (x.F0 > 0.11 && x.F0 < 0.35 && H > 15) {
      s = max3(0.1, 1.0 / K, ipow(0.95, t));
    } else if (F < 0.01 && H > 15) {
      s = std::max(0.5 / K, 0.75 * ipow(0.9, t));
    } else if (He < 5 || (x.scaling > 0 && H < 25)) {
      s = std::max(0.05, ipow(0.85, t));
    } else {
      s = std::max(0.2, ipow(0.95, t - 1));
    }
    // This only applies when there are fewer than half as many H as clusters. inbflag chooses
    // between two powers of H/K.
    if (H / K < 0.5) {
      s *= x.inbflag ? std::pow(H / K, 0.65) : std::pow(1.0 - 0.5 * H / K, 1.5);
    }
  }
  // A qstep of 0.501 or less takes priority over the mode-2 tail. The share is scaled by qstep but
  // kept at 0.05 or more.
  if (x.qstep < 0.501) {
    s = std::max(s * x.qstep, 0.05);
  } else if (x.mode == 2 && n > 2) {
    if (x.F0 < 0.1) {
      s = 0.05 * s;
    } else if (s > 0.5 && 4 * n > H) {
      s = std::max(0.05, ipow(0.5, t));
    }
  }
  return s;
}

}  // namespace

// Reads context.numpop, options (numindiv, Scaling, FrePrior), genotypes (avgna, nallallelet),
// inbreeding (weightmax, missfre, numnegf, indinbsd(0), indinbsd(3)), admixvar.hybridq and the
// state. Any thread; no collective.
double locus_share(int32_t n, double w, int32_t own_size, const EstimateState& state) {
  ShareInputs x{};
  x.t = state.Iter;
  x.c = own_size;
  x.mode = state.admixmode;
  x.K = context.numpop;
  x.n = n;
  x.N = options.numindiv;
  x.nn = inbreeding.numnegf;
  x.scaling = options.Scaling;
  x.prior = options.FrePrior;
  x.hybridq = admixvar.hybridq;
  x.nadmix1 = state.NADMIX[1];
  x.Fbar = state.Fbar;
  x.H = state.H;
  x.He = state.He;
  x.F0 = inbreeding.indinbsd[0];
  x.F3 = inbreeding.indinbsd[3];
  x.missfre = inbreeding.missfre;
  x.avgna = genotypes.avgna;
  x.L = genotypes.nallallelet;
  // W is rounded to float before u and v are derived, so both carry single-precision rounding.
  const float W = static_cast<float>(inbreeding.weightmax * w * w);
  x.u = 1.0 - static_cast<double>(W);
  x.v = static_cast<double>(W * static_cast<float>(own_size));
  x.qfloor = state.qfloor;
  x.qstep = state.qstep;
  // Only band_k5 reads this flag.
  x.counted = state.Q3[1] > 0.0f;
  x.inbflag = state.inbflag;

  double s = 0.0;
  // Any K of 2 or less, including 1, uses the K = 2 rules.
  if (x.K <= 2) {
    s = band_k2(x);
  } else if (x.K == 3) {
    s = band_k3(x);
  } else if (x.K == 4) {
    s = band_k4(x);
  } else if (x.K == 5) {
    s = band_k5(x);
  } else if (x.K == 6) {
    s = band_k6(x);
  } else if (x.K <= 9) {
    s = band_k7_to_9(x);
  } else {
    s = band_k10(x);
  }
  // In mode 2 with v > 2.5 the band's result is scaled by qfloor and then floored. Example: K = 3
  // and c = 2 give floors 0.03, 0.125 and 0.01, so the result is at least 0.125.
  if (x.mode == 2 && x.v > 2.5) {
    s = std::max({s * x.qfloor, 0.15 / (x.K + 2), 0.5 / (x.c * std::sqrt(x.K + 1.0)), 0.01});
  }
  return s;
}

}  // namespace grelvantor
