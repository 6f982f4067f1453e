// Free-format ("list-directed") reading of text files: the parameter file and the text layouts
// of the genotype file.
//
// Vocabulary.
//  - A *line source* (TextLineSource) hands out the lines of a text file one by one and counts
//    them, so messages can name the line. Fixed-width reads (a line taken as it stands) and
//    free-format records can be mixed on one source.
//  - A *record* (ListRecord) is one free-format read: it starts at the next line of the source
//    and takes values one after the other. When a line holds fewer values than asked for, the
//    record continues on the following lines; lines that hold nothing (empty or only blanks) are
//    passed over. When the record ends (finish() or destruction), whatever is left of its last
//    line is dropped, so the next record or fixed-width read starts on a fresh line.
//  - *Values* are separated by blanks, tabs or one comma (with blanks around it or not). A
//    carriage return (a line from a CRLF file) counts as a blank.
//  - A *text value* is either quoted with ' or " (a doubled quote inside stands for one quote;
//    blanks, commas and slashes may appear inside; the closing quote must be on the same line)
//    or runs up to the next blank, tab or comma. A slash is an ordinary character: paths such as
//    dir/geno.txt are read whole.
//  - An *integer value* is decimal digits with an optional sign and must fit its type; anything
//    else (letters, a decimal point, a number out of range) is a bad value.
//  - A *real value* is a decimal number with optional fraction and exponent (E or D, e.g. 1.5,
//    -2e3, 1.0D-4, .5); anything else is a bad value.
//  - A *null value* is an empty place between two commas, or a comma first on the record's first
//    line. The target is left unchanged and the status says so; the caller decides whether that
//    is an error (the parameter file treats it as one).
//  - Not supported on purpose: repeat counts (3*5 is a bad integer, and the text "3*5") and the
//    slash that ends a record early.
//
// Typical use (the genotype reader's layout-4 row):
//
//   TextLineSource src(stream);              // or TextLineSource(path) to open a file
//   ListRecord rec(src);
//   int32_t family; std::string label;
//   if (rec.read(family) != ReadStatus::ok || rec.read_text(label, 20) != ReadStatus::ok) ...
//   for (...) rec.read(code8);               // int8_t: a value outside -128..127 is bad
//   rec.finish();                            // drop the rest of the line (also done by ~ListRecord)
//
// On a status other than ok, rec.line_number() names the line and rec.last_token() shows the
// offending text. No state beyond the source and the record; no thread safety (serial code).
#pragma once

#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

namespace grelvantor {

enum class ReadStatus {
  ok,           // the value was read and stored
  end_of_file,  // the file ended before the value; the target is unchanged
  bad_value,    // the value cannot be read as the asked type; the target is unchanged
  null_value,   // an empty value between commas; the target is unchanged
  read_error,   // the operating system failed to read the file (not its end)
};

// The lines of a text file, counted from 1.
class TextLineSource {
 public:
  // Reads from a stream that the caller keeps alive.
  explicit TextLineSource(std::istream& in);
  // Opens the file itself; is_open() tells whether that worked.
  explicit TextLineSource(const std::string& path);

  bool is_open() const;
  // The next line without its line feed (a trailing carriage return is kept: fixed-width readers
  // see the line as it stands). False at the end of the file or on a read error.
  bool next_line(std::string& line);
  // True when the last failed next_line met an error of the operating system, not the end.
  bool failed() const { return failed_; }
  // Number of the line returned last (0 before the first).
  int64_t line_number() const { return line_number_; }

 private:
  std::unique_ptr<std::ifstream> owned_;
  std::istream* in_ = nullptr;
  int64_t line_number_ = 0;
  bool failed_ = false;
};

// One free-format read: see the header comment.
class ListRecord {
 public:
  explicit ListRecord(TextLineSource& source);
  ~ListRecord();
  ListRecord(const ListRecord&) = delete;
  ListRecord& operator=(const ListRecord&) = delete;

  ReadStatus read(int32_t& value);
  ReadStatus read(int8_t& value);
  ReadStatus read(int64_t& value);
  ReadStatus read(float& value);
  ReadStatus read(double& value);
  // A text value; one longer than max_length characters is cut to its first max_length.
  ReadStatus read_text(std::string& value, std::size_t max_length = std::string::npos);
  // Passes over one value of any kind (ok, end_of_file or null_value; a bad quote is bad_value).
  ReadStatus skip();

  // Ends the record: the rest of its last line is dropped. Idempotent. A record that took no
  // value has consumed no line (use TextLineSource::next_line to pass over a line).
  void finish();

  // The line of the last value taken (or of the end of the file), and that value's raw text.
  int64_t line_number() const { return source_.line_number(); }
  const std::string& last_token() const { return token_; }

 private:
  enum class Next { value, null, end_of_file, read_error, bad_quote };
  // Moves to the next value and leaves its text in token_.
  Next next_token();
  static ReadStatus status_of(Next next);
  template <typename Int>
  ReadStatus read_integer(Int& value);
  template <typename Real>
  ReadStatus read_real(Real& value);

  TextLineSource& source_;
  std::string line_;
  std::size_t pos_ = 0;
  bool have_line_ = false;      // line_ holds a line of this record
  bool after_value_ = false;    // a value was taken from line_ (a comma then ends it)
  bool finished_ = false;
  bool quoted_ = false;         // token_ came from a quoted text
  std::string token_;
};

// Parses a whole text as a free-format integer (digits with an optional sign, fitting 32 bits).
bool parse_list_integer(std::string_view text, int32_t& value);
// A line as a fixed-width read sees it: cut or padded with blanks to width characters.
std::string fixed_width(std::string_view line, std::size_t width);

}  // namespace grelvantor
