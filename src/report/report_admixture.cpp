// Section 7 of the result file, "Admixture analysis", and the side file <croutfile>.Q.
//
// The table lists the individuals in data order with their position in a display order (column
// "Order"): clusters in turn, within a cluster the members with the largest proportion in it
// first. Its header line (the first line of the file containing "Index") and the rows after it
// are a file format: the label standardisation of later runs reads them back as the index, the
// order, the label (which may hold blanks, so it is read past rather than counted), %Miss, the
// cluster, ":" and K proportions, written as fractions, or as whole thousandths in output size
// class 2.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "common/cluster_records.h"
#include "common/inbreeding_summary.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "common/screen.h"
#include "report/report_internal.h"
#include "report/report_sections.h"
#include "run/index_sort.h"
#include "run/labels.h"
#include "run/text.h"
#include "run/text_fields.h"

namespace grelvantor {

namespace {

constexpr int64_t kRowsPerBlock = 1000;
constexpr int32_t kMaxSecondaryPasses = 6;

// The first cluster with the largest value, scanning with a strict greater-than test from minus
// infinity; clusters already used for the members count with their value negated.
int32_t leading_cluster(std::span<const float> q, const std::vector<char>& used) {
  float best = -std::numeric_limits<float>::infinity();
  int32_t at = 1;
  for (size_t c = 0; c < q.size(); ++c) {
    const float v = used[c] != 0 ? -q[c] : q[c];
    if (v > best) {
      best = v;
      at = static_cast<int32_t>(c) + 1;
    }
  }
  return at;
}

// The cluster column: the maximum-likelihood cluster when it holds more than half of the
// individual's ancestry, else the first cluster with the largest proportion.
int32_t reported_cluster(std::span<const float> q, int32_t ml_cluster) {
  const int64_t K = static_cast<int64_t>(q.size());
  if (ml_cluster >= 1 && ml_cluster <= K && q[static_cast<size_t>(ml_cluster - 1)] > 0.5f) {
    return ml_cluster;
  }
  const std::vector<char> none(q.size(), 0);
  return leading_cluster(q, none);
}

}  // namespace

// The key of a member starts as -(Q(k, i) x 1e30) - (i x 1e18) in single precision; each
// secondary pass t takes the cluster M that some member holds most of among the clusters not
// yet used (the first such member wins ties) and adds -Q(M, i) x 1e30 / 100^t, so that members
// with equal proportions in their own cluster are ordered by their next cluster. Keys sort
// ascending. Reads nothing but its arguments; any thread.
std::vector<int32_t> display_order(const ReportedProportions& q, std::span<const int32_t> cluster) {
  const int64_t N = static_cast<int64_t>(cluster.size());
  const int64_t K = q.K();
  std::vector<int32_t> position(static_cast<size_t>(N));
  if (K == 1) {
    for (int64_t i = 1; i <= N; ++i) position[static_cast<size_t>(i - 1)] = static_cast<int32_t>(i);
    return position;
  }
  std::vector<int32_t> members;
  std::vector<float> key;
  std::vector<int32_t> sorted;
  std::vector<char> used(static_cast<size_t>(K));
  int64_t offset = 0;
  for (int64_t k = 1; k <= K; ++k) {
    members.clear();
    key.clear();
    for (int64_t i = 1; i <= N; ++i) {
      if (cluster[static_cast<size_t>(i - 1)] == k) members.push_back(static_cast<int32_t>(i));
    }
    for (const int32_t i : members) {
      key.push_back(-(q(k, i) * 1e30f) - (static_cast<float>(i) * 1e18f));
    }
    std::fill(used.begin(), used.end(), 0);
    used[static_cast<size_t>(k - 1)] = 1;
    for (int32_t t = 1; t <= std::min<int64_t>(K - 1, kMaxSecondaryPasses); ++t) {
      double largest = 0.0;
      int32_t M = 0;
      for (const int32_t i : members) {
        const int32_t g = leading_cluster(q.column(i), used);
        const float value = used[static_cast<size_t>(g - 1)] != 0 ? -q(g, i) : q(g, i);
        if (static_cast<double>(value) > largest) {
          largest = static_cast<double>(value);
          M = g;
        }
      }
      if (M == 0) break;
      double power = 1.0;
      for (int32_t p = 0; p < t; ++p) power *= 100.0;
      const double scale = 1e30 / power;
      used[static_cast<size_t>(M - 1)] = 1;
      for (size_t j = 0; j < members.size(); ++j) {
        const double negated = -static_cast<double>(q(M, members[j]));
        key[j] += static_cast<float>(negated * scale);
      }
    }
    const int32_t m = static_cast<int32_t>(members.size());
    sorted.assign(members.size(), 0);
    Indexx(m, key, sorted);
    for (int32_t j = 1; j <= m; ++j) {
      const int32_t member = members[static_cast<size_t>(sorted[static_cast<size_t>(j - 1)] - 1)];
      position[static_cast<size_t>(member - 1)] = static_cast<int32_t>(offset + j);
    }
    offset += m;
  }
  return position;
}

// Reads numindiv, cnumindiv, numpop, cnumpop, NumLoci, croutfile, IndivID, maxlenindivid,
// indgtype, anygtypemis, gsamemis, ClusterID. Called by Output; writes <croutfile>.Q, a
// comma-separated file: each line the label (as a CSV field) and the K proportions.
void write_admixture_section(OutputFile& report, int32_t size_class, const ReportedProportions& q) {
  const int64_t N = options.numindiv;
  const int64_t K = q.K();
  screen_line("Sorting individual admixture...");
  const std::vector<int32_t> position =
      display_order(q, std::span<const int32_t>(partition.ClusterID.data(), static_cast<size_t>(N)));

  OutputFile qfile(context.croutfile + ".Q");
  screen_line("Writing to file, individual ancestry...");
  const int32_t w = std::max(static_cast<int32_t>(options.cnumindiv.size()), 5);
  const int32_t w2 = std::max(sample.maxlenindivid, 5) + 1;
  const int32_t x = size_class == 0 ? w2 : 6;
  std::string text = title_block("Admixture analysis", 2);
  text += "Inferred ancestry of individuals 1~" + options.cnumindiv +
          " (%Miss includes monomorphic loci)\n";
  text += text_field("Index", w) + text_field("Order", w + 1) + text_field("Label", x) +
          text_field("%Miss", 6) + text_field("Cluster", 8) + " : Inferred ancestry " +
          "in clusters 1~" + context.cnumpop;
  if (size_class == 1) text += "(*1) ";
  if (size_class == 2) text += "(*1000) ";
  report.line(text);

  const double percent_per_locus = 100.0 / static_cast<double>(options.NumLoci);
  std::string rows;
  std::string qlines;
  for (int64_t first = 1; first <= N; first += kRowsPerBlock) {
    rows.clear();
    qlines.clear();
    const int64_t last = std::min(N, first + kRowsPerBlock - 1);
    for (int64_t i = first; i <= last; ++i) {
      const std::span<const float> qi = q.column(i);
      const int32_t missing =
          inbreeding.anygtypemis > 0 ? inbreeding.indgtype(0, i) : inbreeding.gsamemis;
      const double percent = static_cast<double>(missing) * percent_per_locus;
      const int32_t shown = reported_cluster(qi, partition.ClusterID(i));
      const std::string label = id_idx(static_cast<int32_t>(i));
      if (size_class == 0) {
        rows += int_field(i, w) + int_field(position[static_cast<size_t>(i - 1)], w + 1) +
                text_field(label, w2) + format_real(percent, "(F6.1)") + int_field(shown, 8) +
                " :";
      } else {
        std::string prefix = itod64(i) + " " + itod(position[static_cast<size_t>(i - 1)]) + " " +
                             label + " " + rtoc(percent, "(F6.1)") + " " + itod(shown) + " :";
        if (prefix.size() > 60) prefix.resize(60);
        while (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
        rows += prefix;
      }
      // A label may hold a comma or a quote (quoted in a text layout's label record, or as a
      // whole label line): written bare it would shift the proportions of a CSV reader.
      qlines += csv_field(label);
      for (int64_t k = 0; k < K; ++k) {
        const int32_t j = permille(static_cast<double>(qi[static_cast<size_t>(k)]));
        if (size_class == 2) {
          rows += ' ';
          rows += itod(j);
        } else {
          rows += value_text_c6(j);
        }
        qlines += value_text_d6(j);
      }
      rows += '\n';
      qlines += '\n';
    }
    report.write(rows);
    qfile.write(qlines);
  }
  if (!qfile.commit()) stop_on_failed_write(qfile.path());
}

}  // namespace grelvantor
