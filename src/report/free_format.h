// Reading back the program's own text files: the checkpoint of a search, the progress log, and
// the per-run reports (for the start's comparison of earlier results, the summary across K and
// the label standardisation of later runs).
//
// A free-format read takes values in order from the next line, separated by blanks, tabs or
// commas; a line with too few values (an empty one included) is continued on the following
// lines, and what follows the last value wanted on a line is ignored. Values are handed out as
// texts; parse_integer and parse_real turn them into numbers and refuse anything else.
//
// No state beyond the reader; serial code (process 0, or one process reading its own file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace grelvantor {

// The lines of a text held in memory, or of a file opened by the caller, counted from 1.
//
// The files read back are the program's own, but they may have been through an editor or a copy
// that ends lines with CR LF: a carriage return at the end of a line, before its line feed or at
// the end of the text, belongs to the line end and is not part of the line. Any other carriage
// return (inside a line, or one of two at its end) is kept.
class TextLines {
 public:
  explicit TextLines(std::string_view text) : text_(text) {}
  // Each line of the file is cut to its first max_length characters (the rest is read and
  // dropped), so that a file without line ends cannot fill the memory. A line that is cut keeps
  // its characters as they are, a carriage return at the cut included. The caller closes file.
  TextLines(std::FILE* file, size_t max_length) : file_(file), max_length_(max_length) {}

  // The next line without its line end; false at the end of the text or on a read error.
  bool next(std::string& line);
  // Number of the line returned last (0 before the first).
  int64_t line_number() const { return line_number_; }
  // The file could not be read (an error of the operating system, not its end).
  bool failed() const { return failed_; }

 private:
  bool next_from_file(std::string& line);

  std::string_view text_;
  size_t position_ = 0;
  std::FILE* file_ = nullptr;
  size_t max_length_ = 0;
  int64_t line_number_ = 0;
  bool failed_ = false;
};

class FreeFormatReader {
 public:
  explicit FreeFormatReader(TextLines& lines) : lines_(lines) {}

  // The next `count` values as texts; false when the text ends first.
  bool read(size_t count, std::vector<std::string>& values);
  // Passes over lines until one whose first `columns` characters contain `anchor`; the next read
  // starts on that line. False when the text ends first.
  bool find_line(std::string_view anchor, size_t columns);
  // Number of the line the last value came from (or of the last line looked at).
  int64_t line_number() const { return lines_.line_number(); }

 private:
  bool next_line(std::string& line);

  TextLines& lines_;
  std::string pending_;  // a line found by find_line, not yet read
  bool have_pending_ = false;
};

// An integer value: an optional sign and decimal digits, within the range of the target type.
bool parse_integer(const std::string& text, int32_t& value);
bool parse_integer(const std::string& text, int64_t& value);
// A finite real value in any of the forms a formatted number takes: 12, -1.5, .5,
// 1.23456789E+01, 1.5D3, and 1.23456789-100 (a three-digit exponent written without its letter).
bool parse_real(const std::string& text, double& value);

}  // namespace grelvantor
