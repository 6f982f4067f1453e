// Text input of the genotype reader: whole lines of any length, and free-format records.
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
  // The next value, valid until the next call; nullopt when the file ends first.
  std::optional<std::string_view> next_value();
  // The rest of the current line is passed over; the next read starts on a new line.
  void end() { rest_ = {}; }

 private:
  LineReader& in_;
  std::string_view rest_;
};

// Parsers of one value as a list-directed read takes it. Integers: optional sign and decimal
// digits only, within the type's range. Reals: a decimal number with optional exponent.
std::optional<int32_t> parse_int32(std::string_view value);
std::optional<int8_t> parse_int8(std::string_view value);
std::optional<double> parse_real(std::string_view value);

// A text cut to `width` characters and stripped of trailing blanks (texts that compare equal as
// blank-padded fixed-width fields compare equal as these).
std::string fixed_text(std::string_view value, size_t width);

}  // namespace grelvantor
