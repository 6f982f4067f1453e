/*
 * Splits text lines into value texts and turns those texts into numbers, refusing anything that is
 * malformed or out of range. TextLines supplies lines from a string or an open file and drops the
 * carriage return of a CR LF line end. FreeFormatReader takes values from as many lines as it
 * needs. find_line can hold back one line, so that the next read or find_line starts on it.
 * parse_integer and parse_real accept only a whole, valid text.
 */
#include "report/free_format.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace grelvantor {

namespace {

bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r'; }

// A whole line without the carriage return of a CR LF line end.
void drop_line_end_return(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

template <typename Int>
bool parse_integer_as(const std::string& text, Int& value) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return false;
  // Accumulate as a negative number: the most negative value then has a text too.
  constexpr Int lowest = std::numeric_limits<Int>::min();
  Int accumulated = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c < '0' || c > '9') return false;
    const Int digit = static_cast<Int>(c - '0');
    // accumulated is never positive, and the step below must not go under lowest; integer division
    // rounds toward zero. For int32, from -214748364 the digit 8 gives -2147483648 and is
    // accepted, while 9 is refused.
    if (accumulated < (lowest + digit) / 10) return false;
    accumulated = static_cast<Int>(accumulated * 10 - digit);
  }
  if (!negative) {
    // A text like "2147483648" reaches lowest, whose negation does not fit in Int, so only
    // "-2147483648" may produce it.
    if (accumulated == lowest) return false;
    accumulated = static_cast<Int>(-accumulated);
  }
  value = accumulated;
  return true;
}

}  // namespace

bool TextLines::next(std::string& line) {
  if (file_ != nullptr) return next_from_file(line);
  if (position_ >= text_.size()) return false;
  const size_t end = text_.find('\n', position_);
  const size_t stop = end == std::string_view::npos ? text_.size() : end;
  line.assign(text_.substr(position_, stop - position_));
  drop_line_end_return(line);
  // A text ending in '\n' leaves position_ at its end, so no empty last line is returned.
  position_ = end == std::string_view::npos ? text_.size() : end + 1;
  ++line_number_;
  return true;
}

bool TextLines::next_from_file(std::string& line) {
  line.clear();
  bool any = false;
  size_t read = 0;  // characters of the line, also those beyond max_length_
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, file_) != nullptr) {
    any = true;
    size_t length = std::strlen(chunk);  // a NUL byte in a damaged file ends the piece early
    const bool ended = length > 0 && chunk[length - 1] == '\n';
    if (ended) --length;
    read += length;
    // Later pieces of a long line are still read but not kept, so the next call starts after this
    // line's end.
    if (line.size() < max_length_) line.append(chunk, std::min(length, max_length_ - line.size()));
    if (ended) break;
  }
  // A read error drops any part of the line already gathered and reports no line.
  if (std::ferror(file_)) {
    failed_ = true;
    return false;
  }
  if (!any) return false;
  // The last character of a cut line is not the one before its line end.
  if (read <= max_length_) drop_line_end_return(line);
  ++line_number_;
  return true;
}

bool FreeFormatReader::next_line(std::string& line) {
  // A line held back by find_line is handed out before the reader asks for another.
  if (have_pending_) {
    have_pending_ = false;
    line.swap(pending_);
    return true;
  }
  return lines_.next(line);
}

bool FreeFormatReader::read(size_t count, std::vector<std::string>& values) {
  values.clear();
  std::string line;
  // An empty line adds no values. Values beyond count on the last line are dropped by the resize
  // below.
  while (values.size() < count) {
    if (!next_line(line)) return false;
    size_t at = 0;
    while (at < line.size()) {
      while (at < line.size() && is_separator(line[at])) ++at;
      const size_t start = at;
      while (at < line.size() && !is_separator(line[at])) ++at;
      if (at > start) values.emplace_back(line.substr(start, at - start));
    }
  }
  values.resize(count);
  return true;
}

bool FreeFormatReader::find_line(std::string_view anchor, size_t columns) {
  std::string line;
  while (next_line(line)) {
    // substr clamps to the line's length, so a shorter line is searched whole.
    if (std::string_view(line).substr(0, columns).find(anchor) != std::string_view::npos) {
      pending_.swap(line);
      have_pending_ = true;
      return true;
    }
  }
  return false;
}

bool parse_integer(const std::string& text, int32_t& value) {
  return parse_integer_as(text, value);
}
bool parse_integer(const std::string& text, int64_t& value) {
  return parse_integer_as(text, value);
}

bool parse_real(const std::string& text, double& value) {
  std::string normal;
  size_t at = 0;
  // normal is rebuilt in a form strtod accepts. For example, "1.5D3" becomes "1.5E3" and
  // "1.23456789-100" becomes "1.23456789E-100". Texts such as hex, inf or nan are refused because
  // only digits are taken.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) normal += text[at++];
  const auto take_digits = [&] {
    size_t count = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      normal += text[at++];
      ++count;
    }
    return count;
  };
  size_t digits = take_digits();
  if (at < text.size() && text[at] == '.') {
    normal += text[at++];
    digits += take_digits();
  }
  if (digits == 0) return false;
  if (at < text.size()) {
    const char c = text[at];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++at;
    } else if (c != '+' && c != '-') {
      return false;
    }
    normal += 'E';
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) normal += text[at++];
    if (take_digits() == 0 || at != text.size()) return false;
  }
  char* end = nullptr;
  const double parsed = std::strtod(normal.c_str(), &end);
  // This refuses an exponent that overflows, such as "1E999", which strtod returns as infinity.
  if (end != normal.c_str() + normal.size() || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

}  // namespace grelvantor
