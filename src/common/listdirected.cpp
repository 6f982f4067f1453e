/*
 * Implements the free-format reader: TextLineSource hands out counted lines,
 * ListRecord::next_token cuts them into raw tokens by the comma and quote rules, and the typed
 * reads convert a token with parse_int64 or parse_real and then check its range. A record keeps
 * its position in the current line between reads, and finish() drops that line so the next token
 * starts on a fresh one. Every typed read stores into its target only after the whole token has
 * parsed and fits.
 */
#include "common/listdirected.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace grelvantor {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// A comma or a blank ends an unquoted value, and one of them (or the end of the line) must follow
// a closing quote.
bool ends_unquoted(char c) { return is_blank(c) || c == ','; }

// Decimal digits with an optional sign, as a 64-bit integer; false when anything else is there
// or the number does not fit.
bool parse_int64(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A bare sign such as "-" is not a number.
  if (text.empty()) return false;
  uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Rejects before the multiply-add could pass 2^64-1; with digit 6, any magnitude above
    // (max-6)/10 = 1844674407370955160 would overflow.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // A negative number may reach 2^63, so -9223372036854775808 parses while 9223372036854775808
  // without the minus is rejected.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  // 0 - magnitude wraps in unsigned arithmetic to the two's complement bits; for a magnitude of
  // 2^63 the conversion gives the smallest int64_t.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

template <typename Real>
bool parse_real(std::string_view text, Real& value) {
  std::string buffer(text);
  if (!buffer.empty() && buffer.front() == '+') buffer.erase(0, 1);
  // One leading plus is removed; a second, as in "++1", is then rejected, since from_chars takes
  // no plus sign.
  if (buffer.empty() || buffer.front() == '+') return false;
  for (char& c : buffer) {
    // The D exponent becomes E, so 1.0D-4 reads as 1.0E-4.
    if (c == 'd' || c == 'D') c = 'E';
  }
  // A leading point (".5", "-.5") is accepted by from_chars as it stands.
  Real parsed{};
  const char* first = buffer.data();
  const char* last = buffer.data() + buffer.size();
  const auto [end, error] = std::from_chars(first, last, parsed, std::chars_format::general);
  // The whole token must be used: "1.5x" stops early and is bad, and a number out of the type's
  // range also returns an error.
  if (error != std::errc() || end != last) return false;
  value = parsed;
  return true;
}

}  // namespace

// --- TextLineSource -------------------------------------------------------------------------------

TextLineSource::TextLineSource(std::istream& in) : in_(&in) {}

TextLineSource::TextLineSource(const std::string& path)
    : owned_(std::make_unique<std::ifstream>(path, std::ios::in | std::ios::binary)),
      in_(owned_.get()) {}

// A stream source always counts as open; a path source only if its file opened.
bool TextLineSource::is_open() const { return !owned_ || owned_->is_open(); }

bool TextLineSource::next_line(std::string& line) {
  if (!in_ || !is_open()) {
    // Only a file that failed to open counts as an error here; otherwise the source simply reports
    // its end.
    failed_ = owned_ != nullptr;
    return false;
  }
  if (!std::getline(*in_, line)) {
    // bad() tells a failing read apart from the plain end of the file, where getline sets only eof
    // and fail.
    failed_ = in_->bad();
    return false;
  }
  ++line_number_;
  return true;
}

// --- ListRecord -----------------------------------------------------------------------------------

ListRecord::ListRecord(TextLineSource& source) : source_(source) {}

ListRecord::~ListRecord() { finish(); }

void ListRecord::finish() {
  // Clearing have_line_ makes the next next_token fetch a new line, so the rest of this one is
  // dropped.
  have_line_ = false;
  finished_ = true;
  pos_ = 0;
}

ListRecord::Next ListRecord::next_token() {
  token_.clear();
  if (finished_) {
    // A record read after finish() starts afresh on the next line.
    finished_ = false;
    // A comma first on the new record must read as null, not as the separator after a value of the
    // old record.
    after_value_ = false;
  }
  for (;;) {
    if (!have_line_) {
      if (!source_.next_line(line_)) return source_.failed() ? Next::read_error : Next::end_of_file;
      have_line_ = true;
      pos_ = 0;
    }
    while (pos_ < line_.size() && is_blank(line_[pos_])) ++pos_;
    if (pos_ >= line_.size()) {
      have_line_ = false;  // nothing more here: the record goes on with the next line
      continue;
    }
    const char c = line_[pos_];
    if (c == ',') {
      ++pos_;
      // A comma right after a value only closes it, even when it stands first on the next line;
      // "1,,2" gives 1, null, 2, while "1 , 2" gives 1, 2.
      if (after_value_) {
        after_value_ = false;  // the separator that ends the value before it
        continue;
      }
      return Next::null;
    }
    // Set before the quote is checked, so a comma after a bad quote still counts as its separator.
    after_value_ = true;
    if (c == '\'' || c == '"') {
      // Quoted text: a doubled quote stands for one; the quote must close on this line and be
      // followed by a separator or the end of the line.
      std::size_t at = pos_ + 1;
      for (;;) {
        if (at >= line_.size()) {
          // Unclosed quote: the token is the raw rest of the line from the opening quote on, and
          // the line is used up.
          token_ = line_.substr(pos_);
          pos_ = line_.size();
          return Next::bad_quote;
        }
        if (line_[at] == c) {
          if (at + 1 < line_.size() && line_[at + 1] == c) {
            token_ += c;
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        token_ += line_[at++];
      }
      if (at < line_.size() && !ends_unquoted(line_[at])) {
        // Text stuck to the closing quote, as in 'ab'c: the token is the raw text through the
        // closing quote, and the rest up to the next separator is passed over.
        token_ = line_.substr(pos_, at - pos_);
        while (at < line_.size() && !ends_unquoted(line_[at])) ++at;
        pos_ = at;
        return Next::bad_quote;
      }
      pos_ = at;
      quoted_ = true;
      return Next::value;
    }
    // Unquoted text runs to the next blank, tab, carriage return or comma; a quote inside it, as
    // in ab'c, is an ordinary character.
    const std::size_t start = pos_;
    while (pos_ < line_.size() && !ends_unquoted(line_[pos_])) ++pos_;
    token_.assign(line_, start, pos_ - start);
    quoted_ = false;
    return Next::value;
  }
}

ReadStatus ListRecord::status_of(Next next) {
  switch (next) {
    case Next::value: return ReadStatus::ok;
    case Next::null: return ReadStatus::null_value;
    case Next::end_of_file: return ReadStatus::end_of_file;
    case Next::read_error: return ReadStatus::read_error;
    // A bad quote falls through to bad_value below.
    case Next::bad_quote: break;
  }
  return ReadStatus::bad_value;
}

template <typename Int>
ReadStatus ListRecord::read_integer(Int& value) {
  const Next next = next_token();
  if (next != Next::value) return status_of(next);
  int64_t parsed = 0;
  // A quoted token is never a number, so '12' is a bad integer even though its text is digits.
  if (quoted_ || !parse_int64(token_, parsed)) return ReadStatus::bad_value;
  // The range is checked against the target type after a 64-bit parse, so 200 read into an int8_t
  // is bad.
  if (parsed < std::numeric_limits<Int>::min() || parsed > std::numeric_limits<Int>::max())
    return ReadStatus::bad_value;
  value = static_cast<Int>(parsed);
  return ReadStatus::ok;
}

template <typename Real>
ReadStatus ListRecord::read_real(Real& value) {
  const Next next = next_token();
  if (next != Next::value) return status_of(next);
  if (quoted_ || !parse_real(token_, value)) return ReadStatus::bad_value;
  return ReadStatus::ok;
}

ReadStatus ListRecord::read(int32_t& value) { return read_integer(value); }
ReadStatus ListRecord::read(int8_t& value) { return read_integer(value); }
ReadStatus ListRecord::read(int64_t& value) { return read_integer(value); }
ReadStatus ListRecord::read(float& value) { return read_real(value); }
ReadStatus ListRecord::read(double& value) { return read_real(value); }

ReadStatus ListRecord::read_text(std::string& value, std::size_t max_length) {
  const Next next = next_token();
  if (next != Next::value) return status_of(next);
  // Quoted and unquoted text are both accepted; the cut counts bytes.
  value = token_.size() > max_length ? token_.substr(0, max_length) : token_;
  return ReadStatus::ok;
}

ReadStatus ListRecord::skip() {
  return status_of(next_token());
}

// --- Free functions -------------------------------------------------------------------------------

bool parse_list_integer(std::string_view text, int32_t& value) {
  // Same grammar as read(int32_t), but over the whole text with no blanks trimmed, so " 12" is
  // false.
  int64_t parsed = 0;
  if (!parse_int64(text, parsed)) return false;
  if (parsed < std::numeric_limits<int32_t>::min() || parsed > std::numeric_limits<int32_t>::max())
    return false;
  value = static_cast<int32_t>(parsed);
  return true;
}

std::string fixed_width(std::string_view line, std::size_t width) {
  // substr stops at the line's end, so a short line is padded and a long one cut; "ab" at width 4
  // gives "ab  ".
  std::string out(line.substr(0, width));
  out.resize(width, ' ');
  return out;
}

}  // namespace grelvantor
