// Test reports with an admixture table as the report writer lays it out: the title block
// "Admixture analysis", the line on inferred ancestry, the header line and one row per
// individual in output size class 0 (fixed columns, values 0.000..1.000), 1 (words separated by
// single blanks) or 2 (values in thousandths), under labels of the test's choosing. Other
// sections are stood in for by decoy lines that a careless reader would take for the table: a
// parameter file and a label with "Index" in their names, and the summary's "Admixture
// analysis:" line.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/array.h"
#include "support/process.h"

namespace grelvantor::testing {

inline std::string right_in(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

inline std::string fixed3(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%6.3f", x);
  return buf;
}

struct ReportTable {
  int size_class = 0;
  bool decoys = true;
  int32_t extra_rows = 0;      // rows of individuals beyond N (a report of a larger sample)
  int32_t missing_rows = 0;    // rows left out at the end (a report of a smaller sample)
  // The label of individual i as the report writes it (trailing blanks already dropped); unset,
  // "IndexInd1" for individual 1 (it contains "Index" as well) and Ind<i> for the others.
  std::function<std::string(int32_t)> label;
};

// The report text for proportions Q(1:K, 1:N) with cluster `cluster[i-1]` per individual.
inline std::string admixture_report(const Array2<float>& Q, const ReportTable& table = {}) {
  const int32_t K = static_cast<int32_t>(Q.extent1());
  const int32_t N = static_cast<int32_t>(Q.extent2());
  std::string out = "Grelvantor banner\n\n";
  if (table.decoys) {
    out += "Running parameters and options\n  Parameter file: Index_of_samples.txt\n";
    out += "Index line that is not the table\n";
    out += "\nAdmixture analysis:\n  Tol, NumIter = 1.0E-06, 12\n";
  }
  out += "\n\n------------------\nAdmixture analysis\n------------------\n";
  out += "Inferred ancestry of individuals 1~" + std::to_string(N) + " (%Miss includes monomorphic loci)\n";
  const size_t w = std::max<size_t>(std::to_string(N).size(), 5);
  const auto label_of = [&](int32_t i) -> std::string {
    if (table.label) return table.label(i);
    return i == 1 ? "IndexInd1" : "Ind" + std::to_string(i);
  };
  // The label column is one wider than the longest label, as the writer makes it.
  size_t w2 = 12;
  for (int32_t i = 1; i <= N + table.extra_rows; ++i) w2 = std::max(w2, label_of(i).size() + 1);
  const size_t x = table.size_class == 0 ? w2 : 6;
  const std::string suffix = table.size_class == 1 ? "(*1) " : table.size_class == 2 ? "(*1000) " : "";
  out += right_in("Index", w) + right_in("Order", w + 1) + right_in("Label", x) + right_in("%Miss", 6) +
         right_in("Cluster", 8) + " : Inferred ancestry in clusters 1~" + std::to_string(K) + suffix + "\n";
  const int32_t rows = N + table.extra_rows - table.missing_rows;
  for (int32_t i = 1; i <= rows; ++i) {
    const int32_t col = std::min(i, N);
    int32_t best = 1;
    for (int32_t k = 2; k <= K; ++k)
      if (Q(k, col) > Q(best, col)) best = k;
    const std::string label = label_of(i);
    const std::string miss = "2.5";
    if (table.size_class == 0) {
      out += right_in(std::to_string(i), w) + right_in(std::to_string(i), w + 1) + right_in(label, w2) +
             right_in(miss, 6) + right_in(std::to_string(best), 8) + " :";
    } else {
      out += std::to_string(i) + " " + std::to_string(i) + " " + label + " " + miss + " " +
             std::to_string(best) + " :";
    }
    for (int32_t k = 1; k <= K; ++k) {
      const long per_mille = std::lround(1000.0 * static_cast<double>(Q(k, col)));
      if (table.size_class == 2) {
        out += " " + std::to_string(per_mille);
      } else {
        out += fixed3(static_cast<double>(per_mille) / 1000.0);
      }
    }
    out += "\n";
  }
  out += "\n\n-----------------------------\nCo-assignment probabilities\n";
  return out;
}

inline void write_admixture_report(const std::filesystem::path& path, const Array2<float>& Q,
                                   const ReportTable& table = {}) {
  write_file(path, admixture_report(Q, table));
}

}  // namespace grelvantor::testing
