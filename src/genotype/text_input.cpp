/*
 * Reads genotype text files one line at a time with getline into a single reused buffer, dropping
 * the line end and turning tabs into blanks. FreeFormatRecord then takes values from those lines
 * and falls back to next_value_slow for quoted values or when the current line runs out. Small
 * parsers turn single values into integers, reals or trimmed fixed-width text. Every view from
 * LineReader::next points into buffer_, so it lasts only until the next call, and
 * FreeFormatRecord's rest_ depends on that.
 */
#include "genotype/text_input.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace grelvantor {

LineReader::LineReader(const std::string& path) {
  file_ = std::fopen(path.c_str(), "r");
  // Genotype files are read front to back once; a large buffer saves system calls.
  if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOFBF, size_t{1} << 20);
}

LineReader::~LineReader() {
  if (file_ != nullptr) std::fclose(file_);
  // getline allocates and grows buffer_ with the malloc family, so it is released with free; it is
  // still null if nothing was read.
  std::free(buffer_);
}

std::optional<std::string_view> LineReader::next() {
  if (file_ == nullptr) return std::nullopt;
  // getline grows buffer_ and updates capacity_ as needed; end of file and read errors both give
  // -1 and become nullopt.
  const ssize_t got = getline(&buffer_, &capacity_, file_);
  if (got < 0) return std::nullopt;
  ++line_number_;
  size_t n = static_cast<size_t>(got);
  // The newline is checked first, so "\r\n" loses both characters.
  if (n > 0 && buffer_[n - 1] == '\n') --n;
  if (n > 0 && buffer_[n - 1] == '\r') --n;
  // Each search covers only the bytes from p to n.
  for (char* p = static_cast<char*>(std::memchr(buffer_, '\t', n)); p != nullptr;
       p = static_cast<char*>(std::memchr(p, '\t', n - static_cast<size_t>(p - buffer_)))) {
    *p = ' ';
  }
  return std::string_view(buffer_, n);
}

namespace {

constexpr bool is_separator(char c) { return c == ' ' || c == ','; }

}  // namespace

std::optional<std::string_view> FreeFormatRecord::next_value_slow() {
  // The loop repeats when a line is empty or holds only separators, moving on to the next line
  // until a value or the end of the file.
  for (;;) {
    size_t at = 0;
    while (at < rest_.size() && is_separator(rest_[at])) ++at;
    if (at < rest_.size()) {
      const char first = rest_[at];
      size_t begin = at, end = 0, after = 0;
      if (first == '\'' || first == '"') {
        begin = at + 1;
        const size_t close = rest_.find(first, begin);
        // Example: with rest_ " 'ab c',x", begin is 2, close is 6, the value is "ab c" and after
        // is 7. Without a closing quote the value runs to the end of the line.
        end = close == std::string_view::npos ? rest_.size() : close;
        after = close == std::string_view::npos ? rest_.size() : close + 1;
      } else {
        end = at;
        while (end < rest_.size() && !is_separator(rest_[end])) ++end;
        after = end;
      }
      const std::string_view value = rest_.substr(begin, end - begin);
      rest_.remove_prefix(after);
      return value;
    }
    const auto line = in_.next();
    if (!line) return std::nullopt;
    rest_ = *line;
  }
}

namespace {

template <typename T>
std::optional<T> parse_integer(std::string_view value) {
  if (value.empty()) return std::nullopt;
  size_t at = 0;
  bool negative = false;
  if (value[0] == '+' || value[0] == '-') {
    negative = value[0] == '-';
    at = 1;
  }
  if (at == value.size()) return std::nullopt;
  int64_t magnitude = 0;
  constexpr int64_t limit = int64_t{1} << 40;  // far above any 32-bit value, no overflow
  for (; at < value.size(); ++at) {
    const char c = value[at];
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // Checking after every digit keeps magnitude * 10 far from int64 overflow.
    if (magnitude > limit) return std::nullopt;
  }
  const int64_t v = negative ? -magnitude : magnitude;
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(v);
}

}  // namespace

std::optional<int32_t> parse_int32(std::string_view value) { return parse_integer<int32_t>(value); }
std::optional<int8_t> parse_int8_general(std::string_view value) {
  return parse_integer<int8_t>(value);
}

std::optional<double> parse_real(std::string_view value) {
  if (value.empty() || value.size() > 64) return std::nullopt;
  std::string text(value);
  // Fortran writes double-precision exponents with D.
  std::replace(text.begin(), text.end(), 'd', 'e');
  std::replace(text.begin(), text.end(), 'D', 'e');
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || text.empty()) return std::nullopt;
  if (text.find_first_of("nNiIxX") != std::string::npos) return std::nullopt;  // no nan/inf/hex
  return v;
}

std::string fixed_text(std::string_view value, size_t width) {
  // Example: "ab  x" with width 4 is cut to "ab  " and then trimmed to "ab".
  value = value.substr(0, std::min(width, value.size()));
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  return std::string(value);
}

}  // namespace grelvantor
