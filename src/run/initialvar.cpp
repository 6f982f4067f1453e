// Per-run set-up (InitialVar): names the run, deletes old outputs by the skip level, announces
// the run, settles the layout of the log-frequency table when it is still open, and re-creates
// the arrays whose size depends on K (plus, at the first run, the run-wide scratch of the search).
#include <cmath>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/output_file.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "run/banner.h"
#include "run/fatal.h"
#include "run/setup.h"
#include "run/text.h"

namespace grelvantor {

namespace {


// Old outputs of this run that the skip level removes: level 1 the result file alone (so the
// search can resume from its checkpoint), level 0 also the checkpoint and its companion.
std::vector<std::string> outputs_to_delete(int32_t skip, const std::string& croutfile) {
  if (skip == 1) return {croutfile};
  if (skip == 0) return {croutfile, croutfile + ".MidResult1", croutfile + ".MidResult"};
  return {};
}

// Process 0 only. A file that exists but cannot be opened, or cannot be removed, is fatal; so is
// a folder under the name, empty or not, which is never deleted.
void delete_old_outputs(const std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  for (const std::string& name : files) {
    std::error_code ec;
    const fs::file_status status = fs::status(name, ec);
    if (!fs::exists(status)) continue;
    if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
      std::fclose(f);
    } else {
      stoponerror("Error openning file " + name + "!", "InitialVar");
    }
    if (remove_file(name)) {
      stoponerror("Error deleting file " + name + "!\nIt is probably in use.", "InitialVar");
    }
  }
}

// Layout of AlleleP for this K: 1 (cluster index fastest) when the clusters are few against the
// alleles and the slice is small, -1 (left to the search to time) when the slice is large, 0
// otherwise. All arithmetic in single precision; the allele count is the largest over the
// processes so that every process decides alike.
int32_t choose_layout(int32_t K, int32_t N, int32_t nallallele) {
  const float r = static_cast<float>(K) / static_cast<float>(N);
  int32_t A = nallallele;
  if (layout.numthreads > 1) A = par_max(A);
  const float t = ((1.55f - std::sqrt(r)) - std::sqrt(std::sqrt(r))) * static_cast<float>(A);
  int32_t decision = 0;
  if (t < static_cast<float>(500 * K)) decision = layout.numlocithd < 2000 ? 1 : -1;
  if (K > 2 * A) decision = 0;
  return decision;
}

}  // namespace

// Reads RunOptions (outfile, skip, AllSNP, numindiv), ParallelLayout and the allele statistics of
// SetPara; writes RunContext (Replicate, croutfile, maybe nprowcol) and the per-run arrays of
// Partition and ClusterAlleleModel, plus the first-run arrays of ClusterAlleleModel and
// MoveState; releases AdmixtureResult's allelefre. All processes. Collectives (more than one
// process): a barrier after the deletions of skip levels 0 and 1; an integer max-reduce when the
// layout is still open.
void InitialVar(int32_t run) {
  const int32_t K = context.numpop;
  const GenotypeStore& g = genotypes;
  const int64_t nA = g.nallallele;

  context.Replicate = run;
  context.croutfile = options.outfile + "_K_" + context.cnumpop + "_R_" + itod(run);

  if (options.skip < 2) {
    if (layout.thd0q) delete_old_outputs(outputs_to_delete(options.skip, context.croutfile));
    if (layout.numthreads > 1) par_barrier();
  }

  const std::string dashes = prntline.size() >= 44 ? prntline.substr(0, 44) : std::string(44, '-');
  screen_line("");
  screen_line(dashes);
  screen_line("ML clustering : K = " + context.cnumpop + ", Replicate run = " + itod(run));
  screen_line(dashes);
  screen_line("Initialising variables for ML clustering analysis");

  ClusterAlleleModel& c = clusters;
  Partition& p = partition;
  c.allelecnt.clear();
  c.AlleleP.clear();
  p.clusterlogl.clear();
  p.clustersize.clear();
  c.numgene3.clear();
  p.Fst.clear();
  p.Fis.clear();

  if (context.nprowcol < 0) context.nprowcol = choose_layout(K, options.numindiv, g.nallallele);

  allocate_or_stop(
      [&] {
        c.allelecnt.resize(1, nA, 1, K);
        if (context.nprowcol >= 1) {
          c.AlleleP.resize(1, K, 1, nA);
        } else {
          c.AlleleP.resize(1, nA, 1, K);
        }
        p.clusterlogl.resize(1, K);
        p.clustersize.resize(1, K);
        c.numgene3.resize(1, g.numloci3, 1, K);
        p.Fst.resize(1, K);
        p.Fis.resize(1, K);
      },
      "Too many individuals or loci and too many populations. Out of memory!", "InitialVar");

  allocate_or_stop(
      [&] {
        MoveState& m = moves;
        if (!c.allelefm.allocated()) c.allelefm.resize(1, nA);
        p.clusterlogl.fill(0.0);
        if (!m.indallele.allocated()) {
          m.indallele.resize(1, nA);
          if (options.AllSNP == 0) {
            m.k3n1la.resize(1, 2 * static_cast<int64_t>(layout.numthdmk));
            m.k3n1ln.resize(1, 2 * static_cast<int64_t>(layout.numthdmk));
            if (g.maxnumallele > 2) {
              m.indgene.resize(layout.mkl1, layout.mkl2);
              m.indgene2.resize(1, 2, layout.mkl1, layout.mkl2);
            }
          }
        }
        if (!m.moveindgtype.allocated() && options.AllSNP == 1) {
          m.moveindgtype.resize(layout.mkl1, layout.mkl2);
        }
        if (!c.logfre.allocated()) c.logfre.resize(1, nA, 1, 2);
      },
      "Too many loci. Out of memory!", "InitialVar");

  // The previous run's admixture frequencies are not needed any more.
  admixture.allelefre.clear();
}

}  // namespace grelvantor
