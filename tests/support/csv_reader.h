// A reader of comma-separated text for tests, taking a file as the common CSV readers do
// (RFC 4180, and Python's csv module on a file opened with newline=""):
//  - fields are separated by commas, records by a line feed, a carriage return or both;
//  - a field that begins with a double quote is quoted: it runs to the next lone double quote,
//    holds commas and line breaks as they stand, and a doubled quote inside is one quote;
//  - a double quote inside an unquoted field is an ordinary character;
//  - text that ends with a line break ends no further record.
// No state; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace grelvantor::testing {

std::vector<std::vector<std::string>> read_csv(std::string_view text);

}  // namespace grelvantor::testing
