// F-statistics of the final partition: cluster sizes and allele counts recounted in the final
// labels, the optional per-process part file <run>.F.<rank> with the Fis and Fst of every cluster
// at each locus of the slice (merged into the report and deleted by the report writer), and the
// F-statistics over all loci, which become the run's final Fis, Fst and fstbar.
#include <string>

#include "admixture/admixture_finish_internal.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/output_file.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "freqmodel/freqmodel.h"
#include "likelihood/likelihood.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {

namespace {

// A part file that could not be written would be missing from the report the user asked for:
// the run stops on this process (every process of the job ends), before any result file exists.
void stop_unwritten(const std::string& name) {
  stoponerror("Error writing file " + name +
                  "!\nThe disk may be full. No result file of this run is left in place.",
              "ComputeQ");
}

// The lines of data loci mkl1..mkl3: the locus, its number of alleles in the data, then Fis and
// Fst of clusters 1..K in fields of 8 with 4 decimals (zeros for a locus with fewer than two
// alleles). Reads numallele2, snploc, mkl1..mkl3; writes Fis and Fst of the last locus.
void write_part_file(const std::string& name) {
  const int32_t K = context.numpop;
  const GenotypeStore& g = genotypes;
  OutputFile file(name);
  std::string out;
  for (int32_t L = layout.mkl1; L <= layout.mkl3; ++L) {
    const int32_t alleles = g.numallele2(L);
    out += itod(L) + " " + itod(alleles);
    if (alleles >= 2) {
      const int32_t slot = layout.mkl3 > layout.mkl2 ? g.snploc(L) : L;
      ComputeFST(slot, partition.Fis.span(), partition.Fst.span());
      for (float v : partition.Fis.vec()) out += format_real(static_cast<double>(v), "(F8.4)");
      for (float v : partition.Fst.vec()) out += format_real(static_cast<double>(v), "(F8.4)");
    } else {
      for (int32_t k = 0; k < 2 * K; ++k) out += format_real(0.0, "(F8.4)");
    }
    out += '\n';
    if (out.size() >= (size_t{1} << 20)) {
      file.write(out);
      out.clear();
    }
  }
  file.write(out);
  if (!file.commit()) stop_unwritten(name);
}

}  // namespace

// Reads ClusterID (final labels), the genotype store, LocusFst. Writes clustersize, allelecnt,
// numgene3, allelefm (initialp), Fis, Fst, fstbar and the part file. Called by finish_admixture
// on every process; the sums of the all-loci ComputeFST (several processes).
void locus_fstatistics() {
  const int32_t K = context.numpop;
  screen_line("");
  initialp(0);
  partition.Fis.resize(1, K);
  partition.Fst.resize(1, K);
  if (options.LocusFst == 1) write_part_file(context.croutfile + ".F." + itod(layout.threadid));
  ComputeFST(0, partition.Fis.span(), partition.Fst.span());
}

}  // namespace grelvantor
