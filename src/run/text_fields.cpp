/*
 * Builds fixed-width integer and text fields. itod64 produces the digits, decimal_width counts
 * them, and int_field right-aligns them or writes asterisks when they do not fit. text_field pads
 * short text with leading blanks or truncates long text. A width of zero or less always gives an
 * empty string.
 */
#include "run/text_fields.h"

namespace grelvantor {

std::string itod64(int64_t i) {
  // Work on the magnitude as unsigned so that the most negative value has a text too.
  uint64_t magnitude = i < 0 ? uint64_t{0} - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
  std::string reversed;
  do {
    reversed += static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  // Digits are produced least significant first, so the sign goes at the end and the whole string
  // is then reversed.
  if (i < 0) reversed += '-';
  return std::string(reversed.rbegin(), reversed.rend());
}

int32_t decimal_width(int64_t i) { return static_cast<int32_t>(itod64(i).size()); }

std::string int_field(int64_t i, int32_t width) {
  if (width <= 0) return {};
  const std::string text = itod64(i);
  const size_t w = static_cast<size_t>(width);
  if (text.size() > w) return std::string(w, '*');
  return std::string(w - text.size(), ' ') + text;
}

std::string text_field(std::string_view text, int32_t width) {
  if (width <= 0) return {};
  const size_t w = static_cast<size_t>(width);
  // Text exactly width characters long is returned unchanged, with no padding.
  if (text.size() >= w) return std::string(text.substr(0, w));
  return std::string(w - text.size(), ' ') + std::string(text);
}

}  // namespace grelvantor
