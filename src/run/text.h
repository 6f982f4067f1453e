// Numbers to text: integers to decimal (itoc, 11 characters blank-padded; itod, trimmed), reals
// through a one-descriptor number format (rtoc: "(Fw.d)" or "(ESw.d)"), and the weekday of a
// CCYYMMDD date (Zeller's congruence); user text echoed with its control characters made visible
// (visible_text), a text read back without the blanks around it (trim_blanks), and a text as one
// field of a comma-separated line (csv_field). No state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace grelvantor {

std::string itoc(int32_t i);
std::string itod(int32_t i);
// x written with fmt into a field of the format's width, then stripped of blanks on both sides.
std::string rtoc(double x, std::string_view fmt);
// x right-justified in the format's width, unstripped, as a report column would print it.
std::string format_real(double x, std::string_view fmt);
std::string day_of_week(std::string_view date);
// text with every control character written visibly, so that an echoed argument or name stays on
// its one line of a file or the screen: line feed, carriage return and tab as \n, \r and \t, any
// other byte below 0x20 and 0x7F as \x and two lowercase hex digits. Every other byte, a
// backslash and the bytes of UTF-8 characters among them, is kept as it is.
std::string visible_text(std::string_view text);
// text without the blanks, tabs and carriage returns at its two ends (a view into text).
std::string_view trim_blanks(std::string_view text);
// text as one field of a comma-separated line: as it stands, unless it holds a comma, a double
// quote or a line-break character (a label of a text layout can hold all but the line feed);
// then in double quotes with each double quote inside doubled, so that a CSV reader takes it
// back whole.
std::string csv_field(std::string_view text);

}  // namespace grelvantor
