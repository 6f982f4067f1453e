// What the genotype reader shows on the screen: progress items and the closing summary of the
// data and of the running parameters. Process 0 writes; the pause after a small data set is
// taken by every process on its own clock.
#include <string>

#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "genotype/reader_internal.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor::reader {

// A progress item: carriage return, two blanks and the number, the line left open so that the
// next item overwrites it. Process 0 only (screen_write is silent elsewhere).
void progress_item(int64_t n) {
  screen_write("\r  " + std::to_string(n));
}

namespace {

// A summary row: the label from column 1, the value from column 38.
void summary_row(std::string label, const std::string& value) {
  label.resize(37, ' ');
  screen_line(label + value);
}

const char* yes_no(bool yes) { return yes ? "YES" : "NO"; }

std::string model_word(int32_t model) {
  switch (model) {
    case 1: return "Mixture";
    case 2: return "Admixture";
    case 3: return "Hybridization";
    default: return "Migration";
  }
}

std::string prior_word(int32_t prior) {
  if (prior == 0) return "Undefined";
  if (prior == 1) return "Equal";
  return "Unequal";
}

}  // namespace

// Reads: markers, the options, numthreads, ompthd. Writes the screen (process 0); every process
// pauses one second when numindiv x NumLoci is below 100000. No collectives.
void print_data_summary() {
  const RunOptions& o = options;
  const Array1<int64_t>& m = genotypes.markers;
  const double mean = static_cast<double>(m(3)) / static_cast<double>(o.NumLoci);
  screen_line("");
  screen_line("Running parameters & summary of data:");
  summary_row("  Number individuals", o.cnumindiv);
  summary_row(std::string("  Mean") + " number alleles/locus ", rtoc(mean, "(F6.2)"));
  summary_row(std::string("  Minimum") + " number alleles/locus ", std::to_string(m(1)));
  summary_row(std::string("  Maximum") + " number alleles/locus ", std::to_string(m(2)));
  summary_row("  Number monomorphic loci", std::to_string(m(4)));
  summary_row("  Number polymorphic loci", std::to_string(o.NumLoci - m(4)));
  summary_row("  Number all loci", o.cnumloci);
  summary_row("  All loci SNP", o.AllSNP == 1 ? "YES" : "NO ");
  summary_row("  Minimum K", itod(o.K_LOW));
  summary_row("  Maximum K", itod(o.K_HIGH));
  summary_row("  Number replicates", itod(o.NumRun));
  summary_row("  Scaling level", itod(o.Scaling));
  summary_row("  Clustering method", o.qfindmthd == 0 ? "AssignPrb" : "Relatedness");
  summary_row("  Output allele frequency", yes_no(o.OutAlleleFre == 1));
  summary_row("  Allele frequency prior", prior_word(o.FrePrior));
  summary_row("  Model", model_word(o.Model));
  summary_row("  K-Means clustering", yes_no(o.UseKMeans == 1));
  summary_row("  Estimate kinship", yes_no(o.KinShipQ == 1));
  summary_row("  Number MPI processes", itod(layout.numthreads));
  summary_row("  Number openMP threads/MPI_process", itod(layout.ompthd));

  if (static_cast<double>(o.numindiv) * static_cast<double>(o.NumLoci) < 100000.0) {
    pause_seconds(1);
  }
}

}  // namespace grelvantor::reader
