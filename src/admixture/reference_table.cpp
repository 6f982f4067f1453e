// Reading the admixture table of an earlier run's report, for the label standardisation.
//
// The table is found by its title block ("Admixture analysis" between two lines of dashes) and,
// after it, by its header line, compared word by word with the header the report writes for
// Kref clusters; a label or a file name elsewhere in the report that happens to contain "Index"
// is never taken for it. Each of the N rows that follow must be the row of individual i (its
// first word i) with exactly Kref values after its last ":" word, and no row of an individual
// N + 1 may follow: a report of another sample or another K is refused instead of being half read.
//
// The label stands between the index and the colon as free text: a quoted label of layouts 1 and
// 2, or a layout-1 label line, may hold blanks, digits or a ":" of its own, or nothing at all, so
// the words of a row are not counted from its start. A row whose values do not all fit on its
// line goes on over the following lines of numbers alone. Lines are read as the program reads
// back all its files: a report whose lines end in CR LF reads as the one it was.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "admixture/admixture_finish_internal.h"
#include "common/output_file.h"
#include "report/free_format.h"
#include "run/text.h"

namespace grelvantor {

namespace {

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) break;
    const size_t end = line.find_first_of(" \t", at);
    words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end;
  }
  return words;
}

bool all_dashes(const std::string& line, size_t count) {
  return line.size() == count && line.find_first_not_of('-') == std::string::npos;
}

std::string without_trailing_blanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The words of the table's header line for Kref clusters, in any of the three size classes
// (the last word carries the class's suffix: "1~3", "1~3(*1)" or "1~3(*1000)").
bool is_header(const std::vector<std::string>& words, int32_t Kref) {
  static const std::vector<std::string> fixed = {"Index", "Order", "Label", "%Miss", "Cluster",
                                                 ":", "Inferred", "ancestry", "in", "clusters"};
  if (words.size() != fixed.size() + 1) return false;
  for (size_t j = 0; j < fixed.size(); ++j)
    if (words[j] != fixed[j]) return false;
  const std::string last = "1~" + itod(Kref);
  return words.back() == last || words.back() == last + "(*1)" || words.back() == last + "(*1000)";
}

// Where the values of individual i's row begin: after its last ":" word, which follows at least
// the index, the order, %Miss and the cluster (the label may be empty). 0 when the words are not
// i's row.
size_t values_start(const std::vector<std::string>& words, int32_t i) {
  if (words.empty() || words[0] != itod(i)) return 0;
  for (size_t at = words.size(); at > 4; --at)
    if (words[at - 1] == ":") return at;
  return 0;
}

bool parse_number(const std::string& word, double& value) {
  const char* begin = word.c_str();
  char* end = nullptr;
  value = std::strtod(begin, &end);
  return end != begin && *end == '\0' && std::isfinite(value);
}

// Appends the numbers of words[first..] to values; false at a word that is not a number.
bool append_numbers(const std::vector<std::string>& words, size_t first,
                    std::vector<double>& values) {
  for (size_t at = first; at < words.size(); ++at) {
    double value = 0.0;
    if (!parse_number(words[at], value)) return false;
    values.push_back(value);
  }
  return true;
}

// The Kref values of individual i's row, read from its line and, while they fall short, from the
// lines after it. False when the line is not i's row, or a word after its colon is not a number,
// or the values are more than Kref.
bool read_row(TextLines& in, const std::string& line, int32_t i, int32_t Kref,
              std::vector<double>& values) {
  const std::vector<std::string> words = words_of(line);
  const size_t first = values_start(words, i);
  values.clear();
  if (first == 0 || !append_numbers(words, first, values)) return false;
  std::string more;
  while (values.size() < static_cast<size_t>(Kref)) {
    if (!in.next(more) || !append_numbers(words_of(more), 0, values)) return false;
  }
  return values.size() == static_cast<size_t>(Kref);
}

bool read_table(TextLines& in, int32_t N, int32_t Kref, int32_t K, Array2<float>& R) {
  std::string line, before, title;
  // The title block, then the header somewhere after it.
  bool titled = false;
  while (!titled) {
    before = std::move(title);
    title = std::move(line);
    if (!in.next(line)) return false;
    titled = without_trailing_blanks(title) == "Admixture analysis" && all_dashes(before, 18) &&
             all_dashes(line, 18);
  }
  do {
    if (!in.next(line)) return false;
  } while (!is_header(words_of(line), Kref));

  R.resize(1, K, 1, N, 0.0f);
  bool thousandths = false;
  std::vector<double> values;
  for (int32_t i = 1; i <= N; ++i) {
    if (!in.next(line) || !read_row(in, line, i, Kref, values)) return false;
    for (int32_t k = 1; k <= Kref; ++k) {
      const double value = values[static_cast<size_t>(k - 1)];
      if (i == 1 && value > 1.005) thousandths = true;
      R(k, i) = static_cast<float>(value);
    }
  }
  if (in.next(line) && values_start(words_of(line), N + 1) != 0) return false;
  if (thousandths)
    for (float& v : R.vec()) v *= 0.001f;
  return true;
}

}  // namespace

// Reads the named file (a regular file only). Writes R. Any process; no collectives.
bool read_reference_table(const std::string& file, int32_t N, int32_t Kref, int32_t K,
                          Array2<float>& R) {
  if (Kref < 1 || Kref > K || N < 1) return false;
  std::FILE* f = open_regular_file(file);
  if (f == nullptr) return false;
  // A row is as long as its label and Kref values make it: lines are not cut.
  TextLines in(f, std::numeric_limits<size_t>::max());
  const bool ok = read_table(in, N, Kref, K, R);
  std::fclose(f);
  return ok;
}

}  // namespace grelvantor
