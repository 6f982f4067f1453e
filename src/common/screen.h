// Screen output. Only process 0 writes to the screen; on every other process these are silent.
// Text goes out unbuffered in the sense that each call flushes, so progress lines that start
// with a carriage return overwrite one another as they are printed.
#pragma once

#include <string_view>

namespace grelvantor {

void screen_write(std::string_view text);  // as is, no line end
void screen_line(std::string_view text);   // text then a line end
}  // namespace grelvantor
