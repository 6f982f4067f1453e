// The .KMeans file: the K-means partition of one K, kept so that a later program with the same
// output name skips the computation. Text of N + 3 lines:
//   line 1      N, number of loci, K and the smallest mean sum of squares (ES20.10, blanks
//               removed; an exponent of three digits drops the E: 1.0000000000+300)
//   lines 2..   the K-means cluster of each individual, one per line
//   line N + 2  the ten restart means, each ES18.10 (-1 = restart not run or failed)
//   line N + 3  the check value of the genotypes the partition was computed from (a file of an
//               earlier version ends after line N + 2)
// Its numbers are read in free format, so they may also be spread over lines differently; the
// check value is the line after the one that holds the last mean.
#include <charconv>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "common/listdirected.h"
#include "common/output_file.h"
#include "genotype/genotype.h"
#include "kmeans/kmeans_internal.h"
#include "run/text.h"

namespace grelvantor {
namespace {

constexpr int32_t kRestarts = 10;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A real as the file writes it: the usual forms, and the form whose three-digit exponent has no
// E (1.0000000000+300, 2.5-120).
bool parse_file_real(std::string text, double& value) {
  if (text.find_first_of("EeDd") == std::string::npos) {
    const size_t sign = text.find_first_of("+-", 1);
    if (sign != std::string::npos) text.insert(sign, 1, 'E');
  }
  for (char& c : text) {
    if (c == 'D' || c == 'd') c = 'E';
  }
  const char* first = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  return error == std::errc() && end == last;
}

bool read_real(ListRecord& record, double& value) {
  std::string token;
  return record.read_text(token) == ReadStatus::ok && parse_file_real(token, value);
}

// The whole file at path when it is a regular file of a plausible size for N individuals.
bool read_whole_file(const std::string& path, int32_t N, std::string& text) {
  std::unique_ptr<std::FILE, FileCloser> file(open_regular_file(path));
  if (!file) return false;
  // Generous: free format allows any spacing, but a file far beyond N numbers is not ours.
  const int64_t limit = 65536 + 64 * static_cast<int64_t>(N);
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, got);
    if (static_cast<int64_t>(text.size()) > limit) return false;
  }
  return std::ferror(file.get()) == 0;
}

}  // namespace

std::string kmeans_file_name(const std::string& outfile, const std::string& cnumpop) {
  return outfile + "_K_" + cnumpop + ".KMeans";
}

std::string kmeans_file_text(int32_t N, int32_t loci, int32_t K, const Array1<int32_t>& kcluster,
                             const Array1<double>& kmeanswss, double minwss,
                             const std::string& check_value) {
  std::string text = itod(N) + " " + itod(loci) + " " + itod(K) + " " + rtoc(minwss, "(ES20.10)") + "\n";
  for (int32_t i = 1; i <= N; ++i) text += itod(kcluster(i)) + "\n";
  for (int32_t r = 1; r <= kRestarts; ++r) text += format_real(kmeanswss(r), "(ES18.10)");
  text += "\n" + check_value + "\n";
  return text;
}

bool read_kmeans_file(const std::string& path, int32_t N, int32_t loci, int32_t K,
                      Array1<int32_t>& kcluster, Array1<double>& kmeanswss) {
  std::string text;
  if (!read_whole_file(path, N, text)) return false;
  std::istringstream in(text);
  TextLineSource source(in);

  int32_t file_n = 0, file_loci = 0, file_k = 0;
  double minwss = 0.0;
  {
    ListRecord header(source);
    if (header.read(file_n) != ReadStatus::ok || header.read(file_loci) != ReadStatus::ok ||
        header.read(file_k) != ReadStatus::ok || !read_real(header, minwss)) {
      return false;
    }
  }
  if (file_n != N || file_loci != loci || file_k != K) return false;

  Array1<int32_t> clusters(1, N);
  {
    ListRecord record(source);
    for (int32_t i = 1; i <= N; ++i) {
      if (record.read(clusters(i)) != ReadStatus::ok) return false;
      if (clusters(i) < 1 || clusters(i) > K) return false;
    }
  }
  Array1<double> means(1, kRestarts);
  {
    ListRecord record(source);
    for (int32_t r = 1; r <= kRestarts; ++r) {
      if (!read_real(record, means(r))) return false;
    }
  }
  // The line after the means is the check value of the genotypes, whatever it holds (an empty
  // or damaged one is another value). A file that ends with the means was written by an earlier
  // version and is taken on its sizes alone.
  std::string recorded;
  if (source.next_line(recorded) && !is_check_value_of_these_genotypes(trim_blanks(recorded))) {
    return false;
  }
  kcluster = std::move(clusters);
  kmeanswss = std::move(means);
  return true;
}

}  // namespace grelvantor
