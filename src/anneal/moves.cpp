// One move of the annealing search: the choice of the lead individual, the random move, the
// single move by reassignment and the swap, then the evaluation of the trial partition, the
// annealing acceptance rule, and the exact undo of a rejected move or the bookkeeping of an
// accepted one. The group moves (group_moves.cpp) fill the same move record. Most late moves are
// turned down by a wide margin, so a held-back single move is first judged from an estimate of
// its log likelihood with an error bound (EstimateLogL); the exact value is computed only when a
// comparison falls within the bound or the value itself is kept or summed.
//
// Every process runs the move step in step with the others: all draws and decisions read only
// values that are equal on all processes, so the collective routines it calls (ComputeLogL, the
// reassignments, split) are reached together. Each process changes and restores only the counts
// of its own loci.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "anneal/anneal_internal.h"
#include "anneal/reassign_relatedness.h"
#include "anneal/search_state.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "freqmodel/freqmodel.h"
#include "likelihood/likelihood.h"
#include "run/fatal.h"
#include "run/random.h"

namespace grelvantor {

namespace {

int32_t size_of(int32_t k) { return partition.clustersize(k); }

// x**m for a 4-byte real and an integer power, by repeated squaring as single-precision code
// has always formed it.
float float_int_power(float x, int32_t m) {
  uint32_t n = static_cast<uint32_t>(m < 0 ? -m : m);
  float y = (n % 2) ? x : 1.0f;
  while (n >>= 1) {
    x = x * x;
    if (n % 2) y = y * x;
  }
  return m < 0 ? 1.0f / y : y;
}

// The lead individual of a move led by one individual.
int32_t choose_lead(SearchState& st) {
  const int32_t N = options.numindiv;
  const int32_t K = context.numpop;
  const int32_t L = options.NumLoci;
  st.IDX[1] = 0;
  const int32_t z = size_of(annealvar.mimaloc[1]);
  const int32_t largest = size_of(annealvar.mimaloc[2]);
  if (options.Scaling >= 1 &&
      static_cast<float>(largest) > 2.5f * static_cast<float>(z)) {
    if (ran1() < 0.5 - 0.5 / st.scale) {
      findpopfis(st.IDX[1], st.scale);
      const int32_t c = st.IDX[1];
      const int32_t sc = size_of(c);
      const int32_t r = std::min(sc, static_cast<int32_t>(sc * ran1() + 1.0));
      int32_t seen = 0;
      for (int32_t j = 1; j <= N; ++j) {
        if (partition.ClusterID(j) == c && ++seen == r) {
          st.scanpos = j;
          return j;
        }
      }
      // A cluster without members cannot lead: fall through to the scan.
    }
  }
  double x = -1.0;
  if (options.Scaling != 0) {
    const int32_t k0 = std::max(1, static_cast<int32_t>(std::lround(0.1f * static_cast<float>(K))));
    if (st.nsmall >= k0) {
      x = 2.0;
    } else if (z > 10) {
      x = 2.30259 / static_cast<double>(std::log(static_cast<float>(z)));
    }
  }
  const double h = (x >= 0.0) ? 0.5 * x : 0.5;
  const bool tally = st.movetally.allocated();
  // Consecutive individuals that can never lead; a whole round of them means no move exists.
  int32_t never = 0;
  for (;;) {
    st.scanpos = st.scanpos % N + 1;
    const int32_t j = st.scanpos;
    const int32_t sj = size_of(partition.ClusterID(j));
    if (sj <= 1 || (inbreeding.anygtypemis > 0 && inbreeding.indgtype(0, j) == L)) {
      if (++never >= N) {
        stoponerror("No individual can be moved: every typed individual is alone in its cluster",
                    "Anneal");
      }
      continue;
    }
    never = 0;
    if (x > 1.0) return j;
    if (tally && st.maxattempt > 4) {
      const int32_t tried = st.movetally(2, j);
      const int32_t taken = st.movetally(1, j);
      if (tried > 0 && tried > taken && (tried + 0.5) * ran1() > taken + 0.5) continue;
    }
    if (options.Scaling == 0) return j;
    if (ran1() < static_cast<double>(1.0f / static_cast<float>(sj))) continue;
    const double ratio = static_cast<double>(static_cast<float>(z) / static_cast<float>(sj));
    if (std::pow(ratio, h / st.scale) > ran1()) return j;
  }
}

// Reassigns the lead i out of f under the no-change rule. false: the move is abandoned (and not
// counted).
bool reassign_lead(SearchState& st, int32_t i, int32_t f) {
  reassign_individual(st, i, 0);
  if (partition.ClusterID(i) == f) {
    ++st.nochange;
    if (st.nochange < 19) {
      --st.iterate;
      return false;
    }
    int32_t g = 0;
    do {
      g = random_cluster();
    } while (g == f || size_of(g) < 1);
    partition.ClusterID(i) = g;
  }
  st.nochange = 0;
  return true;
}

void single_move(SearchState& st, int32_t i) {
  st.move.KK[1] = 0;
  moves.indiv(1) = i;
  st.move.n = 1;
  st.move.type = 3;
}

// Random move, single move or swap led by i. false: abandoned.
bool propose_led_move(SearchState& st, int32_t i, int32_t f) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  const bool random_route = (st.step < 3 && K <= 50) ||
                            (st.step >= 3 && (K <= 5 || (K >= 6 && K <= 15 && N > 100 * K)));
  if (random_route) {
    const double u = ran1();
    const double p = std::max(static_cast<double>(float_int_power(0.95f, st.step - 1)) * st.rmovecoef,
                              1.0 / (K + 1));
    if (u < p) {
      int32_t g = 3 - f;
      if (K != 2) {
        do {
          g = random_cluster();
        } while (g == f);
      }
      partition.ClusterID(i) = g;
      single_move(st, i);
      moves.moveindgtypeq = 0;
      if (st.nomovestate == 1 && (st.nomove((i - 1) / 8, g) >> ((i - 1) % 8)) & 1) {
        partition.ClusterID(i) = f;  // known to be hopeless: a null move
      }
      return true;
    }
  }
  const double c = (options.qfindmthd == 1) ? 18.0 : 6.0;
  const bool swap = ran1() < c / (std::sqrt(static_cast<double>(st.step)) + 4.0 * std::sqrt(static_cast<double>(size_of(f))));
  if (!swap) {
    if (!reassign_lead(st, i, f)) return false;
    const int32_t g = partition.ClusterID(i);
    const int32_t sf = size_of(f);
    const int32_t sg = size_of(g);
    if (sf < 50 && st.step >= 2 && st.imove >= 100 && st.rate < 4.0 / (sf + sg) + 0.001) {
      st.move.KK[1] = 1;
      const double u = ran1();
      const double d = sf + sg;
      const double half = d / 2.0;
      const double p = std::max(0.0001, 35.0 / (d + half * half + half * half * half));
      if (u < p && (K <= 8 || ran1() >= 1.0 - std::sqrt(1.0 / K))) {
        pair_search(st, i, f, g, sg);
        return true;
      }
    }
    single_move(st, i);
    return true;
  }
  if (!reassign_lead(st, i, f)) return false;
  const int32_t g = partition.ClusterID(i);
  const int32_t j0 = std::min(N, static_cast<int32_t>(N * ran1() + 1.0));
  int32_t partner = 0;
  for (int32_t k = 0; k < N && partner == 0; ++k) {
    const int32_t j = st.perm((j0 - 1 + k) % N + 1);
    if (j != i && partition.ClusterID(j) == g) partner = j;
  }
  if (partner == 0) {  // g has no other member: the lead moves alone
    single_move(st, i);
    return true;
  }
  partition.ClusterID(partner) = f;
  moves.indiv(1) = i;
  moves.indiv(2) = partner;
  st.move.n = 2;
  st.move.type = 4;
  st.IDX[1] = f;
  st.IDX[2] = g;
  return true;
}

// Loss term e <= 0 of the acceptance rule, from fresh draws.
double loss_term(const SearchState& st) {
  const double inv = 1.0 / st.scale;
  switch (st.move.type) {
    case 1:
      return context.numpop * std::log(ran1() * (1.0 - inv));
    case 2: {
      const double q = 1.0 - inv;
      if (ran1() < inv) return std::log(std::pow(q, 0.125) * ran1());
      return std::log(std::max(ran1(), 0.01 * q));
    }
    default:
      return std::log(std::max(ran1(), 0.01 * (1.0 - inv)));
  }
}

// The rule after the draw for the exact value new_l and the threshold t = old + e T.
bool exact_loss_rule(const SearchState& st, double new_l, double t) {
  const double b = (options.Scaling >= 1 && st.move.type <= 2 && st.step >= 2)
                       ? -0.025 * new_l / std::pow(st.scale, 0.25)
                       : 0.0;
  // Compared on the log scale: no exponential is taken.
  return new_l + b > t;
}

// Margin of a comparison of the trial value with threshold t: its bound plus the rounding of the
// comparison's own arithmetic.
double margin(const TrialLogL& v, double t) {
  return v.bound + 1e-14 * (std::abs(v.value) + std::abs(t));
}

// The trial value of the move just counted (LOGPRB(2)): for a held-back single move from step 2
// on an estimate with its bound (moves at step 1 sum the exact values into T1), else exact.
TrialLogL trial_logl(SearchState& st) {
  TrialLogL v;
  if (st.step >= 2) {
    const BoundedLogL b = EstimateLogL();
    v = {b.value, b.bound};
  } else {
    ComputeLogL(v.value);
  }
  if (inbreeding.logfac.allocated()) {
    const double before = v.value;
    ewensamp(v.value);
    const double rounding = 4.0 * std::numeric_limits<double>::epsilon();
    if (!v.exact()) v.bound += rounding * (std::abs(before) + std::abs(v.value));
  }
  st.LOGPRB[2] = v.value;
  return v;
}

}  // namespace

double make_exact(SearchState& st, TrialLogL& v) {
  if (!v.exact()) {
    ComputeLogL(st.LOGPRB[2]);
    if (inbreeding.logfac.allocated()) ewensamp(st.LOGPRB[2]);
    v = {st.LOGPRB[2], 0.0};
  }
  return v.value;
}

bool lies_below(SearchState& st, TrialLogL& v, double t) {
  if (!v.exact()) {
    const double d = margin(v, t);
    if (v.value + d < t) return true;
    if (v.value - d > t) return false;
    make_exact(st, v);
  }
  return v.value < t;
}

bool loss_rule_accepts(SearchState& st, TrialLogL& v, double old_l, double e) {
  const double t = old_l + e * st.temperature;
  const bool scaled = options.Scaling >= 1 && st.move.type <= 2 && st.step >= 2;
  if (!v.exact() && !scaled) {
    // Without the scaled term the rule is v > t.
    const double d = margin(v, t);
    if (v.value + d < t) return false;
    if (v.value - d > t) return true;
  }
  return exact_loss_rule(st, make_exact(st, v), t);
}

namespace {

// Per-locus undo of the SNP count paths 2 and 3 from the codes left in moveindgtype.
void undo_snp_codes(int32_t src, int32_t dst) {
  const int32_t lo = layout.mkl1;
  const int32_t hi = layout.mkl2;
  const int32_t threads = layout.ompthd;
  auto run = [&](int64_t first, int64_t last) {
    for (int64_t l = first; l <= last; ++l) {
      const int32_t c = moves.moveindgtype(l);
      const int32_t a = genotypes.alleleloc(l - 1);
      const int32_t d1 = upjdx(1, c % 4, c / 4);
      const int32_t d2 = upjdx(2, c % 4, c / 4);
      clusters.allelecnt(a + 1, src) += d1;
      clusters.allelecnt(a + 2, src) += d2;
      clusters.allelecnt(a + 1, dst) -= d1;
      clusters.allelecnt(a + 2, dst) -= d2;
    }
  };
  if (threads > 1 && (hi - lo + 1) / threads > 5) {
    par_team_run(threads, [&](int t, int team) {
      const IndexBlock b = thread_block(lo, hi, t, team);
      run(b.first, b.last);
    });
  } else {
    run(lo, hi);
  }
}

// Puts sizes, counts, gene counts, the likelihood cache and ClusterID back as before the move.
void undo_move(SearchState& st, int32_t f, int32_t g) {
  MoveRecord& m = st.move;
  const int32_t n = m.n;
  partition.clusterlogl(f) = m.LOGLOLD[1];
  partition.clusterlogl(g) = m.LOGLOLD[2];
  if (m.type == 2 && m.relabel) partition.clusterlogl(st.IDX[1]) = m.LOGLOLD[3];
  if (m.type == 5) partition.clusterlogl(st.IDX[2]) = m.LOGLOLD[3];
  const int32_t src = moves.id(1, 1);
  const int32_t dst = moves.id(1, 2);
  const int32_t nall = genotypes.nallallele;
  switch (moves.updateptype) {
    case 0:
      if (m.KK[2] == 1) {
        partition.clustersize(src) += n;
        partition.clustersize(dst) -= n;
        auto give_back = [&](int32_t a, int32_t v) {
          clusters.allelecnt(a, src) += v;
          clusters.allelecnt(a, dst) -= v;
        };
        if (n < 64 && moves.k3n1na < 0) {
          for (int32_t a = 1; a <= nall; ++a) give_back(a, moves.indallele(a));
        } else if (n < 64) {
          for (int32_t j = 1; j <= moves.k3n1na; ++j) give_back(moves.k3n1la(j), moves.k3n1ln(j));
        } else {
          for (int32_t a = 1; a <= nall; ++a) {
            if (moves.indallele(a) != -127) give_back(a, moves.indallele(a) + 127);
          }
        }
        if (genotypes.numloci3 > 0) {
          for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
            const int32_t r = genotypes.locus3(l);
            if (r <= 0) continue;
            clusters.numgene3(r, src) = st.genebackup(r, 1);
            clusters.numgene3(r, dst) = st.genebackup(r, 2);
          }
        }
      } else {
        updatep(n, 0, st.rate, 2);
      }
      break;
    case 1:
      partition.clustersize(src) += n;
      partition.clustersize(dst) -= n;
      break;
    case 2:
      partition.clustersize(src) += n;
      partition.clustersize(dst) -= n;
      undo_snp_codes(src, dst);
      break;
    default:
      undo_snp_codes(src, dst);
      break;
  }
  if (m.type == 2 && m.relabel) {
    for (int32_t k = 1; k < n; ++k) partition.ClusterID(moves.indiv(k)) = f;
    partition.ClusterID(moves.indiv(n)) = st.IDX[1];
  } else if (m.type <= 3) {
    for (int32_t k = 1; k <= n; ++k) partition.ClusterID(moves.indiv(k)) = f;
  } else {
    for (int32_t k = 1; k <= n; ++k) partition.ClusterID(moves.indiv(k)) = moves.id(k, 1);
  }
}

bool tally_applies(const SearchState& st) {
  return st.movetally.allocated() && st.move.type >= 3 && st.imove > 1000 &&
         st.rate < static_cast<double>(0.2f);
}

// Bookkeeping of an accepted move with trial log likelihood x.
void keep_move(SearchState& st, int32_t f, double x) {
  MoveRecord& m = st.move;
  const int32_t n = m.n;
  const int32_t i = m.lead;
  if (tally_applies(st)) ++st.movetally(1, i);
  if (st.nomovestate == 1) {
    const int64_t bytes = st.nomove.size() / context.numpop;
    for (int32_t k = 1; k <= n; ++k) {
      const int32_t ind = moves.indiv(k);
      const uint8_t mask = static_cast<uint8_t>(~(1u << ((ind - 1) % 8)));
      for (int32_t c = 1; c <= context.numpop; ++c) st.nomove((ind - 1) / 8, c) &= mask;
      for (int32_t col = 1; col <= 2; ++col) {
        const int32_t c = moves.id(k, col);
        bool seen = false;
        for (int32_t r = 1; r < k && !seen; ++r) seen = moves.id(r, 1) == c || moves.id(r, 2) == c;
        if (!seen) {
          for (int64_t b = 0; b < bytes; ++b) st.nomove(b, c) = 0;
        }
      }
    }
  }
  for (int32_t k = 1; k <= n; ++k) {
    st.INDLOC[1] = std::min(st.INDLOC[1], moves.indiv(k));
    st.INDLOC[2] = std::max(st.INDLOC[2], moves.indiv(k));
  }
  ++st.nsincefst;
  st.NFAIL[1] = 0;
  st.NFAIL[2] = 0;
  if (x > st.bestlogl + 0.01) {
    st.NFAIL[4] = 0;
    st.NFAIL[5] = 0;
    st.NUMFAILSTEP[1] = 0;
    st.NUMFAILSTEP[2] = 0;
    st.nlowrate = 0;
  } else {
    ++st.NFAIL[4];
  }
  if (x > st.bestlogl) record_new_best(st, x);
  ++st.NSUCC[1];
  if (x > st.LOGPRB[4]) {
    st.LOGPRB[4] = x;
    ++st.NSUCC[2];
  }
  st.LOGPRB[1] = x;
  // A held-back single SNP move goes into the counts now, before the frequencies are refreshed
  // from them.
  if (moves.updateptype == 1) commit_deferred_move();
  if (options.qfindmthd != 1) {
    m.KDX[1] = f;
    m.KDX[2] = partition.ClusterID(i);
    int32_t count = 2;
    if (m.type == 5) {
      m.KDX[3] = st.IDX[2];
      count = 3;
    } else if (m.type == 2 && m.relabel) {
      m.KDX[3] = st.IDX[1];
      count = 3;
    }
    updatefre2(count, std::span<const int32_t>(m.KDX.data() + 1, static_cast<size_t>(count)));
  }
  recount_cluster_extremes(st);
}

}  // namespace

// Evaluation, acceptance and undo or keep of the proposed move led by i from f.
MoveOutcome evaluate_move(SearchState& st, int32_t f) {
  MoveRecord& m = st.move;
  const int32_t i = moves.indiv(1);
  m.lead = i;
  m.from = f;
  if (m.type == 3 && m.n == 1 && partition.ClusterID(i) != f) group_extension(st, f, partition.ClusterID(i));
  if (tally_applies(st)) {
    ++st.movetally(2, i);
    st.maxattempt = std::max(st.maxattempt, st.movetally(2, i));
  }
  ++st.NFAIL[1];
  ++st.NFAIL[2];
  ++st.NFAIL[3];
  const int32_t g = partition.ClusterID(i);
  if (g == f) return MoveOutcome::Null;
  if (m.type != 3) moves.moveindgtypeq = 0;
  const int32_t n = m.n;
  if (!moves.id.allocated() || moves.id.size() / 2 < n) moves.id.resize(1, n, 1, 2);
  switch (m.type) {
    case 4:
    case 5:
      moves.id(1, 1) = (m.type == 4) ? st.IDX[1] : f;
      moves.id(2, 1) = (m.type == 4) ? st.IDX[2] : st.IDX[1];
      if (m.type == 5) moves.id(3, 1) = st.IDX[2];
      for (int32_t k = 1; k <= n; ++k) moves.id(k, 2) = partition.ClusterID(moves.indiv(k));
      break;
    default:
      for (int32_t k = 1; k <= n; ++k) {
        moves.id(k, 1) = f;
        moves.id(k, 2) = g;
      }
      if (m.type == 2 && m.relabel) {
        moves.id(n, 1) = st.IDX[1];
        moves.id(n, 2) = st.IDX[2];
      }
      break;
  }
  bool simple = n < 128;
  for (int32_t k = 2; k <= n && simple; ++k) {
    simple = moves.id(k, 1) == moves.id(1, 1) && moves.id(k, 2) == moves.id(1, 2);
  }
  m.KK[2] = simple ? 1 : 0;
  if (simple && genotypes.numloci3 > 0) {
    for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
      const int32_t r = genotypes.locus3(l);
      if (r <= 0) continue;
      st.genebackup(r, 1) = clusters.numgene3(r, moves.id(1, 1));
      st.genebackup(r, 2) = clusters.numgene3(r, moves.id(1, 2));
    }
  }
  m.LOGLOLD[1] = size_of(f) > 0 ? partition.clusterlogl(f) : 0.0;
  m.LOGLOLD[2] = size_of(g) > 0 ? partition.clusterlogl(g) : 0.0;
  updatep(n, m.KK[2], st.rate, 1);
  partition.clusterlogl(f) = 0.0;
  partition.clusterlogl(g) = 0.0;
  if (m.type == 2 && m.relabel) {
    m.LOGLOLD[3] = partition.clusterlogl(st.IDX[1]);
    partition.clusterlogl(st.IDX[1]) = 0.0;
  } else if (m.type == 5) {
    m.LOGLOLD[3] = partition.clusterlogl(st.IDX[2]);
    partition.clusterlogl(st.IDX[2]) = 0.0;
  }
  TrialLogL trial = trial_logl(st);
  const double old_l = st.LOGPRB[1];
  const double T = st.temperature;
  if (st.step == 1 && std::abs(old_l - trial.value) < 0.05 * std::abs(old_l + trial.value)) {
    const double new_l = make_exact(st, trial);  // the value itself is summed
    st.T1[1] += 1.0;
    st.T1[2] += 1.0 / (std::abs(old_l - new_l) + 1.0);
  }
  if (st.nomovestate == 1 && n == 1 && m.type == 3 && lies_below(st, trial, old_l - 9.0 * T)) {
    st.nomove((i - 1) / 8, g) |= static_cast<uint8_t>(1u << ((i - 1) % 8));
  }
  // The annealing rule (annealing_rule_accepts), with each comparison decided from the trial value.
  bool accept = !lies_below(st, trial, old_l + 0.0001);
  if (!accept) {
    const double e = loss_term(st);
    accept = loss_rule_accepts(st, trial, old_l, e);
  }
  ++st.NFAIL[5];
  if (accept) accept = !step_one_override_rejects(st, make_exact(st, trial));
  if (!accept) {
    // The search's stall rule compares the trial value with the best one after the move (and
    // after later null moves, which leave it in place): an estimate may stand for it only when
    // it is as far from the best as the rule needs.
    if (!trial.exact() && !(std::abs(trial.value - st.bestlogl) > 2.0 + margin(trial, st.bestlogl))) {
      make_exact(st, trial);
    }
    undo_move(st, f, g);
    return MoveOutcome::Rejected;
  }
  keep_move(st, f, make_exact(st, trial));
  return MoveOutcome::Accepted;
}


bool annealing_rule_accepts(const SearchState& st, double old_l, double new_l) {
  if (new_l >= old_l + 0.0001) return true;
  const double e = loss_term(st);
  return exact_loss_rule(st, new_l, old_l + e * st.temperature);
}

bool step_one_override_rejects(const SearchState& st, double new_l) {
  if (st.step != 1 || st.NSUCC[4] != 0) return false;
  if (st.imove < 100) return true;
  const float room = 0.001f * static_cast<float>(st.imove) - 0.1f;
  return new_l < st.bestlogl - static_cast<double>(std::sqrt(room)) * st.temperature;
}

int32_t random_cluster() {
  const int32_t K = context.numpop;
  return std::min(K, static_cast<int32_t>(K * ran1() + 1.0));
}

int32_t random_individual() {
  const int32_t N = options.numindiv;
  return std::min(N, static_cast<int32_t>(N * ran1() + 1.0));
}

void reassign_individual(SearchState& st, int32_t j, int32_t mode) {
  if (options.qfindmthd == 1) {
    updateq2(j, 1.0 / st.scale, mode, annealvar.q);
  } else {
    updateq(j, std::max(0.01, 0.9 * st.rate), mode, st.scale);
  }
}

MoveOutcome move_step(SearchState& st, const Schedule&) {
  st.IDX[2] = annealvar.mimaloc[1];
  st.move.relabel = false;
  const int32_t smallest = size_of(annealvar.mimaloc[1]);
  const int32_t largest = size_of(annealvar.mimaloc[2]);
  if (smallest == 0) {
    empty_cluster_repair(st);
    return evaluate_move(st, st.move.from);
  }
  const int64_t period = (options.Scaling >= 1) ? 500 : 1000;
  if (smallest <= 999 && st.step >= 3 &&
      static_cast<float>(largest) > 1.5f * static_cast<float>(smallest) && context.numpop >= 3 &&
      st.iterate % period == 0) {
    if (!imbalance_move(st)) return MoveOutcome::Abandoned;
    return evaluate_move(st, st.move.from);
  }
  const int32_t i = choose_lead(st);
  const int32_t f = partition.ClusterID(i);
  if (!propose_led_move(st, i, f)) return MoveOutcome::Abandoned;
  return evaluate_move(st, f);
}

}  // namespace grelvantor
