// Section 8 of the result file: the probability that two individuals are assigned to the same
// cluster, from their admixture proportions, as integers c(i, j) x 100 with one run-length coded
// line per row individual. The matrix has N x N values; it is written only below 100000
// individuals and when the co-assignment option (COP) is not 0.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "report/report_internal.h"
#include "run/labels.h"
#include "run/text.h"

namespace grelvantor {

namespace {

constexpr int64_t kLargestWrittenMatrix = 99999;  // individuals
constexpr float kSmallestRowShare = 0.001f;
constexpr size_t kWriteChunk = 1 << 16;

void append_integer(std::string& text, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

// An upper bound of the bytes of the matrix: every row its label and a line end, every value at
// most four characters (" 100"; a run " n*v" of n >= 2 values takes no more).
double matrix_bytes_at_most(int64_t N) {
  double bytes = 0.0;
  for (int64_t r = 1; r <= N; ++r) bytes += static_cast<double>(id_idx(static_cast<int32_t>(r)).size() + 1);
  return bytes + 4.0 * static_cast<double>(N) * static_cast<double>(N);
}

std::string size_text(double bytes) {
  if (bytes >= 1e9) return rtoc(bytes * 1e-9, "(F12.2)") + " GB";
  if (bytes >= 1e6) return rtoc(bytes * 1e-6, "(F12.2)") + " MB";
  return rtoc(bytes * 1e-3, "(F12.2)") + " KB";
}

// Values of row r: v(r, j) = nint(min(c, 100)), c = sum over the clusters k in which r has a
// proportion above 0.001 of 100 Q(k, r) x Q(k, j), in single precision, k ascending.
void coassignment_row(const ReportedProportions& q, int64_t r, std::vector<int32_t>& values) {
  const int64_t N = static_cast<int64_t>(values.size());
  const int64_t K = q.K();
  std::vector<int64_t> listed;
  std::vector<float> weight;
  for (int64_t k = 1; k <= K; ++k) {
    if (q(k, r) > kSmallestRowShare) {
      listed.push_back(k - 1);
      weight.push_back(100.0f * q(k, r));
    }
  }
  for (int64_t j = 1; j <= N; ++j) {
    const std::span<const float> column = q.column(j);
    float c = 0.0f;
    for (size_t t = 0; t < listed.size(); ++t) {
      c += weight[t] * column[static_cast<size_t>(listed[t])];
    }
    values[static_cast<size_t>(j - 1)] = static_cast<int32_t>(std::lround(std::min(c, 100.0f)));
  }
}

}  // namespace

std::string coassignment_runs(std::span<const int32_t> values) {
  std::string text;
  size_t start = 0;
  while (start < values.size()) {
    size_t end = start + 1;
    while (end < values.size() && values[end] == values[start]) ++end;
    text += ' ';
    if (end - start > 1) {
      append_integer(text, static_cast<int64_t>(end - start));
      text += '*';
    }
    append_integer(text, values[start]);
    start = end;
  }
  return text;
}

// Reads numindiv, cnumindiv, numpop, outcoassign, IndivID. Called by Output; the screen shows the
// row reached and, before the matrix, its expected size.
void write_coassignment_section(OutputFile& report, const ReportedProportions& q) {
  const int64_t N = options.numindiv;
  const std::string& cN = options.cnumindiv;
  screen_line("Writing to file, pairwise co-assignment probability (individuals 1 - " + cN +
              ")...");
  std::string text = title_block("Pairwise co-assignment probability from admixture analysis", 2);
  text +=
      "Inferred co-assignment probability between an individual in a row (i) and an individual "
      "in a column (j)\n"
      "  Individuals in both row i and column j are ordered as in the genotype data. Values are "
      "c(i,j)*100\n";
  if (options.outcoassign == 0) {
    text += "  The co-assignment probability matrix is NOT written.\n";
    report.write(text);
  } else if (N > kLargestWrittenMatrix) {
    text += "  The co-assignment probability matrix is too big to write out: roughly " + cN +
            " rows & " + cN + " columns!\n";
    report.write(text);
  } else {
    report.write(text);
    screen_line("  Expected size of the co-assignment matrix (" + cN + " x " + cN +
                " values): at most " + size_text(matrix_bytes_at_most(N)));
    std::string lines;
    std::vector<int32_t> values(static_cast<size_t>(N));
    for (int64_t r = 1; r <= N; ++r) {
      const int32_t row = static_cast<int32_t>(r);
      lines += id_idx(row);
      if (q.K() == 1) {
        if (N > 100 && r % 100 == 0) screen_progress(cindiv(row));
        lines += ' ';
        lines += cN;
        lines += "*100";
      } else {
        if (N > 100 && r % 50 == 0) screen_progress(cindiv(row));
        coassignment_row(q, r, values);
        lines += coassignment_runs(values);
      }
      lines += '\n';
      if (lines.size() >= kWriteChunk) {
        report.write(lines);
        lines.clear();
        if (!report.ok()) break;
      }
    }
    report.write(lines);
  }
  if (N >= 101 && N <= kLargestWrittenMatrix) screen_line("\r" + std::string(25, ' '));
}

}  // namespace grelvantor
