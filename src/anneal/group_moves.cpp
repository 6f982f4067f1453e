// Group moves of the annealing search: the repair of an empty cluster, the periodic imbalance move
// (partial relabel or cluster merge), the pair search that turns a single move into a targeted
// exchange of two or three individuals, and the group extension that lets similar individuals
// follow a single move. Each fills the move record that the move step then evaluates.
//
// Every process makes the same proposals with the same draws; split and the reassignments hold
// collective sums and are reached by all processes together.
#include <algorithm>
#include <cmath>

#include "anneal/anneal_internal.h"
#include "anneal/search_state.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "run/fatal.h"
#include "run/random.h"

namespace grelvantor {

namespace {

int32_t size_of(int32_t k) { return partition.clustersize(k); }

// The r-th member (1-based, in increasing order of index) of cluster c; 0 when there is none.
int32_t member(int32_t c, int32_t r) {
  int32_t seen = 0;
  for (int32_t j = 1; j <= options.numindiv; ++j) {
    if (partition.ClusterID(j) == c && ++seen == r) return j;
  }
  return 0;
}

// Random clusters until one has at least 2 members. Such a cluster exists whenever N > K; the
// check keeps a sample of fewer individuals than clusters from drawing forever.
int32_t random_cluster_of_two() {
  int32_t biggest = 0;
  for (int32_t k = 1; k <= context.numpop; ++k) biggest = std::max(biggest, size_of(k));
  if (biggest < 2) {
    stoponerror("Too few individuals for " + context.cnumpop + " clusters", "Anneal");
  }
  int32_t c = 0;
  do {
    c = random_cluster();
  } while (size_of(c) < 2);
  return c;
}

}  // namespace

void empty_cluster_repair(SearchState& st) {
  const int32_t K = context.numpop;
  const int32_t v = annealvar.mimaloc[1];
  int32_t positive = 0;
  for (int32_t k = 1; k <= K; ++k) {
    if (partition.Fis(k) > 0.0f && size_of(k) > 1) ++positive;
  }
  int32_t A = 0;
  if (positive >= 2) {
    findpopfis(st.IDX[1], st.scale);
    A = st.IDX[1];
    // The fallback cluster of the weighted choice may be the empty one: take a random source.
    if (size_of(A) < 1) A = random_cluster_of_two();
  } else if (positive == 1) {
    float best = 0.0f;
    for (int32_t k = 1; k <= K; ++k) {
      if (size_of(k) >= 2 && (A == 0 || partition.Fis(k) > best)) {
        A = k;
        best = partition.Fis(k);
      }
    }
  } else {
    A = random_cluster_of_two();
  }
  st.IDX[1] = A;
  const int32_t seed = member(A, 1);
  moves.indiv(1) = seed;
  partition.ClusterID(seed) = v;
  int32_t n = 1;
  split(A, size_of(A) - 1, n);
  st.move.n = n;
  st.move.type = 1;
  st.move.from = A;
}

bool imbalance_move(SearchState& st) {
  const int32_t N = options.numindiv;
  findpopfis(st.IDX[1], st.scale);
  const int32_t A = st.IDX[1];
  if (size_of(A) > 1000 || size_of(A) < 1) return false;
  const int32_t r = std::min(size_of(A), static_cast<int32_t>(size_of(A) * ran1() + 1.0));
  const int32_t i = member(A, r);
  reassign_individual(st, i, 0);
  int32_t B = partition.ClusterID(i);
  if (B == A) {
    do {
      B = random_cluster();
    } while (B == A);
  } else {
    partition.ClusterID(i) = A;
  }
  st.IDX[2] = B;
  const int32_t S = (size_of(A) < size_of(B)) ? A : B;
  const int32_t O = (S == A) ? B : A;
  int32_t n = 0;
  if (ran1() < static_cast<double>(0.85f)) {
    int32_t j = 0;
    int32_t C = 0;
    do {
      j = random_individual();
      C = partition.ClusterID(j);
    } while (C == A || C == B);
    if (size_of(C) < 2) return false;
    const int32_t sS = size_of(S);
    int32_t cnt = sS;
    const double u = ran1();
    if (u < 0.25) {
      cnt = std::max(1, static_cast<int32_t>(std::lround(0.5f * static_cast<float>(sS))));
    } else if (u >= 0.5) {
      cnt = std::min(sS, static_cast<int32_t>(sS * ran1() + 1.0));
    }
    for (int32_t k = 1; k <= N && n < cnt; ++k) {
      if (partition.ClusterID(k) == S) {
        partition.ClusterID(k) = O;
        moves.indiv(++n) = k;
      }
    }
    partition.ClusterID(j) = S;
    moves.indiv(++n) = j;
    st.IDX[1] = C;
    st.IDX[2] = S;
    st.move.relabel = true;
  } else {
    if (std::min(size_of(A), size_of(B)) < 2) return false;
    for (int32_t k = 1; k <= N; ++k) {
      if (partition.ClusterID(k) == S) {
        partition.ClusterID(k) = O;
        moves.indiv(++n) = k;
      }
    }
    st.move.relabel = false;
  }
  st.move.n = n;
  st.move.type = 2;
  st.move.from = S;
  return true;
}

void pair_search(SearchState& st, int32_t i, int32_t f, int32_t g, int32_t size_g) {
  const int32_t N = options.numindiv;
  st.move.KK[2] = 0;
  st.IDX[1] = 0;
  st.IDX[2] = 0;
  int32_t j0 = 0;
  do {
    j0 = random_individual();
  } while (j0 == i);
  moves.mdx(1) = j0;
  // Walk the members of g from j0 on: a member whose best other cluster is f is the partner of
  // an exchange; members drawn to a third cluster are remembered for a three-way exchange.
  int32_t examined = 0;
  int32_t third = 0;
  int32_t partner = 0;
  for (int32_t k = 0; k < N; ++k) {
    const int32_t j = (j0 - 1 + k) % N + 1;
    if (j == i || partition.ClusterID(j) != g) continue;
    moves.ndx(++examined) = j;
    reassign_individual(st, j, 1);
    const int32_t c = partition.ClusterID(j);
    if (c == f) {
      partner = j;
      break;
    }
    if (c != g) {
      moves.indiv(++third) = j;
      moves.ldx(third) = c;
    }
    partition.ClusterID(j) = g;
  }
  if (partner == 0 && examined >= 1 && ran1() < 2.0 / size_g) {
    const int32_t k = (examined > 1) ? std::min(examined, static_cast<int32_t>(examined * ran1() + 1.0)) : 1;
    partner = moves.ndx(k);
    partition.ClusterID(partner) = f;
  }
  if (partner != 0) {
    moves.indiv(2) = partner;
    st.move.n = 2;
    st.move.type = 4;
    st.IDX[1] = f;
    st.IDX[2] = g;
  } else {
    // Three-way exchange: a member of a marked third cluster c whose best other cluster is f
    // closes the cycle i: f -> g, j2: g -> c, j3: c -> f.
    st.indmark(i) = 1;
    for (int32_t k = 1; k <= third; ++k) {
      st.indmark(moves.indiv(k)) = 1;
      st.clumark(moves.ldx(k)) = 1;
    }
    int32_t found = 0;
    for (int32_t j = 1; j <= N; ++j) {
      const int32_t cj = partition.ClusterID(j);
      if (st.indmark(j) != 0 || st.clumark(cj) == 0) continue;
      int32_t k = 1;
      while (moves.ldx(k) != cj) ++k;
      reassign_individual(st, j, 1);
      if (partition.ClusterID(j) == f) {
        ++found;
        moves.mdx(found) = j;
        moves.ndx(found) = k;
      }
      partition.ClusterID(j) = moves.ldx(k);
    }
    st.indmark(i) = 0;
    for (int32_t k = 1; k <= third; ++k) {
      st.indmark(moves.indiv(k)) = 0;
      st.clumark(moves.ldx(k)) = 0;
    }
    if (found >= 1) {
      const int32_t pick = (found > 1) ? std::min(found, static_cast<int32_t>(found * ran1() + 1.0)) : 1;
      const int32_t j3 = moves.mdx(pick);
      const int32_t k = moves.ndx(pick);
      const int32_t j2 = moves.indiv(k);
      const int32_t c = moves.ldx(k);
      partition.ClusterID(j3) = f;
      partition.ClusterID(j2) = c;
      moves.indiv(2) = j2;
      moves.indiv(3) = j3;
      st.IDX[1] = g;
      st.IDX[2] = c;
      st.move.n = 3;
      st.move.type = 5;
    } else {
      st.move.n = 1;
      st.move.type = 3;
    }
  }
  moves.indiv(1) = i;
  moves.moveindgtypeq = 0;
}

void group_extension(SearchState& st, int32_t f, int32_t g) {
  const int32_t L = options.NumLoci;
  const bool rich = (3LL * L < genotypes.nallallelet && L < 10000) || options.Scaling > 0;
  const int32_t sf = size_of(f);
  if (!rich || sf <= 5) return;
  if (st.iterate % (((st.step - 1) % 10) + 10) != 0) return;
  bool extend = sf <= 50;
  if (!extend && sf >= 3 * size_of(g)) {
    extend = ran1() <= std::pow(1.0 / sf, 0.75) * st.rate;
  }
  if (!extend) return;
  int32_t n = st.move.n;
  split(f, sf - 1, n);
  st.move.n = n;
}

}  // namespace grelvantor
