// Schedule of the annealing search and the rules that end a temperature step or stop the search.
//
// The schedule is fixed once per search from N, K, L and the settings. The rules run after every
// move that reached the evaluation stage, in a fixed order; each may end the step or stop the
// search. All values they read are equal on all MPI processes, so every process leaves its loops
// at the same move without communicating (the F-statistics refresh is collective and is reached
// by all processes together).
#include <algorithm>
#include <cmath>
#include <new>
#include <span>

#include "anneal/search_state.h"
#include "common/cluster_records.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "likelihood/likelihood.h"

namespace grelvantor {

namespace {

constexpr double kCap = 2147483646.0;
constexpr double kFloat02 = 0.20000000298023224;  // 0.2 as a 4-byte real

int32_t nint32(double x) { return static_cast<int32_t>(std::lround(x)); }

}  // namespace

Schedule make_schedule(int32_t N, int32_t K, int32_t L, int32_t Lt, int32_t Scaling,
                       int32_t qfindmthd, int32_t longrun) {
  Schedule s;
  const double n = N;
  const double k = K;
  int32_t nummove = nint32(std::min(kCap, 10.0 * k * n));
  const double g = std::max(0.001, 1.277 - 2.77 / (n * (1.0 / k)));
  const double g4 = (g * g) * (g * g);
  const int32_t A = nint32(std::min(kCap, std::max(1000.0, 10.0 * n) * std::min(1000.0, 1.0 / g4)));
  int32_t basemoves = std::min(A, nummove);
  const int sgn = (Scaling > 0 || (qfindmthd == 1 && L < 1000)) ? 1 : -1;
  if ((sgn > 0 || K > 100) && nummove < kCap && n < 1000.0 * k) {
    double e = k;
    double f = k;
    if (sgn < 0) {
      const double x = static_cast<double>(std::log(static_cast<float>(K))) + 1.0;
      e = std::sqrt(x) * x;
      f = std::sqrt(e) * e;
    }
    nummove = nint32(std::min(kCap, nummove * e));
    basemoves = nint32(std::min(kCap, basemoves * f));
  }
  s.nummove = nummove;
  s.basemoves = basemoves;
  if (N > 10000 && longrun == 1) {
    s.cool = std::min(0.95, std::max(0.9, 1.0 - std::pow(0.25 * (1.0 / n), kFloat02)));
  } else {
    s.cool = (nummove == static_cast<int32_t>(kCap)) ? 0.95 : 0.9;
  }
  s.floormoves = std::max(10000, static_cast<int32_t>(std::lround(
                                     std::pow(static_cast<float>(N), 0.85f))));
  s.ratelim = k / n + 0.5 + std::sqrt(1.0 / L);
  s.sqk = std::sqrt(static_cast<float>(K));
  s.halfmoves = std::min(1000, nummove / 2);
  s.lim[1] = std::min(static_cast<double>(nummove),
                      static_cast<double>(nint32(std::min(kCap, std::max(4000000.0, 10.0 * n)))));
  s.lim[2] = std::min(std::max(1000000.0, 100.0 * n), 5.0 * nummove);
  s.lim[3] = std::max(500000.0, 5.0 * n);
  s.lim[4] = 2.0 * nummove;
  s.lim[5] = 30.0 * std::min(nummove, 71582788);
  s.lim[6] = 5.0 * std::min(nummove, 429496729);
  s.temp0 = 0.5 * Lt / std::sqrt(static_cast<double>(L)) + 10.0;
  s.ckptint = std::max(60.0, 250.0 * std::log(n) - 500.0);
  s.numtstep = (K == N || K < 2) ? 0 : 200;
  s.t1scale = 0.25 * std::log(static_cast<double>(L)) + 1.0 + 0.125 * std::log(k);
  if (qfindmthd == 1) s.t1scale *= std::log10(k + 10.0);
  return s;
}

double random_move_coefficient(int32_t K, int32_t L, int32_t qfindmthd) {
  const float lnL = std::log(static_cast<float>(L));
  const float lnL2 = std::log(static_cast<float>(L + 2));
  const double root = std::sqrt((1.0 + static_cast<double>(0.14476483f * lnL)) / (K - 0.999));
  const double tail = static_cast<double>(0.5f / lnL2);
  return std::sqrt(1.0 / K) / (2.0 * qfindmthd + 1.0) * std::max(0.1, root - tail);
}

RuleOutcome rules_after_move(SearchState& st, const Schedule& sch) {
  const int32_t N = options.numindiv;
  const int32_t K = context.numpop;
  const int32_t longrun = options.longrun;
  // P1: the step-1 temperature is the scaled harmonic mean of the counted trial differences.
  if (st.step == 1) {
    st.temperature = st.T1[1] / (st.T1[2] + 1e-300) * sch.t1scale * (options.Scaling > 0 ? 5.0 : 1.0);
  }
  // P2: the cool phase of a large sample, which gates the best-partition copy.
  const int64_t moves_this_step = st.iterate - st.iterate_step_start;
  if (N >= 100000 && moves_this_step > 1000) {
    const double r2 = static_cast<double>(st.NSUCC[1]) / static_cast<double>(moves_this_step);
    st.coolflag = (r2 < kFloat02) ? 1 : 0;
  }
  // P3: a long run of trials as good as the best and no better.
  const double d = std::abs(st.LOGPRB[2] - st.bestlogl);
  if (d < 1.0 && d < 5e-12 * std::abs((st.LOGPRB[2] + st.bestlogl) / 2.0)) {
    ++st.NFAIL[6];
    if (st.NFAIL[6] > std::max(10000, N)) return RuleOutcome::Stop;
  } else {
    st.NFAIL[6] = 0;
  }
  // P4
  const double rate = static_cast<double>(st.NSUCC[1]) / st.imove;
  st.hrate(st.step) = rate;
  // P5
  progress_record_if_due(st);
  // P6
  st.IDX[1] = 0;
  st.IDX[2] = 0;
  // P7: the no-move table is used only while moves are rarely accepted.
  if (st.step > st.step0 && rate < 0.1 && st.nomovestate == 0) {
    if (st.imove > std::max(N, sch.halfmoves)) {
      try {
        st.nomove.resize(0, (N - 1) / 8, 1, K, 0);
        st.nomovestate = 1;
      } catch (const std::bad_alloc&) {
        st.nomove = Array2<uint8_t>();
        st.nomovestate = -1;  // the search goes on without the table
      }
    }
  } else if (rate >= 0.1 && st.nomovestate == 1 && st.imove > sch.halfmoves) {
    st.nomove = Array2<uint8_t>();
    st.nomovestate = 0;
  }
  // P8: stagnation since the last new best of the step.
  const int32_t since_best = st.imove - st.imove0;
  if (static_cast<float>(st.imove) > 10000.0f * sch.sqk &&
      static_cast<float>(since_best) > sch.sqk * static_cast<float>(sch.floormoves)) {
    const double y = std::max(1e-5, std::pow(0.005, longrun) * rate);
    const double q = static_cast<double>(0.4f * static_cast<float>(longrun) + 0.1f);
    const double z = std::pow(1.0 / y, q);
    bool early = false;
    if (since_best > z * sch.floormoves) {
      early = true;
    } else if (st.NSUCC[3] == 0 && st.NSUCC[1] > 10000) {
      early = true;
    } else if (st.NSUCC[3] > 0 &&
               st.NSUCC[1] * std::min(1e-4, std::pow(1.0 / N, longrun)) > st.NSUCC[3]) {
      early = true;
    }
    if (early) {
      ++st.nearlyend;
      return (st.nearlyend > 10 && rate < 0.4) ? RuleOutcome::Stop : RuleOutcome::EndStep;
    }
  }
  // P9: the failure counters since the last significant gain.
  const int32_t imstart = (st.resumed && st.step == st.step0) ? st.imoveck : 1;
  bool first_fired = false;
  if (static_cast<int64_t>(st.imove) > static_cast<int64_t>(sch.floormoves) + imstart &&
      rate < 0.2) {
    const float x = std::pow(0.25f * std::log(static_cast<float>(N + 50)), static_cast<float>(longrun));
    const float room = x * static_cast<float>(sch.floormoves) - 100.0f * static_cast<float>(st.NUMFAILSTEP[1]);
    if (st.NFAIL[4] > (10.0 * rate + 1.0) * static_cast<double>(room)) {
      ++st.NUMFAILSTEP[1];
      st.NFAIL[4] = 0;
      st.NFAIL[5] = 0;
      st.IDX[1] = 1;
      first_fired = true;
    }
  }
  if (!first_fired && static_cast<int64_t>(st.imove) > static_cast<int64_t>(imstart) + sch.floormoves) {
    const double w = (longrun == 1) ? 1.25 * std::log(static_cast<double>(N) + 50.0) : 5.0;
    if (st.NFAIL[5] > w * sch.basemoves) {
      ++st.NUMFAILSTEP[2];
      st.NFAIL[5] = 0;
      st.IDX[2] = 1;
    }
  }
  // P10
  if (rate < 1e-6 && st.imove > sch.halfmoves && st.NFAIL[5] > sch.lim[2]) return RuleOutcome::Stop;
  // P11: the early hot steps end once new bests have become rare among the acceptances.
  if (st.step < 4 && st.imove >= sch.floormoves && st.NSUCC[3] > longrun - 1 && N > 100 * K) {
    const float z = std::pow(1.0f / static_cast<float>(K + 2), 0.35f);
    const double t = (longrun == 1 ? 0.001 : 0.1) / st.step + 0.001;
    if (rate > static_cast<double>(0.95f - z) && st.NSUCC[1] * t > st.NSUCC[3]) {
      return RuleOutcome::EndStep;
    }
  }
  // P12
  const int32_t lim = (st.imove > sch.floormoves && rate < 1e-6) ? 2 : 5;
  if (st.NUMFAILSTEP[2] > lim || st.NUMFAILSTEP[1] > lim) return RuleOutcome::Stop;
  // P13
  if (st.IDX[2] > 0 || st.IDX[1] > 0) return RuleOutcome::EndStep;
  // P14
  if (st.NSUCC[4] == 0 && st.imove > sch.floormoves && st.iterate > 1000LL * N) {
    return RuleOutcome::Stop;
  }
  // P15
  if (st.NSUCC[1] > static_cast<double>(sch.sqk) * sch.floormoves) {
    const double t = (longrun == 1 ? 0.01 : 0.1) / (st.step + 1) + 0.001;
    if (st.NSUCC[1] * t > st.NSUCC[3] * static_cast<double>(sch.sqk)) return RuleOutcome::EndStep;
  }
  // P16, P17, P18: long runs without acceptance or without a new best.
  if (4.0 * st.NFAIL[1] > sch.lim[1]) {
    return (st.NFAIL[5] > sch.lim[4]) ? RuleOutcome::Stop : RuleOutcome::EndStep;
  }
  if (st.NFAIL[1] > st.step * sch.lim[3]) return RuleOutcome::EndStep;
  if (st.NFAIL[3] > sch.lim[5] || st.NFAIL[2] > sch.lim[6]) return RuleOutcome::Stop;
  // P19: F-statistics refresh, collective, reached by all processes at the same move.
  const double v = std::lround(N * (2.5 * static_cast<double>(st.NSUCC[1]) / (st.imove + 1.0) + 1.0));
  if ((st.nsincefst > 0 && st.iterate % sch.basemoves == 0) ||
      st.nsincefst > std::max(10000.0, v)) {
    ComputeFST(0, std::span<float>(partition.Fis.data(), static_cast<size_t>(K)),
               std::span<float>(partition.Fst.data(), static_cast<size_t>(K)));
    st.nsincefst = 0;
  }
  // P20: acceptance balance.
  double U = std::max(1000, N);
  if (longrun == 1) U *= static_cast<double>(0.25f * std::log(static_cast<float>(N + 50)));
  if (st.imove > U) {
    const double r3 = static_cast<double>(st.NSUCC[1]) / st.imove;
    if (r3 > sch.ratelim) {
      const double w = (longrun == 1) ? std::min(0.05, std::pow(1.0 / N, 0.75)) : 0.05;
      if (st.NSUCC[1] * w > st.NSUCC[3]) return RuleOutcome::EndStep;
    }
    if (r3 * U < 1.0) {
      ++st.nlowrate;
      return (st.nlowrate > 5) ? RuleOutcome::Stop : RuleOutcome::EndStep;
    }
    st.nlowrate = 0;
  }
  if (st.NFAIL[4] > U && st.NSUCC[1] >= sch.basemoves) return RuleOutcome::EndStep;
  if (st.NSUCC[1] > U) {
    if (st.NFAIL[4] > U && static_cast<double>(st.NSUCC[1]) / st.imove > 0.4) {
      st.NFAIL[4] = 0;
      return RuleOutcome::EndStep;
    }
    if (st.NSUCC[2] == 0) return RuleOutcome::EndStep;
  }
  return rules_after_abandoned_move(st, sch);
}

RuleOutcome rules_after_abandoned_move(SearchState& st, const Schedule& sch) {
  // P21
  ++st.imove;
  return (st.imove > sch.nummove) ? RuleOutcome::EndStep : RuleOutcome::NextMove;
}

RuleOutcome step_end(SearchState& st, const Schedule& sch) {
  const int32_t s = st.step;
  st.temperature *= sch.cool;
  st.hlogl(s) = st.bestlogl;
  bool cool_run = true;
  if (s >= 9) {
    bool flat = true;
    for (int32_t j = s - 7; j <= s; ++j) {
      if (st.hrate(j) > 0.1) cool_run = false;
    }
    for (int32_t k = 1; k <= 7; ++k) {
      if (!(std::abs(st.bestlogl - st.hlogl(s - k)) < 1e-10)) flat = false;
    }
    if (cool_run && flat) return RuleOutcome::Stop;
  }
  if (cool_run && s >= 16 && st.hlogl(s - 10) <= -1e-8) {
    bool all_cool = true;
    for (int32_t j = s - 9; j <= s; ++j) {
      if (st.hrate(j) > 0.1) all_cool = false;
    }
    if (all_cool) {
      double gain = 0.0;
      for (int32_t j = s - 9; j <= s; ++j) gain = std::max(gain, st.hlogl(j) - st.hlogl(j - 1));
      if (gain < (0.4633 - std::pow(0.95, s)) * 0.25) return RuleOutcome::Stop;
    }
  }
  st.step = s + 1;
  if (st.step > sch.numtstep || context.numpop == options.numindiv) return RuleOutcome::Stop;
  return RuleOutcome::NextMove;
}

}  // namespace grelvantor
