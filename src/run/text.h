// Numbers to text: integers to decimal (itoc, 11 characters blank-padded; itod, trimmed), reals
// through a one-descriptor number format (rtoc: "(Fw.d)" or "(ESw.d)"), and the weekday of a
// CCYYMMDD date (Zeller's congruence). No state; any thread.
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

}  // namespace grelvantor
