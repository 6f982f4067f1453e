// Sections 3 to 6 of the result file: the distribution of missing data over loci, the clusters
// table (one row per individual), the F-statistics of the clusters (read back by the summary
// across K through its "#Members" header) and the pairwise Fst between clusters.
#include <algorithm>
#include <string>

#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/inbreeding_summary.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "common/screen.h"
#include "report/report_internal.h"
#include "run/labels.h"
#include "run/text.h"
#include "run/text_fields.h"

namespace grelvantor {

namespace {

constexpr int64_t kRowsPerBlock = 1000;

int32_t text_width(const std::string& text) { return static_cast<int32_t>(text.size()); }

// Column widths of the clusters table.
struct ClusterColumns {
  int32_t label = 6;    // WL
  int32_t loci = 5;     // WN: #Hom and #Het
  int32_t missing = 5;  // WM
  int32_t cluster = 5;  // WK: ML_C and KM_C
};

ClusterColumns cluster_columns() {
  ClusterColumns w;
  w.label = std::max(sample.maxlenindivid, 5) + 1;
  w.loci = std::max(text_width(options.cnumloci) + 1, 5);
  int32_t most_missing = 0;
  for (int64_t i = 1; i <= options.numindiv; ++i) {
    most_missing = std::max(most_missing, inbreeding.indgtype(0, i));
  }
  w.missing = std::max(most_missing > 0 ? decimal_width(most_missing) : 0, 4) + 1;
  w.cluster = std::max(text_width(context.cnumpop) + 1, 5);
  return w;
}

// The K-means cluster of individual i; 0 when no K-means partition of this sample exists.
int32_t kmeans_cluster(int64_t i) {
  return partition.kcluster.size() >= i ? partition.kcluster(i) : 0;
}

}  // namespace

// "Distribution of missing data". Reads NumLoci, numindiv, cnumindiv, mislocdist. Called by
// Output.
void write_missing_data_section(OutputFile& report) {
  screen_line("Writing to file, distribution of missing data...");
  const Array1<int32_t>& dist = inbreeding.mislocdist;
  auto loci_with = [&](int64_t m) { return dist.size() > m ? dist(m) : 0; };
  const int32_t W = std::max(decimal_width(options.NumLoci) + 1, 6);
  std::string text = title_block("Distribution of missing data", 2);
  text += text_field("#MissGtype", 12) + text_field("#Loci", W) + "\n";
  text += int_field(0, 12) + int_field(loci_with(0), W) + "\n";
  for (int64_t m = 1; m <= options.numindiv; ++m) {
    if (loci_with(m) > 0) text += int_field(m, 12) + int_field(loci_with(m), W) + "\n";
  }
  text += "\nA genotype with both alleles missing is counted\n";
  text += "  as a missing genotype (MissGtype)\n";
  text += "A monomorphic locus is counted as having " + options.cnumindiv + " MissGtype\n";
  report.write(text);
}

// "Clustering analysis results": per individual its genotype tallies, F and cluster, in blocks of
// 1000 rows. Reads numindiv, cnumindiv, cnumloci, cnumpop, UseKMeans, IndivID, maxlenindivid,
// indgtype, indinb, indinbsd, ClusterID, kcluster. Called by Output.
void write_clusters_section(OutputFile& report, int32_t size_class) {
  screen_line("Writing to file, clusters...");
  const int64_t N = options.numindiv;
  const bool kmeans = options.UseKMeans == 1;
  const ClusterColumns w = cluster_columns();
  std::string text = title_block("Clustering analysis results", 2);
  text += "Estimated cluster of individuals 1~" + options.cnumindiv + "\n";
  if (size_class == 0) {
    text += text_field("Label", w.label) + text_field("#Hom", w.loci) + text_field("#Het", w.loci) +
            text_field("#Mis", w.missing) + text_field("F", 8) + text_field("ML_C", w.cluster);
    if (kmeans) text += text_field("KM_C", w.cluster);
  } else {
    text += "Label #Hom #Het #Mis F ML_C ";
    if (kmeans) text += "KM_C";
  }
  report.line(text);

  std::string block;
  for (int64_t first = 1; first <= N; first += kRowsPerBlock) {
    block.clear();
    const int64_t last = std::min(N, first + kRowsPerBlock - 1);
    for (int64_t i = first; i <= last; ++i) {
      const int32_t index = static_cast<int32_t>(i);
      const double F = static_cast<double>(inbreeding.indinb(i));
      if (size_class == 0) {
        block += text_field(id_idx(index), w.label);
        block += int_field(inbreeding.indgtype(1, i), w.loci);
        block += int_field(inbreeding.indgtype(2, i), w.loci);
        block += int_field(inbreeding.indgtype(0, i), w.missing);
        block += format_real(F, "(F8.4)");
        block += int_field(partition.ClusterID(i), w.cluster);
        if (kmeans) block += int_field(kmeans_cluster(i), w.cluster);
      } else {
        block += id_idx(index) + " " + itod(inbreeding.indgtype(1, i)) + " " +
                 itod(inbreeding.indgtype(2, i)) + " " + itod(inbreeding.indgtype(0, i)) + " " +
                 rtoc(F, "(F8.4)") + " " + itod(partition.ClusterID(i));
        if (kmeans) block += " " + itod(kmeans_cluster(i));
      }
      block += '\n';
    }
    report.write(block);
  }

  text = "\nColumn note\n";
  text += "  1-Individual Label (Label)\n";
  text += "  2-Number Homozygotes (#Hom)\n";
  text += "  3-Number Heterozygotes (#Het)\n";
  text += "  4-Number (partial) Missing Genotypes (#Mis)\n";
  text += "  5-Individual Inbreeding (F)\n";
  text += "  6-ML ClusterID (ML_C)\n";
  if (kmeans) text += "  7-Kmeans ClusterID (KM_C)\n";
  text += "\n%individuals with F < -1/(#individuals) = " +
          rtoc(inbreeding.indinbsd[0], "(F8.4)") + "\n";
  report.write(text);
}

// "Inferred clusters: F-Statistics analysis": members, Fst, Fis and Fit of every cluster. The
// summary across K finds the table by its "#Members" header and reads the K rows after it.
// Reads numpop, cnumpop, cnumindiv, ClusterID, Fst, Fis. Called by Output.
void write_cluster_fstats_section(OutputFile& report) {
  const int32_t K = context.numpop;
  const int32_t WC = std::max(text_width(context.cnumpop), 7);
  const int32_t WM2 = std::max(text_width(options.cnumindiv), 8) + 1;
  std::vector<int64_t> members(static_cast<size_t>(std::max(K, 0)) + 1, 0);
  for (int64_t i = 1; i <= options.numindiv; ++i) {
    const int32_t k = partition.ClusterID(i);
    if (k >= 1 && k <= K) ++members[static_cast<size_t>(k)];
  }
  auto statistic = [](const Array1<float>& values, int64_t k) {
    return values.size() >= k ? values(k) : 0.0f;
  };
  std::string text = title_block("Inferred clusters: F-Statistics analysis", 2);
  text += text_field("Cluster", WC) + text_field("#Members", WM2) + text_field("Fst", 9) +
          text_field("Fis", 9) + text_field("Fit", 9) + "\n";
  for (int32_t k = 1; k <= K; ++k) {
    const float fst = statistic(partition.Fst, k);
    const float fis = statistic(partition.Fis, k);
    const float fit = 1.0f - (1.0f - fst) * (1.0f - fis);
    text += int_field(k, WC) + int_field(members[static_cast<size_t>(k)], WM2) +
            format_real(static_cast<double>(fst), "(F9.5)") +
            format_real(static_cast<double>(fis), "(F9.5)") +
            format_real(static_cast<double>(fit), "(F9.5)") + "\n";
  }
  report.write(text);
}

// "Inferred Fst between populations": the lower triangle of fstpop, row i holding the Fst of
// cluster i with clusters 1..i-1 and its own Fst on the diagonal. Reads numpop, cnumpop,
// fstpop. Called by Output.
void write_pairwise_fst_section(OutputFile& report) {
  const int32_t K = context.numpop;
  const int32_t WF = std::max(text_width(context.cnumpop) + 5, 9);
  const std::string format = "(F" + itod(WF) + ".5)";
  const Array2<float>& fstpop = admixture.fstpop;
  const bool estimated = fstpop.extent1() >= K && fstpop.extent2() >= K;
  std::string text = title_block("Inferred Fst between populations", 2);
  text += text_field("Pop#", WF);
  for (int32_t k = 1; k <= K; ++k) text += text_field("Pop" + itod(k), WF);
  text += "\n";
  report.write(text);
  for (int32_t i = 1; i <= K; ++i) {
    text = text_field("Pop" + itod(i), WF);
    for (int32_t j = 1; j <= i; ++j) {
      const double value = estimated ? static_cast<double>(fstpop(j, i)) : 0.0;
      text += format_real(value, format);
    }
    report.line(text);
  }
  report.write(
      "\nNOTE: Fst(i,i) is Fst for pop i from all populations (including i)\n"
      "      Fst(i,j) (i<j) is Fst between populations i and j\n");
}

}  // namespace grelvantor
