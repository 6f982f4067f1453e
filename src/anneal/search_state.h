// State of one annealing search, shared inside src/anneal/ by the driver (anneal.cpp), the move
// step (moves.cpp, group_moves.cpp) and the schedule with its stopping rules (schedule.cpp).
//
// The search runs in lockstep on every MPI process: all counters below evolve identically on all
// processes, because every decision reads only values that are equal everywhere (the partition,
// the log likelihoods after their sums, the generator state, the settings).
//
// Indexing: the small counter arrays keep the numbering the search has always used, element 0 is
// unused (LOGPRB(1:4), NSUCC(1:4), NFAIL(1:6), NUMFAILSTEP(1:2), T1(1:3), INDLOC(1:2), IDX(1:2)).
// N = numindiv, K = numpop, L = NumLoci.
#pragma once

#include <array>
#include <cstdint>

#include "common/array.h"

namespace grelvantor {

// The schedule of one search, computed once at set-up and never changed.
struct Schedule {
  int32_t nummove = 0;     // largest move index of a temperature step
  int32_t basemoves = 0;   // base move count of the rules
  double cool = 0.9;       // cooling factor per temperature step
  int32_t floormoves = 0;  // max(10000, N^0.85)
  double ratelim = 0.0;    // K/N + 0.5 + sqrt(1/L)
  float sqk = 0.0f;        // sqrt(K)
  int32_t halfmoves = 0;   // min(1000, nummove/2)
  std::array<double, 7> lim{};  // lim(1:6), element 0 unused
  double temp0 = 0.0;      // starting temperature of a fresh search
  double ckptint = 60.0;   // checkpoint interval in seconds
  int32_t numtstep = 0;    // temperature steps: 200, or 0 when K = N or K < 2
  double t1scale = 0.0;    // calibration scale of the step-1 temperature (T1(3))
};

// Schedule for N individuals, K clusters, L loci with Lt alleles in all (pure).
Schedule make_schedule(int32_t N, int32_t K, int32_t L, int32_t Lt, int32_t Scaling,
                       int32_t qfindmthd, int32_t longrun);

// Coefficient of the probability of a random move (pure; single-precision pieces as fixed).
double random_move_coefficient(int32_t K, int32_t L, int32_t qfindmthd);

// One move under construction: who moves, of which type, between which clusters.
struct MoveRecord {
  int32_t n = 0;        // moved individuals, moves.indiv(1..n)
  int32_t type = 3;     // 1 empty-cluster repair, 2 imbalance, 3 single/group, 4 exchange, 5 cycle
  bool relabel = false; // type 2: partial relabel (true) or cluster merge (false)
  int32_t lead = 0;     // i = indiv(1)
  int32_t from = 0;     // f: the lead's cluster before the move
  std::array<int32_t, 3> KK{};         // KK(1:2)
  std::array<int32_t, 4> KDX{};        // KDX(1:3)
  std::array<double, 4> LOGLOLD{};     // LOGLOLD(1:3)
};

// How a move step ended.
enum class MoveOutcome { Abandoned, Null, Rejected, Accepted };

// What the rules decided after a move or at a step end.
enum class RuleOutcome { NextMove, EndStep, Stop };

struct SearchState {
  // Log likelihoods and counters.
  std::array<double, 5> LOGPRB{};
  double bestlogl = 0.0;
  std::array<int64_t, 5> NSUCC{};
  std::array<int32_t, 7> NFAIL{};
  std::array<int32_t, 3> NUMFAILSTEP{};
  std::array<double, 4> T1{};
  std::array<int32_t, 3> INDLOC{};
  std::array<int32_t, 3> IDX{};
  double temperature = 0.0;
  int32_t step = 1;       // current temperature step s
  int32_t step0 = 1;      // step at which the search started or resumed
  int32_t imove = 1;
  int32_t imove0 = 1;
  int32_t imoveck = 1;    // move index restored from the checkpoint
  bool resumed = false;
  int64_t iterate = 0;
  int64_t iterate_step_start = 0;
  double scale = 1.0;     // cooling scale cool^(-step) of the current step
  double rate = 0.0;      // acceptance rate NSUCC(1)/imove at the top of the current move

  // Counters of the rules.
  int32_t coolflag = 0;
  int32_t nearlyend = 0;
  int32_t nlowrate = 0;
  int32_t nsincefst = 0;
  int32_t nomovestate = 0;  // -1 never used, 0 allowed but absent, 1 in use
  Array2<uint8_t> nomove;   // (0:(N-1)/8, 1:K) bit table, bit (i-1)%8 of byte (i-1)/8
  Array1<double> hlogl;     // (1:200) best log likelihood at each step end
  Array1<double> hrate;     // (1:200) acceptance rate of each step

  // Work of the move step.
  Array1<int32_t> perm;        // (1:N) random order of individuals
  Array1<uint8_t> indmark;     // (1:N) marks of the three-way search
  Array1<uint8_t> clumark;     // (1:K)
  Array2<int32_t> movetally;   // (1:2, 1:N) accepted / attempted moves led; K >= 10, N >= 100
  int32_t maxattempt = -1;
  Array2<int32_t> genebackup;  // (1:numloci3, 1:2)
  int32_t scanpos = 0;
  int32_t nochange = 0;
  double rmovecoef = 0.0;
  int32_t nsmall = 0;          // clusters with fewer than 2 members
  MoveRecord move;

  // Progress records and checkpoints.
  float tnow = 0.0f;
  float trec = 0.0f;
  float tckpt = 0.0f;
  int32_t numrec = 0;
  int64_t nextrec = 100;
  int32_t recint = 1000;
  int32_t layout = -1;       // layout of the frequency table carried by the checkpoint
};

// The best partition of the running search, held by process 0 only: one byte per individual
// (ClusterID - 128) when K_HIGH <= 254, else four bytes. Kept for the whole program.
struct BestPartition {
  Array1<int8_t> clusteridbest1;
  Array1<int32_t> clusteridbest4;
};
extern BestPartition bestpartition;

// --- Driver (anneal.cpp) -----------------------------------------------------------------------------

// The pieces of Anneal in their order, for tests that drive single moves: the work arrays and the
// schedule; the start or resume with the first evaluation; the start of temperature step st.step.
void search_set_up(SearchState& st, Schedule& sch);
void search_start(SearchState& st, const Schedule& sch);
void search_begin_step(SearchState& st, const Schedule& sch);

// Services used by the move step and the rules:

// New-best bookkeeping of an accepted move whose log likelihood x beats bestlogl: bestlogl, the
// incremental copy of the best partition (process 0), NSUCC(3:4), NFAIL(3), imove0, nearlyend.
void record_new_best(SearchState& st, double x);
// The progress record of the search log when one is due (rule P5); process 0 writes it.
void progress_record_if_due(SearchState& st);
// Recounts mimaloc(1:2) and the number of clusters with fewer than 2 members from clustersize.
void recount_cluster_extremes(SearchState& st);

// --- Move step (moves.cpp) -------------------------------------------------------------------------

// One move of the search: proposal, evaluation, acceptance, undo or keep. All processes together.
MoveOutcome move_step(SearchState& st, const Schedule& sch);

// The second half of a move step: the proposal in the move record (moves.indiv(1..n), the type,
// IDX, ClusterID already changed) led from cluster f is evaluated, then kept or undone.
MoveOutcome evaluate_move(SearchState& st, int32_t f);

// Reassigns individual j by likelihood or relatedness (qfindmthd) with the given mode; only
// ClusterID(j) changes. All processes together.
void reassign_individual(SearchState& st, int32_t j, int32_t mode);

// The annealing rule for a move of type st.move.type from log likelihood old_l to new_l at
// st.temperature and cooling scale st.scale: a gain of 1e-4 or more is kept, otherwise the loss
// is weighed against a term drawn from fresh draws (one or two ran1 calls).
bool annealing_rule_accepts(const SearchState& st, double old_l, double new_l);

// The trial log likelihood of a move as the evaluation holds it: exact (bound 0), or an estimate
// known to lie within value +- bound of the exact value (EstimateLogL). Every comparison of the
// rule is decided from the estimate when the threshold lies outside the bound, else from the
// exact value, computed then: the decisions, the draws and their order are those of the exact
// value.
struct TrialLogL {
  double value = 0.0;
  double bound = 0.0;
  bool exact() const { return bound == 0.0; }
};
// The exact value: ComputeLogL (and the partition prior) into LOGPRB(2) unless v is exact
// already. All processes together (ComputeLogL's collectives).
double make_exact(SearchState& st, TrialLogL& v);
// Whether the exact value lies below t.
bool lies_below(SearchState& st, TrialLogL& v, double t);
// The part of the annealing rule after the draw of the loss term e: whether the exact value is
// kept.
bool loss_rule_accepts(SearchState& st, TrialLogL& v, double old_l, double e);
// In step 1, until the search's first new best, a kept move is turned down in the first 99 moves
// and when it falls more than sqrt(0.001 imove - 0.1) temperatures below the best.
bool step_one_override_rejects(const SearchState& st, double new_l);

// A random cluster 1..K from one draw.
int32_t random_cluster();
// A random individual 1..N from one draw.
int32_t random_individual();

// --- Group moves (group_moves.cpp) -----------------------------------------------------------------

// Fills the move record with a type-1 move that gives the empty cluster mimaloc(1) a block of a
// well-chosen cluster.
void empty_cluster_repair(SearchState& st);
// Fills the move record with a type-2 move; false when the move is abandoned (nothing changed).
bool imbalance_move(SearchState& st);
// Turns the single move of the lead i (already in g, counted in f) into a pair or three-way
// exchange when one is found; otherwise leaves a single move. size_g: size of g before the move.
void pair_search(SearchState& st, int32_t i, int32_t f, int32_t g, int32_t size_g);
// Lets members of the lead's source cluster follow it, under the extension conditions.
void group_extension(SearchState& st, int32_t f, int32_t g);

// --- Schedule and rules (schedule.cpp) -------------------------------------------------------------

// Rules P1..P21 after a move that reached the evaluation stage.
RuleOutcome rules_after_move(SearchState& st, const Schedule& sch);
// Only P21, after an abandoned move.
RuleOutcome rules_after_abandoned_move(SearchState& st, const Schedule& sch);
// The end of temperature step st.step: cooling, history, the eight- and sixteen-step tests, next
// step. Returns Stop or NextMove (meaning: the next step begins).
RuleOutcome step_end(SearchState& st, const Schedule& sch);

}  // namespace grelvantor
