// ComputeLogL: the log likelihood of the current partition. Each cluster's value is cached in
// clusterlogl; only the dirty clusters (cached value 0) are evaluated again, by the kernels of
// kernels.h, completed over threads (in range order) and processes, corrected for alleles absent
// from a cluster, divided by the Scaling factor and checked.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "common/screen.h"
#include "freqmodel/freqmodel.h"
#include "likelihood/kernels.h"
#include "likelihood/likelihood.h"
#include "likelihood/likelihood_internal.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {

namespace {

// The value of an empty cluster; positive until the first call of the program computes it.
double LOGNULL = 1.0;

// Work arrays kept between calls: the dirty clusters' values s(1:D), the per-range partial sums
// st(1:D, 0:ompthd-1) and the frequency vectors of the two-allele pass of allele-coded data.
std::vector<double> s;
Array2<double> st;
std::vector<double> f, g;

bool collective() { return layout.numthreads > 1; }

// Sum over the local alleles of allelefm * ln allelefm (single-precision terms), over processes.
void compute_lognull() {
  const GenotypeStore& gs = genotypes;
  double sum = 0.0;
  for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    const int64_t o = gs.alleleloc(l - 1);
    for (int64_t a = o + 1; a <= o + gs.numallele(l); ++a) {
      const float fm = clusters.allelefm(a);
      sum += static_cast<double>(fm * std::log(fm));
    }
  }
  if (collective()) sum = par_sum(sum);
  LOGNULL = sum;
}

// Lowers the total by 1000 for every conflicting pair of flagged individuals in dirty clusters: a
// pair conflicts when exactly one of "same cluster" and "same known population" holds.
double known_population_penalty(const std::vector<char>& dirty_cluster) {
  if (sample.numpopflag1 < 2) return 0.0;
  std::vector<int32_t> list;
  const Array1<int32_t>& cid = partition.ClusterID;
  for (int32_t i = 1; i <= options.numindiv; ++i) {
    if (sample.PopFlag(i) != 0 && dirty_cluster[static_cast<size_t>(cid(i))]) list.push_back(i);
  }
  int64_t conflicts = 0;
  for (size_t p = 0; p < list.size(); ++p) {
    const int32_t i = list[p];
    for (size_t q = p + 1; q < list.size(); ++q) {
      const int32_t j = list[q];
      const bool same_cluster = cid(i) == cid(j);
      const bool same_source = sample.source(i) > 0 && sample.source(i) == sample.source(j);
      conflicts += same_cluster != same_source;
    }
  }
  return -1000.0 * static_cast<double>(conflicts);
}

// Divisor of a cluster of n members under Scaling S >= 1.
double scaling_divisor(int32_t n) {
  const int32_t S = options.Scaling;
  const int32_t N = options.numindiv;
  const float Sf = static_cast<float>(S);
  const float c1 = S <= 3 ? 0.00625f : 0.025f;
  const float c2 = S <= 3 ? 1.00625f : 1.025f;
  const float e = std::pow(Sf, 1.05f) * c1 + c2;
  const float nf = static_cast<float>(N);
  const double r = 1.0 / static_cast<double>(nf + std::sqrt(nf));
  const float fraction = 1.0f / (static_cast<float>(n) + 18.0f);
  double x = (std::pow(static_cast<double>(n), static_cast<double>(e) - static_cast<double>(fraction)) +
              0.25) * r;
  const float missfre = inbreeding.missfre;
  if (missfre > 0.55f) {
    const float factor = std::pow(missfre, 3.5f / genotypes.avgna + 1.25f) * Sf + 1.0f;
    x = x * static_cast<double>(factor);
  }
  if (S >= 2) {
    x = x * static_cast<double>(static_cast<float>(S - 2) * 0.02f + 0.0625f);
  } else {
    x = std::pow(x, static_cast<double>(0.045f)) * 0.0625;
  }
  const double R = 1.0 / (n + 1.25);
  return (S + 1) + S * std::pow(R, 2.5) + 0.5 * static_cast<double>(genotypes.avgna) * std::exp(x);
}

// Ends the program when a summed cluster value cannot be a log likelihood (process 0 only).
void check_cluster_value(double value) {
  if (!(value > 0.0) && std::isfinite(value)) return;
  char number[40];
  std::snprintf(number, sizeof number, "%25.17G", value);
  screen_line(std::string("\nLogLikelihood = ") + number);
  stop_immediately("Error computing LogLikelihood in subroutine ComputeLogL by MPI process " +
                   itod(layout.threadid) + "!\n" +
                   "Please report the issue to the grelvantor maintainers "
                   "(grelvantor-maintainers@lists.example.org)\n" +
                   "Sorry for the inconvenience & thanks a lot for the help!");
}

// The correction for alleles absent from a cluster: the cluster's value is raised by
// sqrt(ln(NU + 1.1) K / 2), NU the absent alleles over all processes, where that keeps the value
// below 0. The processes share it out, each adding its part to its own part of the value, so that
// the parts still add up to the value. Whether the correction is made is a question of the
// complete value, not of a part: a process whose share of the loci holds no polymorphic locus, or
// no locus at all, has a part of exactly 0 that no share keeps below 0, and judging each part alone
// would leave its share out and make the likelihood depend on how the loci fall on the processes.
// So one all-reduce brings the parts, the counts and the number of processes with a part together;
// every process decides on the sum, and the correction is shared out over the processes with a
// part (over all of them, 1/numthreads each, when every process has one).
// parts(c) and zeros(c) are this process's part and absent alleles of slot c (at most 2 slots);
// the parts come back corrected. All processes alike.
void correct_for_absent_alleles(std::span<double> parts, std::span<const int32_t> zeros) {
  const size_t n = parts.size();
  const double K = context.numpop;
  // Per slot the sums of the parts, of the counts and of the processes with a part (exact as
  // doubles).
  double totals[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (size_t c = 0; c < n; ++c) {
    totals[c] = parts[c];
    totals[n + c] = zeros[c];
    totals[2 * n + c] = parts[c] != 0.0 ? 1.0 : 0.0;
  }
  if (collective()) par_allreduce_sum(std::span<double>(totals, 3 * n));
  for (size_t c = 0; c < n; ++c) {
    const double correction =
        std::sqrt(std::log(static_cast<int32_t>(totals[n + c]) + 1.1) * 0.5 * K);
    if (parts[c] == 0.0 || !(totals[c] + correction < 0.0)) continue;
    parts[c] += correction / static_cast<int32_t>(totals[2 * n + c]);
  }
}

// Inputs of the kernels common to the pair paths.
struct PairCall {
  int32_t k[2];      // the two dirty clusters, ascending
  int32_t NS[2];     // their gene copies at a complete locus
  int64_t m;         // larger size
  int64_t L;         // table limit
  bool U, H, P;
};

// The pair kernel of two-allele data for the call.
BiKernel pair_kernel(const PairCall& pc) {
  const MoveState& mv = moves;
  const int32_t nall = genotypes.nallallele;
  PairChoice choice;
  choice.updateptype = mv.updateptype;
  choice.FrePrior = options.FrePrior;
  choice.U = pc.U;
  choice.H = pc.H;
  choice.threaded = pc.P;
  choice.numindiv = options.numindiv;
  choice.anygtypemis = inbreeding.anygtypemis;
  choice.L = pc.L;
  choice.m = pc.m;
  choice.n12 = (pc.NS[0] + pc.NS[1]) / 2;
  choice.nallallele = nall;
  return choose_bi_kernel(choice);
}

// The kernels' input for the call; sizes moveallele to the pair first.
BiPairInput pair_input(const PairCall& pc) {
  ClusterAlleleModel& cm = clusters;
  MoveState& mv = moves;
  const int32_t nall = genotypes.nallallele;
  if (mv.moveallele.extent1() != nall || mv.moveallele.extent2() != 2) {
    mv.moveallele.resize(1, nall, 1, 2);
  }
  BiPairInput in;
  const bool deferred = mv.updateptype == 1;
  if (deferred) in.words = genotypes.IndivGtype2.column(mv.deferred_ind);
  for (int c = 0; c < 2; ++c) {
    in.count[c] = cm.allelecnt.column(pc.k[c]);
    if (deferred) in.sign[c] = pc.k[c] == mv.deferred_to ? 1 : -1;
    in.total[c] = pc.NS[c];
    in.logfre[c] = cm.logfre.column(c + 1);
    in.moveallele[c] = mv.moveallele.column(c + 1);
  }
  in.allelefm = cm.allelefm.data();
  in.iallelefm = cm.iallelefm.allocated() ? cm.iallelefm.data() : nullptr;
  in.logn1 = cm.logn1.data();
  in.logn2 = cm.logn2.data();
  in.logn3 = cm.logn3.data();
  in.complete_data = inbreeding.anygtypemis < 1;
  in.threaded = pc.P;
  return in;
}

// Path A: two dirty clusters of two-allele data, one pair kernel. Partials land in st(c, r).
void pair_path_two_allele(const PairCall& pc, int32_t NU[2]) {
  const int32_t nall = genotypes.nallallele;
  const BiKernel kernel = pair_kernel(pc);
  const BiPairInput in = pair_input(pc);
  const std::vector<IndexBlock> ranges =
      pc.P ? pair_allele_ranges(nall, layout.ompthd) : std::vector<IndexBlock>{{1, nall}};
  const std::vector<PairPartial> parts = run_bi_kernel(kernel, in, ranges, pc.P);
  for (size_t r = 0; r < parts.size(); ++r) {
    for (int c = 0; c < 2; ++c) {
      st(c + 1, static_cast<int64_t>(r)) += parts[r].sum[c];
      NU[c] += static_cast<int32_t>(parts[r].zeros[c]);
    }
  }
}

CodedInput coded_input(const PairCall& pc) {
  const GenotypeStore& gs = genotypes;
  ClusterAlleleModel& cm = clusters;
  CodedInput in;
  in.nloci = std::max(0, layout.mkl2 - layout.mkl1 + 1);
  in.numallele = gs.numallele.allocated() ? &gs.numallele(layout.mkl1) : nullptr;
  in.alleleoff = gs.alleleloc.data();  // alleleloc(mkl1-1) is its first element
  for (int c = 0; c < 2; ++c) {
    in.count[c] = cm.allelecnt.column(pc.k[c]);
    in.logfre[c] = cm.logfre.column(c + 1);
  }
  in.allelefm = cm.allelefm.data();
  in.iallelefm = cm.iallelefm.allocated() ? cm.iallelefm.data() : nullptr;
  in.logn1 = cm.logn1.data();
  in.L = pc.L;
  in.G = 2 * pc.m;
  in.FrePrior = options.FrePrior;
  return in;
}

// Path B1: two dirty clusters, allele-coded data with at most two alleles per locus.
void pair_path_max2(const PairCall& pc, double X12[2], int32_t NU[2]) {
  const int32_t nall = genotypes.nallallele;
  const bool usable = options.FrePrior == 2 ? pc.L >= 100 * (2 * pc.m + 1) : pc.L >= 4 * pc.m;
  if (usable) {
    const CodedInput in = coded_input(pc);
    const CodedKernel kernel =
        options.FrePrior == 1 ? CodedKernel::max2_cols_tab : CodedKernel::max2_cols_tabfm;
    const std::vector<PairPartial> parts =
        run_coded_kernel(kernel, in, layout.ompthd, layout.ompthd > 1);
    for (const PairPartial& p : parts) {
      for (int c = 0; c < 2; ++c) {
        X12[c] += p.sum[c];
        NU[c] += static_cast<int32_t>(p.zeros[c]);
      }
    }
    return;
  }
  // The tables are too small: fill the frequencies on the calling thread, then take the logs.
  const GenotypeStore& gs = genotypes;
  ClusterAlleleModel& cm = clusters;
  f.resize(static_cast<size_t>(nall));
  g.resize(static_cast<size_t>(nall));
  std::vector<double>* freq[2] = {&f, &g};
  for (int c = 0; c < 2; ++c) {
    int32_t* cnt = cm.allelecnt.column(pc.k[c]);
    double* fr = freq[c]->data();
    for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
      const int32_t o = gs.alleleloc(l - 1);
      if (gs.alleleloc(l) - o == 2) {
        const int32_t x = cnt[o];
        const int32_t y = cnt[o + 1];
        NU[c] += (x == 0) + (y == 0);
        const float num = static_cast<float>(x) + cm.allelefm(o + 1);
        fr[o] = static_cast<double>(num) / (x + y + 1.0);
        fr[o + 1] = 1.0 - fr[o];
      } else if (gs.alleleloc(l) - o == 1) {
        fr[o] = 1.0;
        cnt[o] = 1;
      }
    }
  }
  LogpassInput in;
  for (int c = 0; c < 2; ++c) {
    in.freq[c] = freq[c]->data();
    in.count[c] = cm.allelecnt.column(pc.k[c]);
    in.logfre[c] = cm.logfre.column(c + 1);
  }
  in.allelefm = cm.allelefm.data();
  const std::vector<PairPartial> parts = run_logpass_kernel(in, nall, layout.ompthd, pc.P);
  for (size_t r = 0; r < parts.size(); ++r) {
    for (int c = 0; c < 2; ++c) st(c + 1, static_cast<int64_t>(r)) += parts[r].sum[c];
  }
}

// Path B2: two dirty clusters, some locus with three or more alleles.
void pair_path_multi(const PairCall& pc, double X12[2], int32_t NU[2]) {
  const GenotypeStore& gs = genotypes;
  ClusterAlleleModel& cm = clusters;
  MoveState& mv = moves;
  CodedInput in = coded_input(pc);
  in.locus3 = gs.locus3.allocated() ? &gs.locus3(layout.mkl1) : nullptr;
  for (int c = 0; c < 2; ++c) {
    in.numgene3[c] = cm.numgene3.allocated() ? cm.numgene3.column(pc.k[c]) : nullptr;
  }
  // The single-move shortcut starts from AlleleP, which a search that reassigns by relatedness
  // alone does not keep up to date: there every allele is evaluated from the counts.
  if (mv.idplus > 0 && in.nloci > 0 && options.qfindmthd != 1) {
    in.gainer = pc.k[0] == mv.idplus ? 1 : 2;
    in.indgene = &mv.indgene(layout.mkl1);
    in.indgene2 = &mv.indgene2(1, layout.mkl1);
    const Array2<float>& ap = cm.AlleleP;
    for (int c = 0; c < 2; ++c) {
      if (context.nprowcol >= 1) {
        in.allelep[c] = &ap(pc.k[c], 1);
        in.allelep_stride = ap.extent1();
      } else {
        in.allelep[c] = &ap(1, pc.k[c]);
        in.allelep_stride = 1;
      }
    }
  }
  const std::vector<PairPartial> parts =
      run_coded_kernel(CodedKernel::multi_cols, in, layout.ompthd, layout.ompthd > 1);
  for (const PairPartial& p : parts) {
    for (int c = 0; c < 2; ++c) {
      X12[c] += p.sum[c];
      NU[c] += static_cast<int32_t>(p.zeros[c]);
    }
  }
}

// The counts of cluster k after the move being evaluated. A deferred single SNP move has not
// changed allelecnt; path C meets it when an empty cluster makes three or more clusters dirty, and
// then reads the two touched clusters' trial counts from moveallele (column 1 the lower-numbered
// cluster), which the caller has filled.
int32_t* one_cluster_counts(int32_t k) {
  const MoveState& mv = moves;
  if (mv.updateptype == 1) {
    const int32_t from = mv.deferred_from;
    const int32_t to = mv.deferred_to;
    if (k == std::min(from, to)) return moves.moveallele.column(1);
    if (k == std::max(from, to)) return moves.moveallele.column(2);
  }
  return clusters.allelecnt.column(k);
}

// Path C for allele-coded data: cluster k on the calling thread, locus by locus.
double one_cluster_allele_coded(int32_t k, double* cache, int32_t& NU) {
  const GenotypeStore& gs = genotypes;
  ClusterAlleleModel& cm = clusters;
  int32_t* cnt = cm.allelecnt.column(k);
  const float* fm = cm.allelefm.data();
  double sum = 0.0;
  for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    const int32_t o = gs.alleleloc(l - 1);
    const int32_t m = gs.numallele(l);
    if (m < 1) continue;  // typed in no individual: no allele, nothing to add
    if (m == 1) {
      cnt[o] = 1;
      if (cache != nullptr) cache[o] = 0.0;
      continue;  // frequency 1: nothing to add
    }
    if (m == 2) {
      const int32_t x = cnt[o];
      const int32_t y = cnt[o + 1];
      NU += (x == 0) + (y == 0);
      const float w1 = static_cast<float>(x) + fm[o];
      const float w2 = static_cast<float>(y) + fm[o + 1];
      const double p1 = static_cast<double>(w1) / (x + y + 1.0);
      const double l1 = std::log(p1);
      const double l2 = std::log(1.0 - p1);
      if (cache != nullptr) {
        cache[o] = l1;
        cache[o + 1] = l2;
      }
      sum += static_cast<double>(w1) * l1;
      sum += static_cast<double>(w2) * l2;
      continue;
    }
    const double inverse = 1.0 / cm.numgene3(gs.locus3(l), k);
    for (int32_t a = o; a < o + m; ++a) {
      NU += (cnt[a] == 0);
      const float w = static_cast<float>(cnt[a]) + fm[a];
      const double lp = std::log(static_cast<double>(w) * inverse);
      if (cache != nullptr) cache[a] = lp;
      sum += static_cast<double>(w) * lp;
    }
  }
  return sum;
}

// The dirty pair's values as ComputeLogL would store them (before the scaling), estimated for a
// held-back single move of two-allele data evaluated by the table forms of the uniform prior:
// s(1:2) get the estimates and err(1:2) bounds on their distance from the exact values. false
// when the call is not such a move or when a branch of the completion (the absent-allele
// correction of any process, the check of the value) cannot be decided from the estimate. The
// estimate is split over the threads' ranges as the kernels are, and over processes it costs one
// all-reduce (the exact completion two); its value, bound and answer are the same on every
// process, so that every process takes the same decisions and falls back together.
bool estimate_pair_values(const PairCall& pc, double err[2]) {
  if (moves.updateptype != 1 || !pc.U || options.FrePrior != 1) return false;
  if (pc.NS[0] <= 0 || pc.NS[1] <= 0) return false;
  const BiKernel kernel = pair_kernel(pc);
  if (kernel != BiKernel::bi_move_hist && kernel != BiKernel::bi_move_hist_full &&
      kernel != BiKernel::bi_move_tab) {
    return false;
  }
  const BiPairInput in = pair_input(pc);
  const int64_t nall = genotypes.nallallele;
  const std::vector<IndexBlock> ranges =
      pc.P ? pair_allele_ranges(nall, layout.ompthd) : std::vector<IndexBlock>{{1, nall}};
  const std::vector<PairPartial> parts = estimate_bi_move_ranges(in, ranges, pc.P);
  double raw[2] = {0.0, 0.0};
  int32_t zeros[2] = {0, 0};
  for (const PairPartial& part : parts) {  // in range order, as the exact completion adds them
    for (int c = 0; c < 2; ++c) {
      raw[c] += part.sum[c];
      zeros[c] += static_cast<int32_t>(part.zeros[c]);
    }
  }
  const double u = std::numeric_limits<double>::epsilon() / 2.0;
  const double K = context.numpop;
  const double P = layout.numthreads;
  const int64_t pieces = static_cast<int64_t>(ranges.size()) * layout.numthreads;
  // The exact completion corrects each process's part by the same share of a term that grows
  // with the absent alleles of all processes; at most every allele position is absent, so a part
  // that stays below 0 with that largest share is corrected whatever the count: one all-reduce
  // then brings every process the parts, their bounds and the counts together.
  const double most_absent = 2.0 * static_cast<double>(std::max<int64_t>(options.NumLoci, nall / 2 * layout.numthreads));
  const double largest_share = std::sqrt(std::log(most_absent + 1.1) * 0.5 * K) / P;
  // Per slot c: parts (c), absent alleles (2 + c), bounds (4 + c), magnitudes (6 + c); then
  // whether some process cannot decide its correction (8).
  double local[9] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (int c = 0; c < 2; ++c) {
    // The ranges' partial sums and the processes' parts are added as terms too.
    const double e =
        pair_table_error_bound(pc.NS[c], nall / 2 + pieces, in.logn3) + 4.0 * u * std::abs(raw[c]);
    if (!std::isfinite(raw[c]) || !(raw[c] + e + largest_share * (1.0 + 4.0 * u) < 0.0)) local[8] = 1.0;
    local[c] = raw[c];
    local[2 + c] = zeros[c];
    local[4 + c] = e;
    local[6 + c] = std::abs(raw[c]);
  }
  if (collective()) par_allreduce_sum(std::span<double>(local, 9));
  if (local[8] != 0.0) return false;
  const double gamma = (P + 2.0) * u / (1.0 - (P + 2.0) * u);
  for (int c = 0; c < 2; ++c) {
    // The share each process adds, as the exact completion computes it from the count.
    const double share =
        std::sqrt(std::log(static_cast<int32_t>(local[2 + c]) + 1.1) * 0.5 * K) / layout.numthreads;
    const double w = local[c] + P * share;
    // Each part within its bound; the rounding of the exact completion (a share added to each
    // part, P parts added) and of these sums, counted twice for margin.
    const double magnitude = local[6 + c] + local[4 + c] + P * share;
    const double e = local[4 + c] + 4.0 * gamma * magnitude + 4.0 * u * (std::abs(w) + P * share);
    // No positive value to check.
    if (!std::isfinite(w) || !(w + e + 4.0 * u * std::abs(w) < 0.0)) return false;
    s[static_cast<size_t>(c)] = w;
    err[c] = e + 4.0 * u * std::abs(w);
  }
  return true;
}

}  // namespace

double likelihood_lognull() { return LOGNULL; }

EstimateControl& estimate_control() {
  static EstimateControl control;
  return control;
}
void reset_likelihood_state() { LOGNULL = 1.0; }

namespace {

// ComputeLogL; with `bound` set, an estimate where estimate_pair_values gives one (*bound > 0:
// the dirty clusters' clusterlogl stay 0), else the exact value (*bound = 0).
void compute_logl(double& LogL, double* bound) {
  const int32_t K = context.numpop;
  const int32_t nall = genotypes.nallallele;
  const int32_t ompthd = std::max(1, layout.ompthd);
  const bool twoallele = two_allele_data();
  Partition& pt = partition;
  ClusterAlleleModel& cm = clusters;

  // 1. The value of an empty cluster, once per program.
  if (LOGNULL > 0.0) compute_lognull();

  // 3. Empty clusters.
  int32_t empty = 0;
  for (int32_t k = 1; k <= K; ++k) empty += pt.clustersize(k) <= 0;
  double total = empty > 0 ? empty * LOGNULL : 0.0;

  // 4. Known-population penalty over the flagged individuals of dirty clusters.
  std::vector<char> dirty_cluster(static_cast<size_t>(K) + 1, 0);
  for (int32_t k = 1; k <= K; ++k) dirty_cluster[static_cast<size_t>(k)] = pt.clusterlogl(k) > -1e-100;
  total += known_population_penalty(dirty_cluster);

  // 5. Cached clusters and the dirty list.
  std::vector<int32_t> dirty;
  int64_t m = 0;
  int32_t kept[2] = {0, 0};
  for (int32_t k = 1; k <= K; ++k) {
    if (pt.clusterlogl(k) <= -1e-100) {
      total += pt.clusterlogl(k);
      continue;
    }
    dirty.push_back(k);
    m = std::max<int64_t>(m, pt.clustersize(k));
    if (pt.clustersize(k) <= 0) pt.clusterlogl(k) = 0.0;
    if (dirty.size() <= 2) kept[dirty.size() - 1] = pt.clustersize(k);
  }
  LogL = total;
  const int32_t D = static_cast<int32_t>(dirty.size());
  const int32_t NS[2] = {2 * kept[0], 2 * kept[1]};

  // 6. Work arrays.
  s.assign(static_cast<size_t>(D), 0.0);
  if (st.extent1() != D || st.extent2() != ompthd) st.resize(1, D, 0, ompthd - 1);

  // 7. Log tables.
  const TableGrowth tables = grow_log_tables(m);

  // 8. Slots of the trial-move cache.
  if (D < 4) {
    cm.logfrenum = D;
    for (int32_t i = 0; i < D; ++i) cm.logfreid[static_cast<size_t>(i) + 1] = dirty[static_cast<size_t>(i)];
    if (cm.logfre.extent2() != D || cm.logfre.extent1() != nall) cm.logfre.resize(1, nall, 1, D);
  }

  // 9. Thread and histogram flags.
  bool P = ompthd > 1 && 500LL * layout.numthreads < options.NumLoci;
  if (options.AllSNP == 1 && D == 2 && moves.updateptype == 1 && options.FrePrior == 1 &&
      (NS[0] > 1000 || NS[1] > 1000) && !tables.U) {
    P = false;
  }
  const bool H = D == 2 && twoallele && options.FrePrior == 1 && tables.U &&
                 16LL * (kept[0] + kept[1]) < nall;

  // 10. Clear the sums; the table kernels of the uniform prior leave no cache.
  st.fill(0.0);
  double X12[2] = {0.0, 0.0};
  int32_t NU[2] = {0, 0};
  cm.logfreyes = (D == 2 && twoallele && options.FrePrior == 1 && tables.U) ? 0 : 1;

  // 11. Evaluate the dirty clusters.
  if (D == 2) {
    const PairCall pc{{dirty[0], dirty[1]}, {NS[0], NS[1]}, m, tables.L, tables.U, H, P};
    double err[2];
    if (bound != nullptr && estimate_control().allowed && twoallele && estimate_pair_values(pc, err)) {
      ++estimate_control().made;
      // Steps 15-17 on the estimates, the error carried through each rounded operation.
      const double u = std::numeric_limits<double>::epsilon() / 2.0;
      double sum_err = 0.0;
      double magnitude = std::abs(LogL);
      for (int32_t i = 0; i < 2; ++i) {
        const int32_t n = pt.clustersize(dirty[static_cast<size_t>(i)]);
        double value = s[static_cast<size_t>(i)];
        double e = err[i];
        if (options.Scaling >= 1) {
          const double d = scaling_divisor(n);
          value = value / d;
          e = e / std::abs(d) + 2.0 * u * std::abs(value);
          if (n == 1 && 5 * K < options.numindiv) value = value + LOGNULL;
          e += 2.0 * u * std::abs(value);
        }
        sum_err += e;
        magnitude += std::abs(value);
        LogL += value;
      }
      *bound = 2.0 * sum_err + 8.0 * u * (magnitude + std::abs(LogL));
      return;
    }
    if (twoallele) {
      pair_path_two_allele(pc, NU);
    } else if (genotypes.maxnumallele == 2) {
      pair_path_max2(pc, X12, NU);
    } else {
      pair_path_multi(pc, X12, NU);
    }
    // 12. Pair completion: thread parts in range order, then the absent-allele correction.
    for (int c = 0; c < 2; ++c) {
      for (int32_t t = 0; t < ompthd; ++t) s[static_cast<size_t>(c)] += st(c + 1, t);
    }
    double parts[2];
    for (int c = 0; c < 2; ++c) parts[c] = s[static_cast<size_t>(c)] + X12[c];
    correct_for_absent_alleles(parts, NU);
    // An empty cluster keeps its part: its value is never stored.
    for (int c = 0; c < 2; ++c) {
      if (NS[c] > 0) s[static_cast<size_t>(c)] = parts[c];
    }
  } else {
    // Path C: one cluster at a time.
    const bool all_dirty = layout.thd0q && D == K;
    if (moves.updateptype == 1 && options.AllSNP == 1) fill_deferred_trial_counts();
    const std::vector<IndexBlock> ranges =
        P ? pair_allele_ranges(nall, ompthd) : std::vector<IndexBlock>{{1, nall}};
    for (int32_t cp = 1; cp <= D; ++cp) {
      const int32_t k = dirty[static_cast<size_t>(cp) - 1];
      if (all_dirty) screen_write("\r  " + itod(cp));
      double* cache = D <= 3 ? cm.logfre.column(cp) : nullptr;
      int32_t zeros = 0;  // each cluster counts its own absent alleles
      double& value = s[static_cast<size_t>(cp) - 1];
      if (options.AllSNP == 1) {
        OneClusterInput in;
        in.count = one_cluster_counts(k);
        in.allelefm = cm.allelefm.data();
        in.uniform = options.FrePrior == 1;
        in.logfre = cache;
        const std::vector<PairPartial> parts = run_one_kernel(in, ranges, P);
        for (size_t r = 0; r < parts.size(); ++r) {
          st(cp, static_cast<int64_t>(r)) += parts[r].sum[0];
          zeros += static_cast<int32_t>(parts[r].zeros[0]);
        }
      } else {
        value += one_cluster_allele_coded(k, cache, zeros);
      }
      for (int32_t t = 0; t < ompthd; ++t) value += st(cp, t);
      if (pt.clustersize(k) >= 1) correct_for_absent_alleles({&value, 1}, {&zeros, 1});
    }
    if (all_dirty) {
      screen_line("\r  Done on populations, 1 to " + context.cnumpop + std::string(18, ' '));
    }
  }

  // 13. Over processes.
  if (collective()) par_allreduce_sum(std::span<double>(s));

  // 14. Check (process 0).
  if (layout.threadid == 0) {
    for (const double v : s) check_cluster_value(v);
  }

  // 15.-17. Scaling, store and total.
  for (int32_t i = 0; i < D; ++i) {
    const int32_t k = dirty[static_cast<size_t>(i)];
    const int32_t n = pt.clustersize(k);
    if (n < 1) continue;
    double value = s[static_cast<size_t>(i)];
    if (options.Scaling >= 1) {
      value = value / scaling_divisor(n);
      if (n == 1 && 5 * K < options.numindiv) value = value + LOGNULL;
    }
    pt.clusterlogl(k) = value;
  }
  for (const int32_t k : dirty) LogL += pt.clusterlogl(k);
  if (bound != nullptr) *bound = 0.0;
}

}  // namespace

void ComputeLogL(double& LogL) { compute_logl(LogL, nullptr); }

BoundedLogL EstimateLogL() {
  BoundedLogL out;
  compute_logl(out.value, &out.bound);
  return out;
}

}  // namespace grelvantor
