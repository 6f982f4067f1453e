// Fixed-width fields of the formatted reports and screen tables, as the edit descriptors of their
// layouts describe them:
//   Iw     int_field(i, w)         integer right-aligned in w characters
//   Aw     text_field(s, w)        text right-aligned in w characters (first w when longer)
//   Fw.d   format_real(x, "(Fw.d)")    fixed point   } in text.h
//   ESw.d  format_real(x, "(ESw.d)")   scientific    }
// A number that does not fit its field is written as w asterisks, as a report column shows an
// overflow, rather than widening the column. No state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace grelvantor {

// Shortest decimal text of a 64-bit integer ("-" first when negative), no blanks.
std::string itod64(int64_t i);
// Number of characters of itod64(i).
int32_t decimal_width(int64_t i);
// Iw: i right-aligned in width characters; width asterisks when it does not fit.
std::string int_field(int64_t i, int32_t width);
// Aw: text right-aligned with leading blanks when shorter, its first width characters when longer.
std::string text_field(std::string_view text, int32_t width);

}  // namespace grelvantor
