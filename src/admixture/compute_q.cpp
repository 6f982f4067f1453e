// The admixture estimate driver: set-up, start values, the first frequency estimate, then the
// iterations (control, every individual in order, frequency re-estimate, summaries, stop rules),
// the clean-up at the stop, and the hand-over to the finishing steps.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "admixture/admixture.h"
#include "admixture/admixture_finish.h"
#include "admixture/admixture_internal.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/parallel.h"
#include "common/relatedness_matrix.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "genotype/genotype.h"
#include "run/banner.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {

AdmixVar admixvar;
TemperingMemory tempering;

namespace {

constexpr const char* kRoutine = "ComputeQ";

void barrier_if_parallel() {
  if (layout.numthreads > 1) par_barrier();
}

// Rounds half away from zero; a value that is not finite or beyond the 32-bit range is limited
// to that range instead of being converted (which C++ leaves undefined).
int32_t nint_limited(double x) {
  if (!std::isfinite(x)) return x > 0 ? std::numeric_limits<int32_t>::max() : 0;
  const double r = std::round(x);
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

// hybridq: all processes alike, from the inbreeding summary.
int32_t hybrid_sample_flag() {
  const double K = static_cast<double>(context.numpop);
  const InbreedingSummary& s = inbreeding;
  const bool few_negative = 0.25f * static_cast<float>(options.numindiv) >
                            static_cast<float>(s.numnegf);
  const bool inbred = s.meaninb / static_cast<float>(context.numpop) > 0.003f;
  const bool spread = s.indinbsd[5] / K > static_cast<double>(0.015f) &&
                      s.indinbsd[6] / K < static_cast<double>(-0.001f);
  return few_negative && inbred && spread ? 1 : 0;
}

// Set-up steps 4-12: the records of the estimate, with their memory tests.
void allocate_records(Array1<double>& R) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  AdmixtureResult& a = admixture;
  GenotypeStore& g = genotypes;
  if (admixvar.q2.size() != K) {
    admixvar.q2.resize(1, K);
    admixvar.priorpop.resize(1, K);
  }
  if (a.popadm.extent2() != 199) a.popadm.resize(1, 2, 1, 199);
  if (a.popq.extent1() != K) {
    a.popq.resize(1, K, 1, 199);
    a.popfst.resize(1, K, 1, 199);
  }
  a.Tol.fill(0.0);

  clusters.allelecnt.clear();
  a.indivq.clear();
  const std::string gb = rtoc(static_cast<double>(K) * 4e-9 * static_cast<double>(N), "(F8.2)");
  allocate_or_stop([&] { a.indivq.resize(1, K, 1, N); },
                   "Too many populations and too many individuals. Out of memory!\n"
                   "The admixture matrix of " + options.cnumindiv + " individuals and " +
                       context.cnumpop + " populations requires " + gb + " GB RAM.",
                   kRoutine);
  clusters.AlleleP.clear();
  a.allelefre.clear();
  allocate_or_stop(
      [&] {
        R.resize(1, N, 1.0);
        a.allelefre.resize(1, K, 1, std::max(g.nallallele, 1), 1.0);
      },
      "Too many populations and loci. Out of memory!", kRoutine);
  if (g.numloci3 > 0) {
    a.numgene.resize(1, g.numloci3, 1, K, 0.0);
    for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
      if (g.numallele(l) < 3) continue;
      for (int32_t k = 1; k <= K; ++k) a.numgene(g.locus3(l), k) = g.numallele(l);
    }
  } else {
    a.numgene.clear();
  }
  if (options.AllSNP == 1) {
    if (!g.indivgtype1.allocated()) readgtype(1, kRoutine);
    if (moves.snp1.size() != layout.mkl2 - layout.mkl1 + 1 || moves.snp1.lo() != layout.mkl1) {
      moves.snp1.resize(layout.mkl1, layout.mkl2);
    }
  }
  if (admixvar.il.lo() != layout.mkl1 || admixvar.il.size() != layout.mkl2 - layout.mkl1 + 1) {
    admixvar.il.resize(layout.mkl1, layout.mkl2);
    admixvar.locusloc.resize(layout.mkl1, layout.mkl2);
    admixvar.locus.resize(layout.mkl1, layout.mkl2);
  }
}

// Set-up step 14: every process must hold the same partition.
void check_partition() {
  if (layout.numthreads <= 1) return;
  par_barrier();
  const int32_t N = options.numindiv;
  std::vector<int32_t> sum(static_cast<size_t>(N));
  par_allreduce_sum(partition.ClusterID.span(), std::span<int32_t>(sum));
  for (int32_t i = 1; i <= N; ++i) {
    if (sum[static_cast<size_t>(i - 1)] != layout.numthreads * partition.ClusterID(i)) {
      stoponerror("Error in MPI synchronization of ClusterID", kRoutine);
    }
  }
}

void print_banner(int32_t run) {
  const std::string dashes = prntline.substr(0, 52);
  screen_line("");
  screen_line(dashes);
  screen_line("ML admixture analysis : K = " + context.cnumpop + ", Replicate run = " + itod(run));
  screen_line(dashes);
}

// At the stop with Scaling > 0: empty clusters get no share.
void clear_empty_clusters() {
  if (options.Scaling <= 0) return;
  const int32_t K = context.numpop;
  for (int32_t i = 1; i <= options.numindiv; ++i) {
    float* q = admixture.indivq.column(i);
    float sum = 0.0f;
    for (int32_t k = 1; k <= K; ++k) {
      if (partition.clustersize(k) < 1) q[k - 1] = 0.0f;
      sum += q[k - 1];
    }
    if (sum > 0.0f) {
      for (int32_t k = 1; k <= K; ++k) q[k - 1] /= sum;
    }
  }
}

}  // namespace

// Reads partition, inbreeding, options, layout and genotypes.nallallelet; writes the statistics
// and control values of state and admixture.Tol(0). All processes alike; no collective.
void prepare_estimate_state(EstimateState& state) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  EstimateState& s = state;
  float fst_sum = 0.0f, fis_sum = 0.0f, count = 0.0f, harmonic = 0.0f;
  double low_sum = 0.0;
  int32_t smallest = N + 1, largest = 0;
  s.FSTMAXMIN = {-9.0f, 9.0f};
  s.nNonEmpty = 0;
  s.maxsize = 0;
  for (int32_t k = 1; k <= K; ++k) {
    const int32_t size = partition.clustersize(k);
    if (size <= 0) continue;
    const float fst = partition.Fst(k);
    s.FSTMAXMIN[0] = std::max(s.FSTMAXMIN[0], fst);
    s.FSTMAXMIN[1] = std::min(s.FSTMAXMIN[1], fst);
    if (size > 1) {
      fst_sum += fst;
      fis_sum += partition.Fis(k);
      count += 1.0f;
    }
    ++s.nNonEmpty;
    s.maxsize = std::max(s.maxsize, size);
    smallest = std::min(smallest, size);
    largest = std::max(largest, size);
    harmonic += 1.0f / static_cast<float>(size);
    low_sum += 1.0 / (8.0 * size);
  }
  s.Fbar = fst_sum / (count + 1e-8f);
  s.Fisbar = fis_sum / (count + 1e-8f);
  s.H = s.nNonEmpty > 0 ? static_cast<float>(s.nNonEmpty) / harmonic : 0.0f;
  s.He = (1.0f - inbreeding.missfre) * s.H;
  s.FisFloor = std::min(-0.5f / s.H, -0.01f);
  s.lowfst = s.nNonEmpty > 0 && low_sum / s.nNonEmpty > static_cast<double>(s.Fbar) ? 1 : 0;
  const double fbar = s.Fbar;
  s.schedule_c = fbar > static_cast<double>(0.1f) ? 2 : (fbar > static_cast<double>(0.001f) ? 6 : 24);
  s.restartbudget = 1.0 - std::exp(-1000.0 * std::max(fbar, 0.00075));

  double& tol0 = admixture.Tol[0];
  tol0 = std::max(1e-6, std::min(1e-4, 0.01 * std::sqrt(2.0 / genotypes.nallallelet)));
  if (smallest > 10 && 3.0 * smallest > largest) {
    tol0 = std::max(tol0 / smallest / smallest, 1e-8);
  } else if (s.Fbar < 0.001f) {
    tol0 = 1e-7;
  }

  s.switched = 0;
  s.nlow = 0;
  s.fstceiling = 0.001;
  s.NADMIX = {0, 0, 0};
  s.qstep = s.qfloor = 1.0;
  s.inbflag = static_cast<float>(inbreeding.numnegf) / static_cast<float>(N) < 0.5f &&
              inbreeding.indinbsd[0] < static_cast<double>(0.2f);
  s.Q4 = {0.0f, 0.0f, 0.0f};
  s.Q3 = {0.0f, 0.0f, 0.0f, 0.0f};
  s.leftstart = 0;
  s.Iter = 1;

  const double x = layout.numthreads *
                   std::sqrt(5000.0 / K * N / static_cast<double>(options.NumLoci) + 1.0);
  s.progress_step = 10 * nint_limited(x);
  if (s.progress_step > N && options.NumLoci / layout.numthreads > 1000000) {
    s.progress_step = std::min(N, 10);
  }
  if (s.progress_step < 1) s.progress_step = 1;
}

// Set-up of the estimate up to the first frequency estimate. All processes together (a
// barrier and the ClusterID check, a barrier before the first estimate).
void start_estimate(int32_t run, EstimateState& state, Array1<double>& R) {
  const int32_t K = context.numpop;
  if (relatedness.related.allocated() && K == options.K_HIGH && run == options.NumRun) {
    relatedness.related.clear();
    relatedness.loaded = false;
  }
  admixvar.hybridq = hybrid_sample_flag();
  state = EstimateState{};
  state.run = run;
  set_log_widths(state);
  print_banner(run);
  allocate_records(R);
  number_share_classes();
  prepare_estimate_state(state);
  check_partition();
  setinitialq(state.QOther, state.QMain, state.Fbar, state.H);

  screen_line("Re-estimate allele frequencies, locus:");
  barrier_if_parallel();
  computeaf(state, 0, -1.0f, 2);
}

// One iteration of the loop (steps 1-12) for state.Iter; true when the loop stops after it.
// Reads and writes admixture, admixvar and the state. All processes together (the barriers and
// sums of the routines it calls).
bool run_iteration(EstimateState& state, Array1<double>& R) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  AdmixtureResult& a = admixture;
  const int32_t t = state.Iter;
  if (t % 10 == 1) print_log_header(state);
  barrier_if_parallel();
  emindvar(state);
  a.Tol[static_cast<size_t>(t)] = 0.0;
  for (int32_t i = 1; i <= N; ++i) {
    if (i % state.progress_step == 0 || i == N) print_individual_progress(state, i);
    individual_step(i, state, R);
  }
  barrier_if_parallel();
  a.Tol[static_cast<size_t>(t)] /= static_cast<double>(N) * static_cast<double>(K);
  computeaf(state, t, state.Q3[1], state.admixmode);
  iteration_summaries(t);
  a.admixn = t;
  a.admixtol = a.Tol[static_cast<size_t>(t)];
  print_log_row(state, t);
  if (t == 1) {
    state.nlow = 0;
    for (int32_t i = 1; i <= N; ++i) {
      if (a.indivq(partition.ClusterID(i), i) < 0.5f * state.QMain) ++state.nlow;
    }
  }
  return t >= 199 || stop_after(state, t);
}

namespace {
std::function<void(int32_t)>& admixture_override() {
  static std::function<void(int32_t)> estimate;
  return estimate;
}
}  // namespace

void set_admixture_override(std::function<void(int32_t)> estimate) {
  admixture_override() = std::move(estimate);
}

// The estimate of one (K, run): see admixture.h. All processes together.
void ComputeQ(int32_t run) {
  if (admixture_override()) {
    admixture_override()(run);
    return;
  }
  EstimateOutcome outcome;
  EstimateState state;
  start_estimate(run, state, outcome.R);

  for (state.Iter = 1; state.Iter <= 199; ++state.Iter) {
    if (run_iteration(state, outcome.R)) break;
  }
  clear_empty_clusters();

  outcome.NADMIX = {state.NADMIX[1], state.NADMIX[2]};
  outcome.inbflag = state.inbflag;
  outcome.Fbar = state.Fbar;
  outcome.nlow = state.nlow;
  outcome.FSTMAXMIN = state.FSTMAXMIN;
  outcome.fstceiling = state.fstceiling;
  finish_admixture(run, outcome);
  // The next run's search reads the packed words in their normal layout; the finishing steps
  // restore it, and this keeps the program whole should they not have.
  if (options.AllSNP == 1 && genotypes.indivgtype1.allocated()) readgtype(2, kRoutine);
}

}  // namespace grelvantor
