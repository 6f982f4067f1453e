// Reading the admixture table of an earlier run's report, for the label standardisation.
//
// The table is found by its title block ("Admixture analysis" between two lines of dashes) and,
// after it, by its header line, compared word by word with the header the report writes for
// Kref clusters; a label or a file name elsewhere in the report that happens to contain "Index"
// is never taken for it. Each of the N rows that follow must be the row of individual i (its
// first word i, its sixth ":") with exactly Kref values, and no row of an individual N + 1 may
// follow: a report of another sample or another K is refused instead of being half read.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "admixture/admixture_finish_internal.h"
#include "common/output_file.h"
#include "run/text.h"

namespace grelvantor {

namespace {

class LineReader {
 public:
  explicit LineReader(std::FILE* f) : f_(f) {}
  // The next line without its line end (and without a carriage return before it).
  bool next(std::string& line) {
    line.clear();
    int ch;
    bool any = false;
    while ((ch = std::getc(f_)) != EOF) {
      any = true;
      if (ch == '\n') break;
      line.push_back(static_cast<char>(ch));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
  }

 private:
  std::FILE* f_;
};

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

bool is_row_of(const std::vector<std::string>& words, int32_t i) {
  return words.size() >= 6 && words[0] == itod(i) && words[5] == ":";
}

bool parse_number(const std::string& word, double& value) {
  const char* begin = word.c_str();
  char* end = nullptr;
  value = std::strtod(begin, &end);
  return end != begin && *end == '\0' && std::isfinite(value);
}

bool read_table(LineReader& in, int32_t N, int32_t Kref, int32_t K, Array2<float>& R) {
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
  for (int32_t i = 1; i <= N; ++i) {
    if (!in.next(line)) return false;
    const std::vector<std::string> words = words_of(line);
    if (!is_row_of(words, i) || words.size() != 6 + static_cast<size_t>(Kref)) return false;
    for (int32_t k = 1; k <= Kref; ++k) {
      double value = 0.0;
      if (!parse_number(words[static_cast<size_t>(5 + k)], value)) return false;
      if (i == 1 && value > 1.005) thousandths = true;
      R(k, i) = static_cast<float>(value);
    }
  }
  if (in.next(line) && is_row_of(words_of(line), N + 1)) return false;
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
  LineReader in(f);
  const bool ok = read_table(in, N, Kref, K, R);
  std::fclose(f);
  return ok;
}

}  // namespace grelvantor
