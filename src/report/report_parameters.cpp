// The first two sections of the result file: the run parameters with a summary of the data, and
// the run summary whose clustering and admixture lines the summary across K reads back.
#include <algorithm>
#include <string>

#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "report/report_internal.h"
#include "run/text.h"
#include "run/text_fields.h"

namespace grelvantor {

namespace {

std::string trimmed_right(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The line so far padded with blanks up to column `column` (1-based), then text.
void put_at_column(std::string& line, size_t column, std::string_view text) {
  if (line.size() < column - 1) line.resize(column - 1, ' ');
  line += text;
}

std::string time_taken(int32_t seconds) {
  return "  TimeTaken(WallClock second) = " + itod(seconds) + "\n";
}

// One row of the Started/Finished table: label, weekday, day/month/year, second/minute/hour.
std::string stamp_row(std::string_view label, const std::string& date, const std::string& time) {
  std::string line(label);
  put_at_column(line, 10, day_of_week(date));
  const std::string d = date + std::string(8, ' ');
  const std::string t = time + std::string(6, ' ');
  put_at_column(line, 20, d.substr(6, 2) + "/" + d.substr(4, 2) + "/" + d.substr(0, 4));
  put_at_column(line, 32, t.substr(4, 2) + "/" + t.substr(2, 2) + "/" + t.substr(0, 2));
  return line + "\n";
}

}  // namespace

// "Running parameters and options". Reads RunOptions, numthreads, ompthd, cnumpop, Replicate,
// markers, nlocus128, locus128. Called by Output.
void write_parameters_section(OutputFile& report) {
  const RunOptions& o = options;
  const GenotypeStore& g = genotypes;
  auto marker = [&](int64_t j) { return g.markers.size() >= 4 ? g.markers(j) : int64_t{0}; };
  std::string text = title_block("Running parameters and options", 1);
  text += "\nCommand line arguments:\n  " + o.commandline + "\n";
  text += "\nRun parameters:\n";
  const double mean_alleles =
      o.NumLoci > 0 ? static_cast<double>(marker(3)) / static_cast<double>(o.NumLoci) : 0.0;
  text += std::string(kIndividualsLabel) + o.cnumindiv + "\n";
  text += "  Mean number alleles/locus = " + rtoc(mean_alleles, "(F6.2)") + "\n";
  text += "  Minimum number alleles/locus = " + itod64(marker(1)) + "\n";
  text += "  Maximum number alleles/locus = " + itod64(marker(2)) + "\n";
  text += "  Number monomorphic loci = " + itod64(marker(4)) + "\n";
  text += "  Number polymorphic loci = " + itod64(o.NumLoci - marker(4)) + "\n";
  text += std::string(kAllLociLabel) + o.cnumloci + "\n";
  text += "  Number of assumed populations (K:" + itod(o.K_LOW) + "-" + itod(o.K_HIGH) + ") = " +
          context.cnumpop + "\n";
  text += "  Random number seed = " + itod(o.iseed) + "\n";
  text += "  Replicate run (out of " + itod(o.NumRun) + ") = " + itod(context.Replicate) + "\n";
  text += "  Number of MPI parallel processes used = " + itod(layout.numthreads) + "\n";
  text += "  Number of openMP threads per MPI process = " + itod(layout.ompthd) + "\n";
  text += "  Missing value = " + trimmed_right(o.missing) + "\n";
  text += std::string("  LocusAdmixQ = ") + (o.LocusAdmixQ ? "1" : "0") + "\n";
  // Names may come from the command line: their control characters are written visibly, so that
  // each stays on its line.
  text += "  Parameter file = " + visible_text(o.paraname) + "\n";
  text += std::string(kGenotypeFileLabel) + visible_text(o.dataname) + "\n";
  text += "  PopDataQ = " + itod(o.PopDataQ) + "\n";
  text += "  PopFlagQ = " + itod(o.PopFlagQ) + "\n";
  text += "  OutAlleleFre = " + itod(o.OutAlleleFre) + "\n";
  text += "  Model = " + itod(o.Model) + "\n";
  text += "  Scaling = " + itod(o.Scaling) + "\n";
  text += "  AllSNP = " + itod(o.AllSNP) + "\n";
  text += "  UseKMeans = " + itod(o.UseKMeans) + "\n";
  text += "  LocusFst = " + itod(o.LocusFst) + "\n";
  text += std::string(kDataFormLabel) + itod(o.DataForm) + "\n";
  text += std::string("  Clustering search method = ") +
          (o.qfindmthd == 1 ? "Relatedness" : "AssignProb") + "\n";
  text += std::string("  Clustering run length = ") + (o.longrun == 0 ? "Short" : "Long") + "\n";
  text += std::string("  Allele frequency prior = ") + (o.FrePrior == 1 ? "Equal" : "Unequal") +
          "\n";
  if (o.Scaling > 0 && o.FrePrior != o.freprior1) {
    text += "    (Frequency prior reset from " + itod(o.freprior1) + " to " + itod(o.FrePrior) +
            " due to Scaling > 0)\n";
  }
  if (o.Mthd_R > 0) {
    text += std::string("  Relatedness = ") + (o.Mthd_R == 1 ? "Dolv" : "LynchRitland") +
            " estimator\n";
  }
  // Not one of the options: it ties the result to its genotypes, so that a later start with
  // other genotypes of the same size never skips this run or summarises it with its own.
  text += std::string(kGenotypeCheckLabel) + g.check_value + "\n";
  if (g.nlocus128 > 0) {
    text += "\nWarning: Each of the following " + itod(g.nlocus128) +
            " loci has more than 127 alleles,\n  which were merged into 127 alleles\n";
    const size_t count = std::min(g.locus128.size(), static_cast<size_t>(g.nlocus128));
    for (size_t j = 0; j < count; ++j) {
      text += itod(g.locus128[j]) + " ";
      if (j % 10 == 9 || j + 1 == count) text += "\n";
    }
  }
  if (o.numindiv > 100000) {
    text += "\nNote: Individual ID (Label) in data is replaced by index (1-" + o.cnumindiv +
            ") \n  to save RAM in computation and to save space of this file\n";
  }
  report.write(text);
}

// "Summary of analyses of Run = <run> at K = <K>": start and finish stamps, then the result and
// duration of each analysis. Reads date1, time1, comtime, comtime2, Model, KinShipQ, Mthd_R,
// UseKMeans, admixtol, admixn, kmeanswss. Called by Output.
void write_run_summary_section(OutputFile& report, int32_t run, int64_t iterations,
                               double best_logl) {
  const RunOptions& o = options;
  const auto& t = context.comtime;
  const auto& t2 = context.comtime2;
  std::string text = title_block(std::string(kRunSummaryTitle) + itod(run) + " at K = " +
                                     context.cnumpop, 2);
  const LocalStamp finished = report_stamp();
  std::string heading = "Run";
  put_at_column(heading, 10, "WeekDay");
  put_at_column(heading, 20, "Date(D/M/Y)");
  put_at_column(heading, 32, "Time(S/M/H)");
  text += heading + "\n";
  text += stamp_row("Started ", o.date1, o.time1);
  text += stamp_row("Finished", finished.date, finished.time);

  text += "\nClustering analysis:\n";
  text += "  LogL, NumIter = " + rtoc(best_logl, "(ES20.10)") + ", " + itod64(iterations) + "\n";
  text += time_taken(t[1] - t[0]);
  text += "\nAdmixture analysis:\n";
  text += "  Tol, NumIter = " + rtoc(admixture.admixtol, "(ES20.10)") + ", " +
          itod(admixture.admixn) + "\n";
  text += time_taken(t[2] - t[1]);
  for (int32_t i = 3; i <= std::min(o.Model, 4); ++i) {
    text += i == 3 ? "\nHybridization analysis:\n" : "\nMigration analysis:\n";
    text += time_taken(t[static_cast<size_t>(i)] - t[static_cast<size_t>(i - 1)]);
  }
  if (o.KinShipQ == 1) text += "\nKinship analysis:\n" + time_taken(t[5] - t[4]);
  if (o.Mthd_R > 0) text += "\nRelatedness analysis:\n" + time_taken(t2[2] - t2[1]);
  if (o.UseKMeans == 1) {
    text += "\nKmeans clustering analysis:\n  Replicate   SumSquaredError\n";
    const Array1<double>& wss = partition.kmeanswss;
    for (int64_t r = 1; r <= std::min<int64_t>(10, wss.size()); ++r) {
      if (wss(r) < 0.0) break;
      text += int_field(r, 11) + format_real(wss(r), "(ES18.10)") + "\n";
    }
    text += '\n';
    text += time_taken(t2[4] - t2[3]);
  }
  report.write(text);
}

}  // namespace grelvantor
