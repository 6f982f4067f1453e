// The annealing search driver of one replicate run: set-up, start from a random partition or
// resume from the run's checkpoint, first evaluation, the temperature steps with their move loop,
// progress records and checkpoints, the best partition, and the end of the search.
//
// Every process runs the whole search on its own loci in lockstep with the others (same draws,
// same decisions). Collectives: barriers at set-up and end, the integer sum that gives every
// process process 0's best partition, and those inside the routines called. Process 0 alone
// prints, writes the checkpoint and the search log, and holds the best partition.
#include "anneal/anneal.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>

#include "anneal/frequency_layout.h"
#include "anneal/anneal_internal.h"
#include "anneal/search_state.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "freqmodel/freqmodel.h"
#include "likelihood/likelihood.h"
#include "report/checkpoint.h"
#include "report/progress_log.h"
#include "run/fatal.h"
#include "run/random.h"

namespace grelvantor {

BestPartition bestpartition;

namespace {

constexpr const char* kOutOfMemory = "Too many individuals. Out of memory!";

bool several_processes() { return layout.numthreads > 1; }

void barrier_if_several() {
  if (several_processes()) par_barrier();
}

void compute_fst_all() {
  const size_t K = static_cast<size_t>(context.numpop);
  ComputeFST(0, std::span<float>(partition.Fis.data(), K), std::span<float>(partition.Fst.data(), K));
}

// Stores ClusterID(lo:hi) into the best partition (process 0), split over the threads when long.
void copy_best_range(int32_t lo, int32_t hi) {
  if (lo > hi) return;
  const bool wide = bestpartition.clusteridbest4.allocated();
  auto copy = [&](int64_t first, int64_t last) {
    for (int64_t i = first; i <= last; ++i) {
      if (wide) {
        bestpartition.clusteridbest4(i) = partition.ClusterID(i);
      } else {
        bestpartition.clusteridbest1(i) = static_cast<int8_t>(partition.ClusterID(i) - 128);
      }
    }
  };
  const int32_t threads = layout.ompthd;
  if (threads > 1 && hi - lo > 5 * threads) {
    par_team_run(threads, [&](int t, int team) {
      const IndexBlock b = thread_block(lo, hi, t, team);
      copy(b.first, b.last);
    });
  } else {
    copy(lo, hi);
  }
}

// Move interval between two readings of the wall clock.
int32_t record_interval() {
  const double p = static_cast<double>(layout.numthreads) * layout.ompthd;
  const double x = static_cast<double>(context.numpop) * options.NumLoci / p;
  int32_t c = 10;
  if (x < 2147483647.0) {
    const int64_t v = std::llround(x);
    c = (v < 100000) ? 1000 : (v < 1000000) ? 100 : 10;
  }
  return static_cast<int32_t>(std::min(5000.0, p * c));
}


// Resume from the checkpoint (process 0 keeps the progress records of the resumed search), or draw
// a fresh start partition (process 0 deletes the progress records and text log of any earlier
// search); then the counts and frequencies.
void start_or_resume(SearchState& st, const Schedule& sch) {
  int32_t flag = 0;
  readmidresult(flag, st.step0, st.temperature, std::span<int32_t, 2>(st.NFAIL.data() + 2, 2),
                st.iterate, st.imoveck, st.NSUCC[4], std::span<double, 2>(st.T1.data() + 1, 2),
                st.layout);
  // A checkpoint naming a step or move index the search cannot start from is damaged: start anew.
  if (flag == 1 && ((sch.numtstep > 0 && st.step0 < 1) || st.imoveck < 1)) flag = 0;
  if (flag == 1) {
    st.resumed = true;
    screen_line("Continuing running from last break point");
    // A finished search resumed by a later start has only its text log left: its records are
    // rebuilt from it before the search appends its own.
    if (layout.thd0q) rebuild_progress_records(st.iterate);
  } else {
    st.resumed = false;
    if (layout.thd0q) discard_progress_records();
    screen_line("Randomizing start cluster membership for individuals:");
    initialq();
    st.temperature = sch.temp0;
    st.NFAIL[2] = st.NFAIL[3] = 0;
    st.iterate = 0;
    st.NSUCC[4] = 0;
    st.T1[1] = st.T1[2] = 0.0;
    st.step0 = 1;
    st.imoveck = 1;
    st.layout = context.nprowcol;
  }
  initialp(1);
  if (context.nprowcol == -1 && options.qfindmthd != 1) {
    const char* text = "Initialising Log(allele frequencies)...";
    screen_write(text);
    transposeap(st.layout, [](int32_t i) { updateq(i, 0.05, 0, -1.0); });
    screen_line(std::string("\r") + text + "Done.");
  }
}

void first_evaluation(SearchState& st, const Schedule& sch) {
  const int32_t N = options.numindiv;
  screen_line("Computing initial cluster likelihood");
  moves.updateptype = 0;
  moves.k3n1na = -1;
  moves.idplus = 0;
  // The run's set-up clears the cache; clearing it here as well keeps a search that is started
  // again on the same arrays from reading the values of another partition.
  for (int32_t k = 1; k <= context.numpop; ++k) partition.clusterlogl(k) = 0.0;
  ComputeLogL(st.LOGPRB[1]);
  if (inbreeding.logfac.allocated()) ewensamp(st.LOGPRB[1]);
  st.bestlogl = st.LOGPRB[1];
  screen_line("Computing initial F-statistics");
  compute_fst_all();
  screen_line("");
  screen_line("ML clustering analysis by simulated annealing");
  st.recint = record_interval();
  if (layout.thd0q) {
    midresulthead(6, st.iterate);
    log_var.numlogrec = 0;
    midresult(st.step0, st.iterate, 1.0, st.LOGPRB[1], st.bestlogl, 0, 0);
  }
  st.nextrec = 100;
  if (layout.thd0q) {
    allocate_or_stop(
        [&] {
          // Kept from run to run; made anew when its size does not match the sample.
          BestPartition& b = bestpartition;
          if (options.K_HIGH > 254) {
            if (b.clusteridbest4.size() != N) b.clusteridbest4.resize(1, N);
            b.clusteridbest1 = Array1<int8_t>();
          } else {
            if (b.clusteridbest1.size() != N) b.clusteridbest1.resize(1, N);
            b.clusteridbest4 = Array1<int32_t>();
          }
        },
        kOutOfMemory, "Anneal");
    copy_best_range(1, N);
  }
  st.INDLOC[1] = N + 1;
  st.INDLOC[2] = 0;
  recount_cluster_extremes(st);
  st.NFAIL[4] = st.NFAIL[5] = st.NFAIL[6] = 0;
  st.NUMFAILSTEP[1] = st.NUMFAILSTEP[2] = 0;
  st.nearlyend = st.nlowrate = st.nsincefst = 0;
  st.T1[3] = sch.t1scale;
}


void checkpoint_if_due(SearchState& st, const Schedule& sch) {
  const double e = static_cast<double>(st.tnow) - st.tckpt;
  const bool due = e > sch.ckptint || (e > 60.0 && !st.resumed && st.imove == 1 && st.step > 1);
  if (!due) return;
  st.tckpt = st.tnow;
  if (layout.thd0q) {
    writemidresult(st.step, st.temperature, std::span<const int32_t, 2>(st.NFAIL.data() + 2, 2),
                   st.iterate, st.imove, st.NSUCC[4],
                   std::span<const double, 2>(st.T1.data() + 1, 2), st.layout);
  }
}

// The temperature steps; returns when the search stops.
void temperature_loop(SearchState& st, const Schedule& sch) {
  const int32_t K = context.numpop;
  if (!(st.step0 <= sch.numtstep && K != options.numindiv)) return;
  st.step = st.step0;
  for (;;) {
    if (K < 2 || st.step0 == sch.numtstep) return;
    search_begin_step(st, sch);
    RuleOutcome outcome = (st.imove > sch.nummove) ? RuleOutcome::EndStep : RuleOutcome::NextMove;
    while (outcome == RuleOutcome::NextMove) {
      st.rate = static_cast<double>(st.NSUCC[1]) / st.imove;
      checkpoint_if_due(st, sch);
      ++st.iterate;
      const MoveOutcome move = move_step(st, sch);
      outcome = (move == MoveOutcome::Abandoned) ? rules_after_abandoned_move(st, sch)
                                                 : rules_after_move(st, sch);
    }
    if (outcome == RuleOutcome::Stop) return;
    if (step_end(st, sch) == RuleOutcome::Stop) return;
  }
}

// Every process takes process 0's best partition; the final checkpoint and record; the counts,
// frequencies and F-statistics of the best partition.
void finish(SearchState& st, const Schedule& sch) {
  const int32_t N = options.numindiv;
  barrier_if_several();
  for (int32_t i = 1; i <= N; ++i) {
    int32_t c = 0;
    if (layout.thd0q) {
      c = bestpartition.clusteridbest4.allocated() ? bestpartition.clusteridbest4(i)
                                                   : bestpartition.clusteridbest1(i) + 128;
    }
    partition.ClusterID(i) = c;
  }
  if (several_processes()) {
    par_allreduce_sum(std::span<int32_t>(partition.ClusterID.data(), static_cast<size_t>(N)));
    par_barrier();
  }
  if (layout.thd0q) {
    writemidresult(sch.numtstep, st.temperature, std::span<const int32_t, 2>(st.NFAIL.data() + 2, 2),
                   st.iterate, 1, st.NSUCC[4], std::span<const double, 2>(st.T1.data() + 1, 2),
                   st.layout);
    midresult(sch.numtstep, st.iterate + 1, 0.0, st.bestlogl, st.bestlogl, 0, 1);
  }
  barrier_if_several();
  screen_line("");
  initialp(2);
  screen_line("");
  compute_fst_all();
  barrier_if_several();
}

}  // namespace

// Work arrays of one search and the random order of the individuals.
void search_set_up(SearchState& st, Schedule& sch) {
  const int32_t N = options.numindiv;
  const int32_t K = context.numpop;
  barrier_if_several();
  const int64_t qsize = (several_processes() && options.qfindmthd != 1) ? K + 1 : K;
  if (annealvar.q.size() != qsize) annealvar.q.resize(1, qsize);
  st.nomovestate = (N >= options.NumLoci / 100) ? -1 : 0;
  allocate_or_stop(
      [&] {
        if (K >= 10 && N >= 100) {
          st.movetally.resize(1, 2, 1, N, 0);
          st.maxattempt = 0;
        } else {
          st.maxattempt = -1;
        }
        st.indmark.resize(1, N, 0);
        st.clumark.resize(1, K, 0);
        st.hlogl.resize(1, 200, 0.0);
        st.hrate.resize(1, 200, 1.0);
      },
      kOutOfMemory, "Anneal");
  st.perm.resize(1, N);
  for (int32_t i = 1; i <= N; ++i) moves.mdx(i) = i;
  for (int32_t i = 1; i <= N; ++i) {
    const int32_t n = N - i + 1;
    const int32_t j = std::min(static_cast<int32_t>(ran1() * n + 1.0), n);
    st.perm(i) = moves.mdx(j);
    moves.mdx(j) = moves.mdx(n);
  }
  st.genebackup.resize(1, std::max(genotypes.numloci3, 1), 1, 2);
  const float now = static_cast<float>(walltime());
  st.tnow = st.trec = st.tckpt = now;
  st.numrec = 0;
  st.nextrec = 100;
  st.scanpos = 0;
  if (!moves.id.allocated()) moves.id.resize(1, 2, 1, 2);
  sch = make_schedule(N, K, options.NumLoci, genotypes.nallallelet, options.Scaling,
                      options.qfindmthd, options.longrun);
  st.rmovecoef = random_move_coefficient(K, options.NumLoci, options.qfindmthd);
}

void search_begin_step(SearchState& st, const Schedule& sch) {
  st.scale = std::pow(sch.cool, -static_cast<double>(st.step));
  st.NFAIL[1] = 0;
  st.NSUCC[1] = st.NSUCC[2] = st.NSUCC[3] = 0;
  st.LOGPRB[3] = st.LOGPRB[4] = st.LOGPRB[1];
  if (st.movetally.allocated()) {
    std::fill(st.movetally.data(), st.movetally.data() + st.movetally.size(), 0);
    st.maxattempt = 0;
  }
  st.nochange = 0;
  st.imove = (st.resumed && st.step == st.step0) ? st.imoveck : 1;
  st.imove0 = st.imove;
  st.iterate_step_start = st.iterate;
}

void search_start(SearchState& st, const Schedule& sch) {
  start_or_resume(st, sch);
  first_evaluation(st, sch);
}

void recount_cluster_extremes(SearchState& st) {
  const int32_t K = context.numpop;
  int32_t lo = 1;
  int32_t hi = 1;
  int32_t small = 0;
  for (int32_t k = 1; k <= K; ++k) {
    const int32_t s = partition.clustersize(k);
    if (s < partition.clustersize(lo)) lo = k;
    if (s > partition.clustersize(hi)) hi = k;
    if (s < 2) ++small;
  }
  annealvar.mimaloc[1] = lo;
  annealvar.mimaloc[2] = hi;
  st.nsmall = small;
}

void record_new_best(SearchState& st, double x) {
  const int32_t N = options.numindiv;
  st.bestlogl = x;
  const bool skip = N >= 100000 && (st.step < 2 || st.coolflag == 0);
  if (layout.thd0q && !skip) {
    copy_best_range(st.INDLOC[1], st.INDLOC[2]);
    st.INDLOC[1] = N + 1;
    st.INDLOC[2] = 0;
  }
  ++st.NSUCC[3];
  ++st.NSUCC[4];
  st.NFAIL[3] = 0;
  st.imove0 = st.imove;
  st.nearlyend = 0;
}

void progress_record_if_due(SearchState& st) {
  bool due = false;
  if (st.iterate == st.nextrec && st.nextrec <= 102400) {
    due = true;
    st.nextrec *= 2;
  } else if (st.iterate > 102400 && st.imove == 1000) {
    due = true;
  } else if (st.iterate % st.recint == 0) {
    st.tnow = static_cast<float>(walltime());
    if (st.tnow - st.trec > 1.0f) {
      due = true;
      st.trec = st.tnow;
    }
  }
  if (!due || !layout.thd0q) return;
  ++st.numrec;
  if (st.numrec % 10 == 0) midresulthead(6, st.iterate);
  const double rate = static_cast<double>(st.NSUCC[1]) / st.imove;
  midresult(st.step, st.iterate, 100.0 * rate, st.LOGPRB[1], st.bestlogl, st.numrec, 0);
}

namespace {
std::function<void(int64_t&, double&)>& anneal_override() {
  static std::function<void(int64_t&, double&)> search;
  return search;
}
}  // namespace

void set_anneal_override(std::function<void(int64_t&, double&)> search) {
  anneal_override() = std::move(search);
}

void Anneal(int64_t& iterations, double& best_logl) {
  if (anneal_override()) {
    anneal_override()(iterations, best_logl);
    return;
  }
  SearchState st;
  Schedule sch;
  search_set_up(st, sch);
  search_start(st, sch);
  temperature_loop(st, sch);
  best_logl = st.bestlogl;
  finish(st, sch);
  iterations = st.iterate;
}

}  // namespace grelvantor
