// The cluster allele data after the estimate, moved into the final labels in three steps around
// the locus F-statistics and the pairwise Fst: the estimate's counts (cluster first, old labels)
// become AlleleP (cluster first, final labels, single precision), and allelefre ends allele
// first with each cluster's smoothed frequencies, for the allele-frequency report, the hybrid
// classes and kinship. allelefre, allelecnt and AlleleP are never all held at once.
//
// With several processes and OutAlleleFre 1 each process has the report's writer put its loci's
// frequencies into its part file <run>.Freq.<rank>, which the report copies and deletes.
#include <string>
#include <vector>

#include "admixture/admixture_finish_internal.h"
#include "admixture/admixture_internal.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/output_file.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "report/report.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {

namespace {
const char* const kOutOfMemory = "Too many markers and too many populations. Out of memory!";
}  // namespace

// Reads AlleleP(1:K, o+1:o+m). Writes S[0..K-1] and P[0..K*m-1]. Any thread.
void smoothed_locus_counts(const Array2<float>& AlleleP, int64_t o, int32_t m, int32_t K,
                           double* S, double* P) {
  const double share = 1.01 / m;
  for (int32_t k = 1; k <= K; ++k) {
    float sum = 0.0f;
    for (int32_t a = 1; a <= m; ++a) sum += AlleleP(k, o + a);
    S[k - 1] = static_cast<double>(sum) + 1.01;
    for (int32_t a = 1; a <= m; ++a)
      P[static_cast<int64_t>(k - 1) * m + a - 1] = static_cast<double>(AlleleP(k, o + a)) + share;
  }
}

// Reads allelefre (K x nallallele, old labels), clusterorder. Writes AlleleP (K x nallallele,
// final labels); frees allelefre; allocates allelecnt (nallallele x K). Each process; no
// collectives.
void relayout_counts_to_final_labels() {
  const int32_t K = context.numpop;
  const int64_t nA = genotypes.nallallele;
  Array2<float>& P = clusters.AlleleP;
  const Array2<double>& fre = admixture.allelefre;
  P.clear();
  allocate_or_stop([&] { P.resize(1, K, 1, nA); }, kOutOfMemory, "ComputeQ");
  for (int64_t a = 1; a <= nA; ++a)
    for (int32_t k = 1; k <= K; ++k) P(k, a) = static_cast<float>(fre(admixture.clusterorder(k), a));
  admixture.allelefre.clear();
  allocate_or_stop([&] { clusters.allelecnt.resize(1, nA, 1, K); }, kOutOfMemory, "ComputeQ");
}

// Frees allelecnt; allocates allelefre (nallallele x K). Each process; no collectives.
void relayout_frequencies_allele_first() {
  clusters.allelecnt.clear();
  allocate_or_stop([&] { admixture.allelefre.resize(1, genotypes.nallallele, 1, context.numpop); },
                   kOutOfMemory, "ComputeQ");
}

// Reads AlleleP, numallele, alleleloc. Writes allelefre(o + a, k) = P(a, k) / S(k), so every
// cluster's frequencies add up to 1 at every local locus. Each process, the estimate's team over
// the loci, one contiguous block each (each writes its own rows); no collectives.
void final_frequencies() {
  const int32_t K = context.numpop;
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  const Array2<float>& AlleleP = clusters.AlleleP;
  Array2<double>& fre = admixture.allelefre;
  par_team_run(locus_threads(mkl2 - mkl1 + 1, locus_threading.finishing), [&](int t, int team) {
    std::vector<double> S(static_cast<size_t>(K));
    std::vector<double> P;
    const IndexBlock block = thread_block(mkl1, mkl2, t, team);
    for (int32_t l = static_cast<int32_t>(block.first); l <= block.last; ++l) {
      const int32_t m = genotypes.numallele(l);
      if (m < 1) continue;
      const int64_t o = genotypes.alleleloc(l - 1);
      P.resize(static_cast<size_t>(K) * static_cast<size_t>(m));
      smoothed_locus_counts(AlleleP, o, m, K, S.data(), P.data());
      for (int32_t k = 1; k <= K; ++k)
        for (int32_t a = 1; a <= m; ++a)
          fre(o + a, k) = P[static_cast<size_t>((k - 1) * m + a - 1)] / S[static_cast<size_t>(k - 1)];
    }
  });
}

// Reads croutfile, threadid, OutAlleleFre, allelefre (through the writer). Writes this process's
// part file. Every process: the writer's own collective, then a barrier (several processes and
// OutAlleleFre 1 only).
void write_frequency_part_files() {
  if (options.OutAlleleFre != 1 || layout.numthreads <= 1) return;
  const std::string name = context.croutfile + ".Freq." + itod(layout.threadid);
  // The writer appends: a part file left by an interrupted earlier attempt at this run goes first.
  remove_file(name);
  wrtallelefre(name);
  par_barrier();
}

}  // namespace grelvantor
