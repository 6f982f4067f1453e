// Fast text input of the genotype reader's .ped layout: whole lines of any length, and
// free-format records tokenised in place (a .ped file holds billions of one-character values, so
// this path avoids copying each value). The other text layouts use the shared list-directed
// reader (common/listdirected.h); both treat blanks, tabs and commas alike.
//
// A "line" is returned without its line end; a carriage return that ends it (files written on
// Windows) is dropped and every tab becomes a blank, so the parsers downstream only ever see
// blanks as white space. Lines have no length limit beyond memory.
//
// A "free-format record" is a sequence of values separated by blanks or commas, read from the
// start of the next line; when a line holds fewer values than asked for, reading continues on
// the following lines, and what follows the last value asked for is skipped up to the end of its
// line. A text value may be quoted with ' or " (the quotes are not part of the value).
//
// Used by one thread of one process at a time; no records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace grelvantor {

class LineReader {
 public:
  explicit LineReader(const std::string& path);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool is_open() const { return file_ != nullptr; }
  // The next line, valid until the next call; nullopt at the end of the file.
  std::optional<std::string_view> next();
  int64_t line_number() const { return line_number_; }

 private:
  std::FILE* file_ = nullptr;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  int64_t line_number_ = 0;
};

class FreeFormatRecord {
 public:
  // The record starts at the next line of `in`.
  explicit FreeFormatRecord(LineReader& in) : in_(in) {}
  // The next value, valid until the next call; nullopt when the file ends first. The common
  // case, an unquoted value on the current line, is inline: .ped files are billions of them.
  std::optional<std::string_view> next_value() {
    size_t at = 0;
    const size_t n = rest_.size();
    while (at < n && (rest_[at] == ' ' || rest_[at] == ',')) ++at;
    if (at < n && rest_[at] != '\'' && rest_[at] != '"') {
      size_t end = at + 1;
      while (end < n && rest_[end] != ' ' && rest_[end] != ',') ++end;
      const std::string_view value = rest_.substr(at, end - at);
      rest_.remove_prefix(end);
      return value;
    }
    return next_value_slow();
  }
  // The rest of the current line is passed over; the next read starts on a new line.
  void end() { rest_ = {}; }

 private:
  std::optional<std::string_view> next_value_slow();
  LineReader& in_;
  std::string_view rest_;
};

// Parsers of one value as a list-directed read takes it. Integers: optional sign and decimal
// digits only, within the type's range. Reals: a decimal number with optional exponent.
std::optional<int32_t> parse_int32(std::string_view value);
std::optional<int8_t> parse_int8_general(std::string_view value);
inline std::optional<int8_t> parse_int8(std::string_view value) {
  if (value.size() == 1 && value[0] >= '0' && value[0] <= '9') return static_cast<int8_t>(value[0] - '0');
  return parse_int8_general(value);
}
std::optional<double> parse_real(std::string_view value);

// A text cut to `width` characters and stripped of trailing blanks (texts that compare equal as
// blank-padded fixed-width fields compare equal as these).
std::string fixed_text(std::string_view value, size_t width);

}  // namespace grelvantor
