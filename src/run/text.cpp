/*
 * Converts integers and reals into the text of reports and screen lines. parse_format reads a
 * one-descriptor format, fixed_field or scientific_field builds the right-justified field, and
 * format_real and rtoc choose between the two. A field that overflows is filled with asterisks.
 * The remaining functions are independent text helpers, and no state is kept between calls.
 */
#include "run/text.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace grelvantor {

namespace {

constexpr std::string_view c09 = "0123456789";

// Parsed form of one edit descriptor. A width of 0 turns every value into an empty field, because
// any text overflows it and stars(0) is empty.
struct NumberFormat {
  char kind = 'F';  // 'F' fixed, 'E' scientific (ES)
  int width = 0;
  int digits = 0;
};

// Parses "(F8.2)" or "(ES20.10)"; blanks and the parentheses are optional.
NumberFormat parse_format(std::string_view fmt) {
  NumberFormat f;
  size_t at = 0;
  // Only leading blanks and opening parentheses are skipped. The closing parenthesis is never
  // reached, because number() stops at it.
  auto skip = [&] {
    while (at < fmt.size() && (fmt[at] == ' ' || fmt[at] == '(')) ++at;
  };
  auto number = [&] {
    int v = 0;
    while (at < fmt.size() && fmt[at] >= '0' && fmt[at] <= '9') v = v * 10 + (fmt[at++] - '0');
    return v;
  };
  skip();
  // Without a recognised letter the kind stays F. For example, "(ES20.10)" gives kind E, width 20
  // and 10 digits, while "(F8)" gives width 8 and 0 digits.
  if (at + 1 < fmt.size() && (fmt[at] == 'E' || fmt[at] == 'e') &&
      (fmt[at + 1] == 'S' || fmt[at + 1] == 's')) {
    f.kind = 'E';
    at += 2;
  } else if (at < fmt.size() && (fmt[at] == 'F' || fmt[at] == 'f')) {
    f.kind = 'F';
    at += 1;
  }
  f.width = number();
  if (at < fmt.size() && fmt[at] == '.') {
    ++at;
    f.digits = number();
  }
  return f;
}

std::string stars(int width) { return std::string(static_cast<size_t>(width), '*'); }

std::string fixed_field(double x, const NumberFormat& f) {
  if (!std::isfinite(x)) {
    std::string s = std::isnan(x) ? "NaN" : (x < 0 ? "-Infinity" : "Infinity");
    if (static_cast<int>(s.size()) > f.width) s = std::isnan(x) ? "NaN" : (x < 0 ? "-Inf" : "Inf");
    if (static_cast<int>(s.size()) > f.width) return stars(f.width);
    return std::string(static_cast<size_t>(f.width) - s.size(), ' ') + s;
  }
  // The sign goes with the value, not with its rounded digits: -0.0004 prints as -0.000, and a
  // zero (of either sign) prints without one.
  std::array<char, 512> buf{};
  std::snprintf(buf.data(), buf.size(), "%.*f", f.digits, std::fabs(x));
  std::string s = buf.data();
  if (f.digits == 0) s += '.';  // a fixed-point field always shows its decimal point
  if (x < 0) s.insert(0, 1, '-');
  if (static_cast<int>(s.size()) > f.width) {
    // The optional zero before the decimal point goes first when the width is short.
    const size_t zero = (s[0] == '-') ? 1 : 0;
    // Example: 0.5 under F3.2 first prints as "0.50", which is four characters; dropping the zero
    // gives ".50", which fits.
    if (s.size() > zero + 1 && s[zero] == '0' && s[zero + 1] == '.') s.erase(zero, 1);
  }
  if (static_cast<int>(s.size()) > f.width) return stars(f.width);
  return std::string(static_cast<size_t>(f.width) - s.size(), ' ') + s;
}

std::string scientific_field(double x, const NumberFormat& f) {
  // Non-finite values follow the fixed-point rules, so they appear as NaN or Infinity (or Inf), or
  // as stars.
  if (!std::isfinite(x)) return fixed_field(x, f);
  std::array<char, 512> buf{};
  std::snprintf(buf.data(), buf.size(), "%.*E", f.digits, std::fabs(x));
  std::string s = buf.data();
  if (x < 0) s.insert(0, 1, '-');  // as in fixed_field: a zero carries no sign
  // printf writes at least two exponent digits: E+05, E-123. A three-digit exponent drops the E.
  const size_t e = s.find('E');
  std::string mantissa = s.substr(0, e);
  const int exponent = std::atoi(s.c_str() + e + 1);
  const int magnitude = std::abs(exponent);
  char exp_text[16];
  // Example: 12346 under ES12.3 prints as "1.235E+04", padded with three leading blanks to width
  // 12.
  if (magnitude <= 99) {
    std::snprintf(exp_text, sizeof exp_text, "E%c%02d", exponent < 0 ? '-' : '+', magnitude);
  } else {
    // Example: 1e123 under ES9.3 becomes "1.000+123", which fills exactly nine characters.
    std::snprintf(exp_text, sizeof exp_text, "%c%03d", exponent < 0 ? '-' : '+', magnitude);
  }
  s = mantissa + exp_text;
  if (static_cast<int>(s.size()) > f.width) return stars(f.width);
  return std::string(static_cast<size_t>(f.width) - s.size(), ' ') + s;
}

}  // namespace

std::string itoc(int32_t i) {
  std::array<char, 10> scratch{};
  // The magnitude is held in 64 bits, so the most negative int32 still yields its ten digits, and
  // at most ten digits fill scratch from the right.
  int64_t a = i < 0 ? -static_cast<int64_t>(i) : i;
  int pos = 9;
  while (a >= 10) {
    scratch[static_cast<size_t>(pos--)] = c09[static_cast<size_t>(a % 10)];
    a /= 10;
  }
  scratch[static_cast<size_t>(pos)] = c09[static_cast<size_t>(a)];
  std::string text;
  if (i < 0) text += '-';
  text.append(scratch.data() + pos, static_cast<size_t>(10 - pos));
  // A sign plus ten digits is at most 11 characters, so resize only pads. For example, -42 becomes
  // "-42" followed by eight blanks.
  text.resize(11, ' ');
  return text;
}

std::string itod(int32_t i) {
  std::string text = itoc(i);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string format_real(double x, std::string_view fmt) {
  const NumberFormat f = parse_format(fmt);
  return f.kind == 'E' ? scientific_field(x, f) : fixed_field(x, f);
}

std::string rtoc(double x, std::string_view fmt) {
  std::string s = format_real(x, fmt);
  const size_t first = s.find_first_not_of(' ');
  // An empty or all-blank field, such as the empty one a width of 0 gives, comes back as an empty
  // string.
  if (first == std::string::npos) return {};
  const size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

std::string day_of_week(std::string_view date) {
  static constexpr std::array<const char*, 7> WEEKDAY = {
      "Saturday", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday"};
  auto field = [&](size_t from, size_t count) {
    int v = 0;
    for (size_t k = from; k < from + count && k < date.size(); ++k) {
      if (date[k] >= '0' && date[k] <= '9') v = v * 10 + (date[k] - '0');
    }
    return v;
  };
  // Only digit characters add to a field, and positions past the end of date are ignored, so a
  // short date reads those fields as 0.
  int y = field(0, 4), m = field(4, 2);
  const int q = field(6, 2);
  // The congruence counts January and February as months 13 and 14 of the previous year. A result
  // h of 0 means Saturday, which sets the order of WEEKDAY.
  if (m <= 2) {
    m += 12;
    y -= 1;
  }
  int h = (q + (26 * (m + 1)) / 10 + y / 100 * 5 + y / 400 + y % 100 + (y % 100) / 4) % 7;
  // In C++ the remainder of a negative dividend is negative, and a year 0 in January or February
  // makes y negative. Adding 7 brings h back into 0..6.
  if (h < 0) h += 7;
  return WEEKDAY[static_cast<size_t>(h)];
}

std::string visible_text(std::string_view text) {
  static constexpr std::string_view hex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\r";
  const size_t first = text.find_first_not_of(blanks);
  // Text made only of blanks, tabs and carriage returns gives an empty view.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string csv_field(std::string_view text) {
  // Example: a"b,c becomes "a""b,c" with its surrounding quotes.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string field(1, '"');
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

}  // namespace grelvantor
